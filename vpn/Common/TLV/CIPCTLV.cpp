/*
 * Turns a list of typed attributes into an IPC frame and back, with optional protection of each
 * value. Whether m_pDataCrypt is set picks the path: adds then run through addProtected and reads
 * through readProtected, otherwise both go straight to CTLV. The typed add helpers end in
 * AddAttribute and the typed getters start from GetInfoByType, in two passes for text and byte
 * values. Constructors report through rStatus alone, so it must be checked before the object is
 * used.
 */
#include "Common/TLV/CIPCTLV.h"

#include <string.h>

#include "Common/Logging/CAppLog.h"

namespace {

// Attribute lengths are passed as unsigned short, so a longer value would be cut by the casts
// below: 65536 would become 0.
const unsigned int MAX_VALUE_LENGTH = 0xFFFF;

// Zeroes a temporary buffer of plain bytes before it goes away.
class WipedBytes {
public:
    // Holds a reference, so the vector must outlive this object: declare the guard after the
    // vector, and it is destroyed first. It wipes the buffer the vector has at that moment, not
    // one given up earlier by growing.
    explicit WipedBytes(std::vector<unsigned char>& bytes) : m_bytes(bytes) {}
    ~WipedBytes()
    {
        if (!m_bytes.empty()) {
            explicit_bzero(m_bytes.data(), m_bytes.size());
        }
    }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;

private:
    std::vector<unsigned char>& m_bytes;
};

}  // namespace

