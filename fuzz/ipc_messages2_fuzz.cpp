// The reading constructors and every getter of the pre-tunnel, connect-flow,
// downloader-arguments, session-information, user-authentication and
// enrollment messages over arbitrary frames, and the session counters over
// arbitrary bytes.
//
// Input: either a whole frame (starting with the tag bytes "OKVT"), read the
// way the transport reads one, or a compact form: id byte, type byte (bit 7
// the response bit), then the payload. User-authentication messages are read
// through the real value protection, holding one known key (reference
// 0x0A0B0C0D, bytes 00..1F), so that seeds can carry values that restore.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CConnectFailureTlv.h"
#include "Common/TLV/CDnldrArgsTlv.h"
#include "Common/TLV/CExtensibleStats.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/TLV/CRedirectTlv.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/NotifyAgentTlv.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "FuzzFrames.h"
#include "FuzzLogging.h"

namespace {

// The key store with the known key; made once for the whole run.
void installKnownKey()
{
    // The flag outlives the call, so the key store is set up at the first input and every later
    // input in the same process reuses it.
    static bool done = false;
    if (done) {
        return;
    }
    // Set before the work rather than after it, so a failed setup is not tried again for each
    // input. The run then goes on without the known key, and the readers still work on the frames.
    done = true;
    CSingletonObfuscationMgr* store = nullptr;
    if (CSingletonObfuscationMgr::createSingletonInstance(store, nullptr, 0, false) != 0) {
        return;
    }
    // The first four bytes are the reference with its low byte first: 0D 0C 0B 0A reads as
    // 0x0A0B0C0D. The other 32 bytes start as zero and the loop fills them with the key, at
    // offsets 4 to 35, which makes the 36 bytes of the record.
    unsigned char record[36] = {0x0D, 0x0C, 0x0B, 0x0A};
    for (unsigned int i = 0; i < 32; ++i) {
        record[4 + i] = static_cast<unsigned char>(i);
    }
    unsigned char sealed[512];
    unsigned int sealedLength = 256;
    unsigned int ref = 0;
    // Each step needs the one before: the store takes the record only in its sealed form, and
    // adding it yields the reference that makes the key the active one. The first failure stops
    // the chain, so a reference that was not filled in is never activated.
    if (store->PublicEncrypt(record, sizeof record, sealed, sealedLength) == 0 &&
        store->AddEncrSymmetricKey(sealed, sealedLength, ref) == 0) {
        store->SetActiveSymmetricKey(ref);
    }
}

// One list reader (0 to 3 the route lists, 4 the firewall rules) the way its
// callers use it: size query, then a buffer of exactly that size, so that the
// sanitizer sees any overrun.
void readList(const CSessionInfoTlv& m, unsigned short which, ADDR_FAMILY family)
{
    // Both calls share this variable through the lambda's reference capture: the query writes the
    // needed size into it, and the second call passes the same value as the room available.
    unsigned int size = 0;
    auto call = [&](unsigned char* buffer) -> long {
        switch (which) {
            case 0:
                return m.GetSecureRoutes(family, reinterpret_cast<ROUTES_STATUS*>(buffer), size);
            case 1:
                return m.GetNonsecureRoutes(family, reinterpret_cast<ROUTES_STATUS*>(buffer), size);
            case 2:
                return m.GetDynamicSecureRoutes(family, reinterpret_cast<DYN_ROUTES_STATUS*>(buffer), size);
            case 3:
                return m.GetDynamicNonsecureRoutes(family, reinterpret_cast<DYN_ROUTES_STATUS*>(buffer), size);
            default:
                // The firewall rules take no address family, so the family argument is ignored on
                // this path.
                return m.GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(buffer), size);
        }
    };
    // With a null buffer and size 0, only the insufficient-buffer answer with a size above 0 means
    // there is a list to copy. Any other answer ends the read, success included, since there would
    // be nothing to allocate for.
    if (call(nullptr) != TLV_ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return;
    }
    std::vector<unsigned char> buffer(size);
    call(buffer.data());
}

