// Every message class's reading constructor and getters over arbitrary frames.
//
// Input: either a whole frame (starting with the tag bytes "OKVT"), read the
// way the transport reads one, or a compact form: id byte, type byte (bit 7
// the response bit), then the payload. The payload is also read as a
// certificate description, and the message base also reads it through a
// value protection whose restored values have arbitrary lengths.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CAcknowledge.h"
#include "Common/TLV/CApiCommandTlv.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CIPCTLV.h"
#include "Common/TLV/CIpcClosingTlv.h"
#include "Common/TLV/CKeyExchangeTLV.h"
#include "Common/TLV/CMessageTypeBitmapTlv.h"
#include "Common/TLV/CPreferenceUpdateTlv.h"
#include "Common/TLV/CSessionCommandTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/CTerminateTlv.h"
#include "Common/TLV/CUserMessageTlv.h"
#include "FuzzFrames.h"

namespace {

// A stand-in protection: a protected value is one length byte (the plain
// length modulo 256, capped by what follows) and the plain bytes XOR 0x5A.
class FuzzCrypt : public IDataCrypt {
public:
    // Has the shape of the factory the message base expects. Each call makes a separate object on
    // the heap, which DestroyDataCrypt later deletes.
    static long Create(IDataCrypt*& out)
    {
        out = new FuzzCrypt();
        return 0;
    }
    // The output is one byte longer than the input. The bytes 41 42 43 become 03 1B 18 19: the
    // length, then each byte XOR 0x5A. Only the low eight bits of the length are kept, so 300
    // bytes are stored with length byte 44 and just 44 of them come back.
    long EncryptDataAlloc(const unsigned char* in, unsigned int n, unsigned char*& out, unsigned int& outLen) override
    {
        // Cleared before the check, so a refused call leaves a null pointer and a zero length
        // behind.
        out = nullptr;
        outLen = 0;
        if (in == nullptr || n == 0) {
            return DATACRYPT_ERROR_BAD_PARAMETER;
        }
        out = static_cast<unsigned char*>(malloc(n + 1));
        out[0] = static_cast<unsigned char>(n);
        for (unsigned int i = 0; i < n; ++i) {
            out[i + 1] = in[i] ^ 0x5A;
        }
        outLen = n + 1;
        return 0;
    }
    long DecryptDataAlloc(const unsigned char* in, unsigned int n, unsigned char*& out, unsigned int& outLen) override
    {
        if (in == nullptr || n == 0) {
            return DATACRYPT_ERROR_BAD_PARAMETER;
        }
        unsigned int plain = in[0];
        // The length byte comes from the input and may claim more than is there. With n = 4 and a
        // length byte of 200, plain becomes 3, while a length byte of 2 gives 2 and the last byte
        // is ignored. With n = 1 the result is empty but still a success.
        if (plain > n - 1) {
            plain = n - 1;
        }
        // The extra byte keeps the request above zero for an empty value, as malloc(0) may return
        // null. It is neither written nor counted, so the result has no terminator and callers
        // must go by outLen.
        out = static_cast<unsigned char*>(malloc(plain + 1));
        for (unsigned int i = 0; i < plain; ++i) {
            out[i] = in[i + 1] ^ 0x5A;
        }
        outLen = plain;
        return 0;
    }
    long CryptMemFree(void* block, bool) override
    {
        // Pairs with the malloc in the two Alloc methods above; a block from new must not come
        // here. The flag is ignored, and a null block does nothing.
        free(block);
        return 0;
    }
    long DestroyDataCrypt() override
    {
        // The object deletes itself, so it has to come from new, as in Create, and must not be
        // touched after this call.
        delete this;
        return 0;
    }
    // From here on the methods only fill out the interface. They return a non-zero code and leave
    // their outputs alone, so a path that used one would see a failure, not data.
    long EncryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override { return 1; }
    long EncryptString(const char*, unsigned char*, unsigned int&) override { return 1; }
    long EncryptString(const wchar_t*, unsigned char*, unsigned int&) override { return 1; }
    long EncryptStringAlloc(const char*, unsigned char*&, unsigned int&) override { return 1; }
    long EncryptStringAlloc(const wchar_t*, unsigned char*&, unsigned int&) override { return 1; }
    long DecryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override { return 1; }
    long DecryptString(const unsigned char*, unsigned int, char*, unsigned int&) override { return 1; }
    long DecryptString(const unsigned char*, unsigned int, wchar_t*, unsigned int&) override { return 1; }
    long DecryptStringAlloc(const unsigned char*, unsigned int, char*&, unsigned int&) override { return 1; }
    long DecryptStringAlloc(const unsigned char*, unsigned int, wchar_t*&, unsigned int&) override { return 1; }
};

// Reads every attribute of a message in every form it could be asked for.
class Reader : public CIPCTLV {
public:
    using CIPCTLV::CIPCTLV;
    // Asks for every type from 0 to 39 at indexes 0 to 2 without checking what is present: 120
    // rounds of seven reads, 840 in all. The fixed bounds keep the cost per input steady, and
    // types of 40 and above are not asked for.
    void readAll() const
    {
        for (unsigned int type = 0; type < 40; ++type) {
            for (unsigned int index = 0; index < 3; ++index) {
                // Declared inside the loop, so every read starts from empty values and nothing
                // carries over from the round before.
                std::string text;
                std::wstring wide;
                std::vector<unsigned char> bytes;
                uint32_t u32 = 0;
                uint64_t u64 = 0;
                bool flag = false;
                unsigned short basic = 0;
                getStringValue(type, text, index);
                getStringValue(type, wide, index);
                getVectorValue(type, bytes, index);
                // The same attribute is asked for as four and as eight bytes, so at least one of
                // the two cannot match its stored length.
                getFixedValue(type, u32, index);
                getFixedValue(type, u64, index);
                getByteFlag(type, flag, index);
                getBasicValue(type, basic, index);
            }
        }
        // Turns the parsed attributes back into a frame, which runs the writing side on input-made
        // content. On success the new frame belongs to this method, which has to destroy it.
        CIpcMessage* frame = nullptr;
        if (getIpcMessage(frame) == 0) {
            frame->destroyIpcMessage();
        }
    }
};

void readCertificateInfo(const unsigned char* data, size_t size)
{
    CCertificateInfoTlv info;
    // The bytes are copied into a vector of exactly their own size, so a read past the end leaves
    // that heap block and the sanitizer can see it. An empty payload gives an empty vector.
    if (info.Deserialize(std::vector<unsigned char>(data, data + size)) != 0) {
        return;
    }
    std::string text;
    uint32_t store = 0;
    unsigned long providerType = 0;
    bool flag = false;
    std::vector<uint8_t> pkcs7;
    info.GetThumbprint(text);
    info.GetCertStore(store);
    info.GetCertPKCS7(pkcs7);
    info.GetContainerName(text);
    info.GetProviderName(text);
    info.GetProviderType(providerType);
    info.GetFromSmartcard(flag);
    info.GetReaderName(text);
    info.GetCertStoreMultiCertAuth(text);
    info.GetCertBase64(text);
    info.GetCertFormat(text);
    info.GetCertAuthSignatureBase64(text);
    info.GetCertAuthSignatureHashAlg(text);
    info.GetCertExchangedViaProtocol(flag);
    info.GetKSPName(text);
    info.IsSmartcardInfoPopulated();
    std::wstring wide;
    // Each type from 0 to 17 is asked for as narrow text, wide text and bytes, whatever its
    // natural form. The variable pkcs7 is merely reused as the byte output.
    for (unsigned int type = 0; type < 18; ++type) {
        info.GetData(type, text);
        info.GetData(type, wide);
        info.GetData(type, pkcs7);
    }
    long rc = 0;
    // Copy and original are both destroyed when the function ends, so storage they wrongly shared
    // would be released twice and show up under the sanitizer.
    CCertificateInfoTlv copy(rc, info);
    std::vector<unsigned char> again;
    info.Serialize(again);
}

void readMessages(const CIpcMessage& frame)
{
    // All the blocks below share this result, but only the two Reader objects are gated by it. The
    // other classes have their getters called even when the constructor refused the frame.
    long rc = 0;
    {
        Reader plain(rc, frame);
        if (rc == 0) {
            plain.readAll();
        }
        // Reads the same frame a second time, now with FuzzCrypt restoring protected values, so
        // the lengths the base class gets back are chosen by the input.
        Reader protectedView(rc, frame, &FuzzCrypt::Create);
        if (rc == 0) {
            protectedView.readAll();
        }
    }
    {
        CMessageTypeBitmapTlv m(rc, frame);
        unsigned int u = 0;
        int pid = 0;
        bool flag = false;
        std::string text;
        m.GetMessageTypeBitmap(u);
        m.GetApplicationName(text);
        m.GetNotificationFlag(flag);
        m.GetPID(pid);
        m.GetAppOperatingMode(u);
        m.GetActiveClientPolicy(u);
        m.GetNumSameAppRegistration(u);
        m.GetToken(text);
    }
    {
        CKeyExchangeTLV m(rc, frame);
        unsigned char key[64];
        unsigned char* buffer = nullptr;
        unsigned int length = 0;
        // First asked with no buffer and length 0, then with a real one, so both the size query
        // and the copy are run.
        m.GetPublicKey(buffer, length);
        buffer = key;
        length = sizeof key;
        m.GetPublicKey(buffer, length);
        // The call before may have changed the length, so it is set back to the array's 64 bytes.
        // Otherwise the next getter could be told a wrong size for the buffer.
        length = sizeof key;
        m.GetEncryptedKey(buffer, length);
        VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
        m.GetVpnTunnelScope(scope);
    }
    {
        CAcknowledge m(rc, frame, static_cast<IPC_MESSAGE_ID>(frame.m_uiMessageID));
        int value = 0;
        unsigned int error = 0;
        m.getAckValue(value);
        m.getSystemErrorValue(error);
    }
    {
        CUserMessageTlv m(rc, frame);
        // Asks for four messages without knowing how many there are, so indexes past the last one
        // are tried too.
        for (unsigned int i = 0; i < 4; ++i) {
            std::string text;
            bool translate = true;
            m.GetMessage(i, text, translate);
        }
    }
    {
        CApiCommandTlv m(rc, frame, static_cast<IPC_MESSAGE_ID>(frame.m_uiMessageID));
        std::string param;
        m.GetStringParam(param);
    }
    {
        // No getter is called here; building the object from the frame and destroying it is the
        // whole test.
        CSessionCommandTlv m(rc, frame, static_cast<IPC_MESSAGE_ID>(frame.m_uiMessageID));
    }
    {
        CTerminateTlv m(rc, frame);
        CTerminateTlv::REASON_CODE reason = CTerminateTlv::RC_UNKNOWN;
        unsigned long delay = 0;
        m.GetReasonCode(reason);
        m.GetDelayLimit(delay);
        // The text lookup gets whatever code the frame carried, or RC_UNKNOWN if the getter left
        // the variable alone.
        CTerminateTlv::GetReasonCodeText(reason);
    }
    {
        CIpcClosingTlv m(rc, frame);
        int status = 0;
        m.GetExitStatus(status);
    }
    {
        CPreferenceUpdateTlv m(rc, frame);
        unsigned int count = 0;
        std::string text;
        PreferenceId id = static_cast<PreferenceId>(0);
        AutoPreferenceId autoId = static_cast<AutoPreferenceId>(0);
        m.getPreferenceCount(count);
        m.getAutoPreferenceCount(count);
        m.GetProfileName(text);
        // The counts read above do not bound this loop. Indexes 0 to 2 are asked for even if the
        // message claims fewer settings.
        for (unsigned int i = 0; i < 3; ++i) {
            m.getPreferenceSetting(i, id, text);
            m.getAutoPreferenceSetting(i, autoId, text);
        }
    }
    {
        CStateTlv m(rc, frame);
        STATE state = STATE_UNDEFINED;
        unsigned int u = 0;
        ProtocolVersion version = PROTO_VERSION_UNKNOWN;
        ProtocolCipher cipher = PROTO_CIPHER_UNKNOWN;
        COMPR_ALGORITHM compr = COMPR_NONE;
        NETENV_STATE env = NES_NO_NETWORK_INTERFACE;
        NETCTRL_STATE ctrl = NCS_RESTRICTED;
        NETWORK_TYPE type = NT_UNDEFINED;
        QMU_STATUS qmu = QMU_STATUS_UNKNOWN;
        VPNCON_SUBSTATE sub = VCSS_NORMAL;
        bool flag = false;
        std::string text;
        m.getSessionState(state);
        m.getTunnelCount(u);
        m.getActiveTunnelIndex(u);
        // Tunnels 0 to 2 are asked for whatever count or active index the message gave, so missing
        // tunnels are covered as well.
        for (unsigned int i = 0; i < 3; ++i) {
            m.getTunnelState(i, state);
            m.getTunnelProtocolVersion(i, version);
            m.getTunnelProtocolCipher(i, cipher);
            m.getTunnelComprAlgorithm(i, compr);
        }
        m.getAggregateTunnelState(state);
        m.getNetEnvState(env);
        m.getNetCtrlState(ctrl);
        m.getNetType(type);
        m.GetQMUStatus(qmu);
        m.GetQMUHostAddr(text);
        m.getSessionSubState(sub);
        m.getMgmtTunSessionState(state);
        m.getMgmtTunSessionSubState(sub);
        m.getUserTunnelStateOnly(flag);
        m.getMgmtTunSGHostName(text);
        m.getQVBrowserForCPRemediation(flag);
    }
}

}  // namespace

// Needs no key store, because the only protection used here is FuzzCrypt, which holds no key.
// Input that yields no frame ends the call early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CIpcMessage* frame = frameFromInput(data, size);
    if (frame == nullptr) {
        return 0;
    }
    readMessages(*frame);
    // Uses the payload inside the frame whatever the message id, and therefore has to run before
    // the frame is destroyed.
    readCertificateInfo(frame->GetData(), frame->m_uiDataLength);
    frame->destroyIpcMessage();
    return 0;
}