CIPCTLV::CIPCTLV(long& rStatus, IPC_MESSAGE_ID messageId, IPC_MESSAGE_TYPE messageType,
                 IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
    : m_messageId(messageId), m_messageType(messageType), m_bResponseMessage(false)
{
    rStatus = createDataCrypt(pfDataCryptCreate);
}

CIPCTLV::CIPCTLV(long& rStatus, IPC_MESSAGE_ID messageId, IPC_MESSAGE_TYPE messageType,
                 IIpcResponseCB* pIpcResponseCB, IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
    : CIpcResponseInfo(pIpcResponseCB, 0, 0),
      m_messageId(messageId),
      m_messageType(messageType),
      m_bResponseMessage(false)
{
    if (pIpcResponseCB == nullptr) {
        rStatus = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    rStatus = createDataCrypt(pfDataCryptCreate);
}

CIPCTLV::CIPCTLV(long& rStatus, IPC_MESSAGE_ID messageId, IPC_MESSAGE_TYPE messageType,
                 CIpcResponseInfo& rIpcResponseInfo, IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
    : CIpcResponseInfo(rIpcResponseInfo.m_pIpcResponseCB, rIpcResponseInfo.m_uiRequestMsgId,
                       rIpcResponseInfo.m_uiReturnIpcIndex),
      m_messageId(messageId),
      m_messageType(messageType),
      m_bResponseMessage(true)
{
    rStatus = createDataCrypt(pfDataCryptCreate);
}

// The protection object is made first, and a failure there leaves the payload undecoded. A frame
// without payload is accepted as an empty list. m_bResponseMessage is false here even when the
// frame carried the response flag.
CIPCTLV::CIPCTLV(long& rStatus, const CIpcMessage& rIpcMessage, IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
    : CIpcResponseInfo(rIpcMessage.GetResponseInfo()),
      m_messageId(rIpcMessage.GetMessageId()),
      m_messageType(rIpcMessage.GetMessageType()),
      m_bResponseMessage(false)
{
    rStatus = createDataCrypt(pfDataCryptCreate);
    if (rStatus != 0 || rIpcMessage.m_uiDataLength == 0) {
        return;
    }
    // A frame always lives in one block of header and data; a header of
    // another length would put the payload somewhere else.
    if (rIpcMessage.m_uiHeaderLength != IPC_MESSAGE_HEADER_LENGTH) {
        rStatus = TLV_ERROR_INVALID_BUFFER;
        CAPPLOG_RC(DBG_Error, "CIpcMessage", rStatus, "header length %u",
                   static_cast<unsigned int>(rIpcMessage.m_uiHeaderLength));
        return;
    }
    rStatus = SetTLV(rIpcMessage.GetData(), rIpcMessage.m_uiDataLength);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CTLV::SetTLV", rStatus);
    }
}

CIPCTLV::~CIPCTLV()
{
    // The object came from the factory and is released through its own DestroyDataCrypt, not
    // delete. Copying is disabled, so no second CIPCTLV can end up holding the same pointer.
    if (m_pDataCrypt != nullptr) {
        m_pDataCrypt->DestroyDataCrypt();
        m_pDataCrypt = nullptr;
    }
    Clear();
}

// A null factory is a success and leaves m_pDataCrypt null, which the reads and adds below take as
// plain mode. The member is set only after the factory gave both status 0 and an object, so a
// failed start leaves it null too.
long CIPCTLV::createDataCrypt(IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
{
    if (pfDataCryptCreate == nullptr) {
        return 0;
    }
    IDataCrypt* pDataCrypt = nullptr;
    const long status = pfDataCryptCreate(pDataCrypt);
    if (status != 0) {
        CAPPLOG_ERROR_RC("IDataCrypt::PFDataCryptCreate", status);
        if (pDataCrypt != nullptr) {
            pDataCrypt->DestroyDataCrypt();
        }
        return status;
    }
    if (pDataCrypt == nullptr) {
        CAPPLOG_ERROR_RC("IDataCrypt::PFDataCryptCreate", TLV_ERROR_NULL_POINTER);
        return TLV_ERROR_NULL_POINTER;
    }
    m_pDataCrypt = pDataCrypt;
    return 0;
}

bool CIPCTLV::hasIdIn(std::initializer_list<IPC_MESSAGE_ID> ids) const
{
    for (IPC_MESSAGE_ID id : ids) {
        if (id == m_messageId) {
            return true;
        }
    }
    return false;
}

// Asks the codec to encode into no buffer. When there are bytes to write it answers
// TLV_ERROR_INSUFFICIENT_BUFFER with the needed size, which is the expected result here and
// becomes 0; another non-zero status is a real failure.
long CIPCTLV::encodedSize(unsigned int& size) const
{
    size = 0;
    const long status = GetTLV(nullptr, size);
    return status == TLV_ERROR_INSUFFICIENT_BUFFER ? 0 : status;
}

long CIPCTLV::getIpcMessage(CIpcMessage*& rIpcMessagePtr) const
{
    rIpcMessagePtr = nullptr;
    unsigned int size = 0;
    long status = encodedSize(size);
    CAPPLOG_RETURN_IF_FAILED("CTLV::GetTLV", status);
    // A local copy, because buildIpcMessage takes the routing by non-const reference and this
    // method is const.
    CIpcResponseInfo routing(m_pIpcResponseCB, m_uiRequestMsgId, m_uiReturnIpcIndex);
    CIpcMessage* frame = nullptr;
    status = CIpcMessage::buildIpcMessage(frame, size, m_messageId, m_messageType, routing, m_bResponseMessage);
    CAPPLOG_RETURN_IF_FAILED("CIpcMessage::buildIpcMessage", status);
    // An empty list gives a frame of header only, so there is nothing to encode. length is a
    // separate copy since GetTLV takes it by reference. The frame is handed to the caller only
    // after encoding succeeded and is destroyed here otherwise.
    if (size != 0) {
        unsigned int length = size;
        status = GetTLV(frame->GetData(), length);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTLV::GetTLV", status);
            frame->destroyIpcMessage();
            return status;
        }
    }
    rIpcMessagePtr = frame;
    return 0;
}

// ------------------------------------------------------------------ adding

long CIPCTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* buffer)
{
    return AddAttribute(type, length, buffer, false);
}

long CIPCTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* buffer,
                           bool bCheckIpcMessageLimit)
{
    // The limit compares the bytes already encoded plus the new value with MAX_ATTRIBUTE_SPACE.
    // With 100 bytes encoded, a plain value may have at most MAX_ATTRIBUTE_SPACE - 100. Under
    // protection the comparison waits for addProtected, because the length that counts is the
    // protected one.
    unsigned int current = 0;
    if (bCheckIpcMessageLimit) {
        const long status = encodedSize(current);
        CAPPLOG_RETURN_IF_FAILED("CTLV::GetTLV", status);
    }
    if (m_pDataCrypt != nullptr) {
        return addProtected(type, buffer, length, bCheckIpcMessageLimit, current);
    }
    if (bCheckIpcMessageLimit && current + length > MAX_ATTRIBUTE_SPACE) {
        return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
    }
    return CTLV::AddAttribute(type, length, buffer);
}

long CIPCTLV::AddAttribute(unsigned short type, unsigned short value)
{
    if (m_pDataCrypt == nullptr) {
        return CTLV::AddAttribute(type, value);
    }
    unsigned char bytes[sizeof value];
    memcpy(bytes, &value, sizeof value);
    return addProtected(type, bytes, sizeof bytes, false, 0);
}

// Protects the value and stores the result. The call to CTLV::AddAttribute must stay qualified:
// the plain name would dispatch to the override above, which would protect the value again and
// come back here without end. Once protection succeeded, each outcome, refusals included, reaches
// CryptMemFree, so the buffer is not leaked.
long CIPCTLV::addProtected(unsigned short type, const unsigned char* buffer, unsigned int length,
                           bool bCheckIpcMessageLimit, unsigned int currentSize)
{
    unsigned char* pProtected = nullptr;
    unsigned int protectedLength = 0;
    long status = m_pDataCrypt->EncryptDataAlloc(buffer, length, pProtected, protectedLength);
    CAPPLOG_RETURN_IF_FAILED("IDataCrypt::EncryptDataAlloc", status);
    if (protectedLength > MAX_VALUE_LENGTH) {
        status = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        CAPPLOG_RC(DBG_Error, "IDataCrypt::EncryptDataAlloc", status, "Obfuscated value is greater 64K");
    } else if (bCheckIpcMessageLimit && currentSize + protectedLength > MAX_ATTRIBUTE_SPACE) {
        status = TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
    } else {
        status = CTLV::AddAttribute(type, static_cast<unsigned short>(protectedLength), pProtected);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTLV::AddAttribute", status);
        }
    }
    m_pDataCrypt->CryptMemFree(pProtected, false);
    return status;
}

long CIPCTLV::addStringValue(unsigned short type, const std::string& value)
{
    // The stored length counts the NUL, so 65534 characters (65535 bytes) is the longest text
    // accepted. A NUL inside the string is stored as well, but getText stops at the first one when
    // reading.
    if (value.size() + 1 > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return filterStatus(AddAttribute(type, static_cast<unsigned short>(value.size() + 1),
                                     reinterpret_cast<const unsigned char*>(value.c_str()), false));
}

long CIPCTLV::addStringValue(unsigned short type, const std::wstring& value)
{
    static_assert(sizeof(wchar_t) == 4, "wide strings travel as 32-bit characters");
    // 16382 characters need 16383 * 4 = 65532 bytes and pass; one more needs 65536 and is refused
    // before the cast could turn it into 0.
    if ((value.size() + 1) * sizeof(wchar_t) >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return filterStatus(AddAttribute(type, static_cast<unsigned short>((value.size() + 1) * sizeof(wchar_t)),
                                     reinterpret_cast<const unsigned char*>(value.c_str()), false));
}

long CIPCTLV::addVectorValue(unsigned short type, const std::vector<unsigned char>& value)
{
    if (value.size() > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return addBytesValue(type, value.empty() ? nullptr : value.data(), static_cast<unsigned int>(value.size()));
}

long CIPCTLV::addBytesValue(unsigned short type, const unsigned char* pData, unsigned int length)
{
    if (length > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    // addVectorValue passes null for an empty vector, so null with length 0 has to stay valid.
    if (pData == nullptr && length != 0) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return filterStatus(AddAttribute(type, static_cast<unsigned short>(length), pData, false));
}

long CIPCTLV::addCStringValue(unsigned short type, const char* value)
{
    if (value == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    const size_t length = strnlen(value, MAX_VALUE_LENGTH);
    if (length >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return filterStatus(AddAttribute(type, static_cast<unsigned short>(length + 1),
                                     reinterpret_cast<const unsigned char*>(value), false));
}

long CIPCTLV::addByteFlag(unsigned short type, bool value)
{
    const unsigned char byte = value ? 1 : 0;
    return filterStatus(AddAttribute(type, 1, &byte, false));
}

// ----------------------------------------------------------------- reading

long CIPCTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                           unsigned char* buffer) const
{
    // A null buffer asks for the size, whatever capacity came with it.
    unsigned short capacity = buffer == nullptr ? 0 : length;
    long status = 0;
    if (m_pDataCrypt != nullptr) {
        status = readProtected(handle, type, capacity, buffer);
    } else {
        status = CTLV::GetAttribute(handle, type, capacity, buffer);
    }
    if (status == 0 || status == TLV_ERROR_INSUFFICIENT_BUFFER) {
        length = capacity;
    }
    return status;
}

long CIPCTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const
{
    if (m_pDataCrypt == nullptr) {
        return CTLV::GetAttribute(handle, type, value);
    }
    // Read as a value of two bytes straight into the caller's: a longer
    // plain value is no basic value, a shorter one fills its own bytes only.
    unsigned char bytes[sizeof value];
    // Seeding with the caller's value is what keeps its remaining bytes: with 0x1234 held and one
    // stored byte 0x07, the result is 0x1207 on a little-endian machine.
    memcpy(bytes, &value, sizeof value);
    unsigned short length = sizeof bytes;
    unsigned short foundType = 0;
    long status = readProtected(handle, foundType, length, bytes);
    if (status == TLV_ERROR_INSUFFICIENT_BUFFER) {
        return TLV_ERROR_NOT_TV_FIELD;
    }
    if (status != 0) {
        return status;
    }
    type = foundType;
    memcpy(&value, bytes, sizeof value);
    return 0;
}

long CIPCTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                           const unsigned char** value) const
{
    if (m_pDataCrypt != nullptr) {
        return TLV_ERROR_NOT_IMPLEMENTED;
    }
    return CTLV::GetAttribute(handle, type, length, value);
}

// Decrypts the stored bytes, which the codec lends by pointer, and copies them out if they fit.
// With 10 plain bytes and a capacity of 4, length becomes 10, the status is
// TLV_ERROR_INSUFFICIENT_BUFFER, and type and buffer stay untouched. An empty plain value succeeds
// even as a size query.
long CIPCTLV::readProtected(unsigned int handle, unsigned short& type, unsigned short& length,
                            unsigned char* buffer) const
{
    unsigned short foundType = 0;
    unsigned short storedLength = 0;
    const unsigned char* pStored = nullptr;
    long status = CTLV::GetAttribute(handle, foundType, storedLength, &pStored);
    if (status != 0) {
        if (status != TLV_ERROR_NO_MORE_DATA) {
            CAPPLOG_ERROR_RC("CTLV::GetAttribute", status);
        }
        return status;
    }
    unsigned char* pPlain = nullptr;
    unsigned int plainLength = 0;
    status = m_pDataCrypt->DecryptDataAlloc(pStored, storedLength, pPlain, plainLength);
    CAPPLOG_RETURN_IF_FAILED("IDataCrypt::DecryptData", status);
    const unsigned int capacity = buffer == nullptr ? 0 : length;
    if (plainLength <= capacity) {
        // For an empty value buffer may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (plainLength != 0) {
            memcpy(buffer, pPlain, plainLength);
        }
        type = foundType;
        length = static_cast<unsigned short>(plainLength);
    } else if (plainLength > MAX_VALUE_LENGTH) {
        status = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        CAPPLOG_RC(DBG_Error, "IDataCrypt::DecryptData", status, "unobfuscated value is greater 64K");
    } else {
        length = static_cast<unsigned short>(plainLength);
        status = TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    m_pDataCrypt->CryptMemFree(pPlain, true);
    return status;
}

long CIPCTLV::readValue(unsigned int type, unsigned int index, std::vector<unsigned char>& value) const
{
    // Two passes: the first, with a null buffer, learns the length and the second fills a vector
    // of that size. A value of 12 bytes gives TLV_ERROR_INSUFFICIENT_BUFFER with length 12, then
    // status 0 with length 12; a different length the second time is an error.
    value.clear();
    unsigned int length = 0;
    long status = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, index);
    if (status != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return filterStatus(status);  // absent, unreadable, or an empty value
    }
    value.assign(length, 0);
    const unsigned int expected = length;
    status = filterStatus(GetInfoByType(type, value.data(), length, index));
    if (status == 0 && length != expected) {
        status = TLV_ERROR_UNEXPECTED;
    }
    if (status != 0) {
        // Wiped before clear(), which would only set the size to 0 and leave the plain bytes in
        // memory.
        explicit_bzero(value.data(), value.size());
        value.clear();
    }
    return status;
}

template <class Char>
long CIPCTLV::getText(unsigned int type, std::basic_string<Char>& value, unsigned int index) const
{
    value.clear();
    std::vector<unsigned char> bytes;
    WipedBytes wipe(bytes);
    long status = readValue(type, index, bytes);
    if (status != 0 || bytes.empty()) {
        return status;
    }
    // Whole characters only (a wide value too short for one reads as empty);
    // the last one is made the terminator, so a value sent without its
    // terminator reads one character short and nothing is read past it.
    const size_t count = bytes.size() / sizeof(Char);
    if (count == 0) {
        return 0;
    }
    // Copied into a vector of Char so that wide characters are read at their proper alignment. The
    // loop below needs no bound because the last character is 0.
    std::vector<Char> characters(count);
    memcpy(characters.data(), bytes.data(), count * sizeof(Char));
    characters[count - 1] = 0;
    size_t end = 0;
    while (characters[end] != 0) {
        ++end;
    }
    value.assign(characters.data(), end);
    explicit_bzero(characters.data(), count * sizeof(Char));
    return 0;
}

long CIPCTLV::getStringValue(unsigned int type, std::string& value, unsigned int index) const
{
    return getText(type, value, index);
}

long CIPCTLV::getStringValue(unsigned int type, std::wstring& value, unsigned int index) const
{
    return getText(type, value, index);
}

long CIPCTLV::getVectorValue(unsigned int type, std::vector<unsigned char>& value, unsigned int index) const
{
    return readValue(type, index, value);
}

long CIPCTLV::getByteFlag(unsigned int type, bool& value, unsigned int index) const
{
    // Starts from the caller's value, because an empty attribute writes no byte and the flag must
    // then come out as it was.
    unsigned char byte = value ? 1 : 0;
    const long status = getFixedValue(type, byte, index);
    if (status == 0) {
        value = byte != 0;
    }
    return status;
}

long CIPCTLV::getBasicValue(unsigned int type, unsigned short& value, unsigned int index) const
{
    unsigned short read = value;
    const long status = filterStatus(GetInfoByType(type, read, index));
    if (status == 0) {
        value = read;
    }
    return status;
}