// Runs each getter once the constructor has taken the frame. Results and return codes are dropped:
// with arbitrary frames a missing or malformed attribute is normal, and what counts is that the
// getter copes with it.
void readSessionInfo(const CIpcMessage& frame)
{
    long rc = 0;
    CSessionInfoTlv m(rc, frame);
    // Every reader is given every frame, whatever its message id, so a refusal here is an ordinary
    // outcome. It ends this reader only, and the entry function goes on to the next one.
    if (rc != 0) {
        return;
    }
    std::string text;
    unsigned short u16 = 0;
    unsigned int u32 = 0;
    TUNNELING_MODE mode = TM_ALL_OR_NOTHING;
    QUARANTINE_STATE quarantine = QUARANTINE_STATE_UNKNOWN;
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_UNKNOWN;
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    CSessionInfoTlv::SESSION_INFO_SCOPE scope = CSessionInfoTlv::SESSION_INFO_SCOPE_ALL;
    m.getClientIPv4Addr(text);
    m.getClientIPv6Addr(text);
    m.getSGAddr(text);
    m.getSGHostName(text);
    m.getProxyIPAddr(text);
    m.getProxyHostName(text);
    m.getProxyPort(u16);
    m.GetInvokedByCode(text);
    m.GetKPXUserMessage(text);
    m.GetAdministrativeDomain(text);
    m.GetProfileName(text);
    m.GetOnConnectScriptName(text);
    m.GetOnDisconnectScriptName(text);
    m.GetSGFriendlyHostName(text);
    m.GetExternalSSOLogoutUrl(text);
    m.GetClientOperatingMode(u32);
    m.GetVpnProtocol(protocol);
    m.GetQuarantineState(quarantine);
    m.GetAlwaysOnVPN(alwaysOn);
    m.GetSessionInfoScope(scope);
    // Each family gets the mode, both counts and the four route lists, so the loop makes eight
    // list reads, each of them a size query that may be followed by a copy.
    for (ADDR_FAMILY family : {AF_IPV4, AF_IPV6}) {
        m.GetTunnelingMode(family, mode);
        m.GetAppliedSecureRouteCount(family, u16);
        m.GetAppliedNonsecureRouteCount(family, u16);
        readList(m, 0, family);
        readList(m, 1, family);
        readList(m, 2, family);
        readList(m, 3, family);
    }
    m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXC, text);
    m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INC, text);
    // Kept out of the loop because the rules do not depend on the family. AF_IPV4 only fills the
    // parameter, and inside the loop the same list would be read twice.
    readList(m, 4, AF_IPV4);
}

void readPreTunnel(const CIpcMessage& frame)
{
    long rc = 0;
    // The expected id is taken from the frame itself, so the two always agree and a mismatch
    // between them is not tried here. The cast does no range check, so a number outside the
    // enumeration can reach the constructor.
    CNotifyAgentPreTunnelTlv m(rc, frame, static_cast<IPC_MESSAGE_ID>(frame.m_uiMessageID));
    if (rc != 0) {
        return;
    }
    using Getter = long (CNotifyAgentPreTunnelTlv::*)(std::string&) const;
    // Getters that share one signature sit in a table of member pointers. A new text getter needs
    // only a row here, while one with another output type has to be called by hand below the loop.
    const Getter texts[] = {
        &CNotifyAgentPreTunnelTlv::GetHostAddress,
        &CNotifyAgentPreTunnelTlv::GetHostProtocol,
        &CNotifyAgentPreTunnelTlv::GetProfileName,
        &CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress,
        &CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress,
        &CNotifyAgentPreTunnelTlv::GetProxyServersList,
        &CNotifyAgentPreTunnelTlv::GetProxyBypass,
        &CNotifyAgentPreTunnelTlv::GetProxySettingType,
        &CNotifyAgentPreTunnelTlv::GetProxyString,
        &CNotifyAgentPreTunnelTlv::GetDeviceUniqueID,
        &CNotifyAgentPreTunnelTlv::GetPlatformVersion,
        &CNotifyAgentPreTunnelTlv::GetDeviceType,
        &CNotifyAgentPreTunnelTlv::GetDeviceName,
        &CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID,
        &CNotifyAgentPreTunnelTlv::GetPlintPublicKey,
        &CNotifyAgentPreTunnelTlv::GetPlintDHPublicKey,
        &CNotifyAgentPreTunnelTlv::GetEncodedSSOToken,
        &CNotifyAgentPreTunnelTlv::GetDecodedSSOToken,
    };
    std::string text;
    // One string serves all the getters, so each may start with the text an earlier one left
    // behind and has to cope with a non-empty output.
    for (Getter get : texts) {
        (m.*get)(text);
    }
    int pid = 0;
    bool flag = false;
    CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_UNKNOWN;
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
    std::map<std::string, bool> macs;
    m.GetUIProcessPID(pid);
    m.GetConnectContinue(flag);
    m.GetConnectStopReason(reason);
    m.GetDetermineProxy(flag);
    m.GetHostRequiresProxyWithAlwaysOn(flag);
    m.GetHostMightRequireProxyWithAlwaysOn(flag);
    m.GetVpnTunnelScope(scope);
    m.GetMacAddresses(macs);
}

// Reads the frame as three message classes in turn. Unlike in the other readers, the constructor's
// result is not looked at, so the getters also run on an object that refused the frame. The inner
// scopes destroy each object before the next is built.
void readConnectFlow(const CIpcMessage& frame)
{
    long rc = 0;
    std::string text;
    {
        CConnectFailureTlv m(rc, frame);
        CONNECT_FAILURE_REASON reason = CFR_NONE;
        m.GetFailureReason(reason);
    }
    {
        CRedirectTlv m(rc, frame);
        m.GetRedirectAddress(text);
        m.GetPrimaryIPAddress(text);
        m.GetSecondaryIPAddress(text);
    }
    {
        NotifyAgentTlv m(rc, frame, static_cast<IPC_MESSAGE_ID>(frame.m_uiMessageID));
        m.GetSCEPHostUrl(text);
    }
}

void readDownloaderArgs(const CIpcMessage& frame)
{
    long rc = 0;
    CDnldrArgsTlv m(rc, frame);
    if (rc != 0) {
        return;
    }
    using Getter = long (CDnldrArgsTlv::*)(std::string&) const;
    // Works like the table in readPreTunnel: rows must match the one-string signature exactly, and
    // the getters for numbers, flags and certificates follow separately.
    const Getter texts[] = {
        &CDnldrArgsTlv::GetConfigXml,
        &CDnldrArgsTlv::GetSessionToken,
        &CDnldrArgsTlv::GetSessionID,
        &CDnldrArgsTlv::GetGatewayURL,
        &CDnldrArgsTlv::GetBaseURI,
        &CDnldrArgsTlv::GetServerCertHash,
        &CDnldrArgsTlv::GetClientCertHash,
        &CDnldrArgsTlv::GetOptionalModules,
        &CDnldrArgsTlv::GetProfileURI,
        &CDnldrArgsTlv::GetProfileHash,
        &CDnldrArgsTlv::GetL10nURI,
        &CDnldrArgsTlv::GetCfgCookie,
        &CDnldrArgsTlv::GetProxyString,
        &CDnldrArgsTlv::GetProxyHost,
        &CDnldrArgsTlv::GetProxyPort,
        &CDnldrArgsTlv::GetProxyRealm,
        &CDnldrArgsTlv::GetProxyMessage,
        &CDnldrArgsTlv::GetProxyUser,
        &CDnldrArgsTlv::GetProxyPassword,
        &CDnldrArgsTlv::GetProxyAuthority,
        &CDnldrArgsTlv::GetGatewayPrimaryIPAddress,
        &CDnldrArgsTlv::GetGatewaySecondaryIPAddress,
        &CDnldrArgsTlv::GetSGFriendlyHostName,
        &CDnldrArgsTlv::GetExternalSSOLogoutUrl,
        &CDnldrArgsTlv::GetAlternativeProfileName,
    };
    std::string text;
    for (Getter get : texts) {
        (m.*get)(text);
    }
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    STATE state = STATE_UNDEFINED;
    DnldrOperatingMode mode = OPERATING_MODE_AGGAUTH;
    bool flag = false;
    unsigned short proxyType = 0;
    m.GetConnectionType(protocol);
    m.GetTunnelState(state);
    m.GetOperatingMode(mode);
    m.GetDetermineProxy(flag);
    m.GetUsingSmartcard(flag);
    m.GetProxyType(proxyType);
    CCertificateInfoTlv cert;
    // The answer does not gate the getter after it, so the certificate is also asked for when the
    // message says it has none. The second getter receives the same object, which the first may
    // already have filled.
    m.HasCertificateInfo();
    m.GetCertificateInfo(cert);
    m.HasAggAuthCertificateInfo();
    m.GetAggAuthCertificateInfo(cert);
}

void readUserAuthentication(const CIpcMessage& frame)
{
    long rc = 0;
    // The message is given the function that creates the protection, not a ready object. The entry
    // function installs the known key before any reader runs, so values sealed under that
    // reference can be restored here.
    UserAuthenticationTlv m(rc, frame, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        return;
    }
    // Some getters fill several strings in one call, so each output needs a variable of its own.
    // Passing one string twice would let a later output overwrite an earlier one.
    std::string s1, s2, s3, s4, s5, s6, s7, s8;
    std::vector<unsigned char> v;
    bool b1 = false, b2 = false, b3 = false;
    long status = 0;
    unsigned int u1 = 0, u2 = 0;
    USER_AUTH_METHOD method = USER_AUTH_UNKNOWN;
    CCertificateInfoTlv cert;
    // The type questions are asked for their own sake and decide nothing. Every request, response
    // and failure getter then runs on every message, so each is also tried on kinds it was not
    // meant for.
    m.IsTypeAggAuth();
    m.IsTypeEapCredentials();
    m.IsTypeCertThumbprint();
    m.IsTypeAggAuthCertThumbprint();
    m.IsTypeCertSigning();
    m.IsTypeAuthComplete();
    m.IsTypeServerCert();
    m.GetAggAuthRequest(s1);
    m.GetAggAuthResponse(s1, b1, b2, b3);
    m.GetAggAuthFailureResponse(status);
    m.GetEapCredentialsRequest(s1, s2, s3, s4);
    m.GetEapCredentialsResponse(s1, s2);
    m.GetCertThumbprintRequest(method);
    m.GetCertThumbprintResponse(cert);
    m.GetCertThumbprintFailureResponse(status);
    m.GetAggAuthCertThumbprintResponse(cert);
    m.GetAggAuthCertThumbprintFailureResponse(status);
    m.GetCertSigningRequest(s1, u1, v, u2);
    m.GetCertSigningResponse(v, cert);
    m.GetCertSigningFailureResponse(status);
    m.GetAuthCompleteRequest(s1, s2, v, s3, s4, s5, s6, s7);
    // This is the overload with two strings, separate from the eight-output form above, and both
    // have to be called for both to be covered.
    m.GetAuthCompleteRequest(s1, s8);
    m.GetAuthCompleteResponse(status);
    m.GetServerCertRequest(s1, v);
    m.GetServerCertResponse(status);
}

void readEnrollment(const CIpcMessage& frame)
{
    long rc = 0;
    // The id is fixed here instead of being copied from the frame, so frames with any other id
    // test how the constructor handles one that does not match.
    SCEPTlv m(rc, frame, MESSAGE_ID_SCEP);
    if (rc != 0) {
        return;
    }
    SCEP_TLV_TYPE kind = SCEP_TLV_UNKNOWN;
    SCEP_INFO_REQUEST_TYPE info = SCEP_INFO_REQUEST_ENROLL_ATTRIBUTES;
    SCEP_NOTIFICATION_TYPE notice = SCEP_NOTIFICATION_UNKNOWN;
    long status = 0;
    time_t expiry = 0;
    int access = 0;
    std::string text;
    std::vector<unsigned char> bytes;
    m.GetMessageType(kind);
    m.GetInfoRequestType(info);
    m.GetNotificationID(notice);
    m.GetMessageStatus(status);
    m.GetCertExpiry(expiry);
    m.GetCertAccessControl(access);
    m.GetProfileName(text);
    m.GetSGHost(text);
    m.GetCAPass(text);
    m.GetP12Cookie(text);
    m.GetCertThumbprint(text);
    m.GetDistName(bytes);
    m.GetP12Data(bytes);
}

// Takes the payload as a bare counter block, so the message id and type play no part in whether it
// parses.
void readCounters(const unsigned char* data, size_t size)
{
    long rc = 0;
    CExtensibleStats stats(rc);
    // The short circuit matters: nothing is deserialized into an object whose constructor reported
    // failure.
    if (rc != 0 || stats.DeSerialize(data, static_cast<unsigned int>(size)) != 0) {
        return;
    }
    // Comes before the lookup and the serializing, so that both work on counters that have been
    // aggregated from the parsed input.
    stats.Aggregate();
    stats.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT);
    uint8_t* serialized = nullptr;
    unsigned int length = 0;
    stats.GetSerialized(serialized, length);
}

}  // namespace

// The fuzzing engine calls this over and over in one process, so whatever is set up here has to
// survive repeated calls. Zero is returned for unusable input too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("ipc_messages2_fuzz");
    installKnownKey();
    CIpcMessage* frame = frameFromInput(data, size);
    if (frame == nullptr) {
        return 0;
    }
    // The readers take the frame as const and keep their objects local, so their order among
    // themselves does not matter. The key must already be installed, though, and the frame must
    // outlive the last of them.
    readSessionInfo(*frame);
    readPreTunnel(*frame);
    readConnectFlow(*frame);
    readDownloaderArgs(*frame);
    readUserAuthentication(*frame);
    readEnrollment(*frame);
    readCounters(frame->GetData(), frame->m_uiDataLength);
    frame->destroyIpcMessage();
    return 0;
}
