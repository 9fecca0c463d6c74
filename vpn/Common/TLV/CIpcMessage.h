#pragma once
// One IPC frame as it travels over the agent socket: a packed 38-byte header
// followed, in the same allocation, by the encoded attribute list. Header
// fields are in host byte order (little-endian); the attribute list keeps its
// own big-endian words.
//
//   off size field
//    0   4   m_uiIdTag            0x54564B4F
//    4   2   m_uiHeaderLength     38
//    6   2   m_uiDataLength       bytes of attributes that follow
//    8   8   m_pIpcResponseCB     opaque response routing value
//   16   8   PADDING              zero
//   24   4   m_uiRequestMsgId     request id
//   28   8   m_uiReturnIpcIndex   32-bit return index, zero-extended
//   36   1   m_uiMessageType      bits 0-4 type, bit 7 set in a response
//   37   1   m_uiMessageID        message id
#include <cstddef>
#include <cstdint>

#include "IpcMessageIds.h"
#include "StatusCode.h"

class CIpcMessage;

// Receiver of a response routed back to the requester. No client class
// implements it; the routing value is opaque on the wire.
class IIpcResponseCB {
public:
    virtual ~IIpcResponseCB() = default;
    virtual void OnIpcResponse(CIpcMessage& message) = 0;
};

// The routing value that asks for the response to arrive through the
// transport's general receive callback (all bits set).
inline IIpcResponseCB* IpcResponseToReceiveCB()
{
    return reinterpret_cast<IIpcResponseCB*>(~static_cast<uintptr_t>(0));
}

// The triple that carries a response back to its request.
class CIpcResponseInfo {
public:
    CIpcResponseInfo() = default;
    CIpcResponseInfo(IIpcResponseCB* responseCB, unsigned int requestMsgId, unsigned int returnIpcIndex)
        : m_pIpcResponseCB(responseCB), m_uiRequestMsgId(requestMsgId), m_uiReturnIpcIndex(returnIpcIndex)
    {
    }
    virtual ~CIpcResponseInfo() = default;
    CIpcResponseInfo(const CIpcResponseInfo&) = default;
    CIpcResponseInfo& operator=(const CIpcResponseInfo&) = default;

    IIpcResponseCB* m_pIpcResponseCB = nullptr;  // null: no response expected
    unsigned int m_uiRequestMsgId = 0;
    unsigned int m_uiReturnIpcIndex = 0;
};

#pragma pack(push, 1)
struct IPC_MESSAGE {
    uint32_t m_uiIdTag;
    uint16_t m_uiHeaderLength;
    uint16_t m_uiDataLength;
    uint64_t m_pIpcResponseCB;
    uint64_t PADDING;
    uint32_t m_uiRequestMsgId;
    uint64_t m_uiReturnIpcIndex;
    uint8_t m_uiMessageType;
    uint8_t m_uiMessageID;
};
#pragma pack(pop)

static_assert(sizeof(IPC_MESSAGE) == 38, "the IPC header is 38 bytes");
static_assert(offsetof(IPC_MESSAGE, m_uiRequestMsgId) == 24, "IPC header layout");
static_assert(offsetof(IPC_MESSAGE, m_uiMessageType) == 36, "IPC header layout");

const uint32_t IPC_MESSAGE_ID_TAG = 0x54564B4F;
const uint16_t IPC_MESSAGE_HEADER_LENGTH = 38;
// Largest frame, header included, that either side accepts.
const unsigned int IPC_MESSAGE_MAX_LENGTH = 65535;
const unsigned int IPC_MESSAGE_MAX_DATA_LENGTH = IPC_MESSAGE_MAX_LENGTH - IPC_MESSAGE_HEADER_LENGTH;
const uint8_t IPC_MESSAGE_RESPONSE_FLAG = 0x80;
const uint8_t IPC_MESSAGE_TYPE_MASK = 0x1F;
// Bytes of a header that tell a frame's total length (tag and both lengths).
const unsigned int IPC_MESSAGE_LENGTH_PREFIX = 8;

// A frame. It is always one block of header + data bytes, created only by the
// builders below and released only through destroyIpcMessage, which wipes it.
class CIpcMessage : public IPC_MESSAGE {
public:
    // An outgoing frame with a zeroed data area of dataLength bytes for the
    // caller to fill. Refuses an id above 255, a type above 31 or a frame
    // longer than IPC_MESSAGE_MAX_LENGTH with GLOBAL_ERROR_BAD_PARAMETER.
    static long buildIpcMessage(CIpcMessage*& message, unsigned int dataLength, IPC_MESSAGE_ID id,
                                IPC_MESSAGE_TYPE type, CIpcResponseInfo& responseInfo, bool responseMessage);

    // An incoming frame of uiExpectedIpcMessageLength bytes whose first count
    // bytes (at least the length prefix, fewer than the whole frame) are
    // copied from bytes; the rest is zero until the caller reads it in. The
    // prefix must be a valid header announcing exactly that length.
    static long buildIpcMessage(CIpcMessage*& message, unsigned char* bytes, unsigned int count,
                                unsigned int uiExpectedIpcMessageLength);

    // Checks the leading bytes of a received frame: the tag, a header length of
    // 38 and a total length within IPC_MESSAGE_MAX_LENGTH; gives the total
    // length. IPCTRANSPORT_ERROR_BAD_ID_TAG or
    // IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH on a bad header,
    // GLOBAL_ERROR_BAD_PARAMETER for fewer than IPC_MESSAGE_LENGTH_PREFIX bytes.
    static long checkIpcHeader(const unsigned char* bytes, unsigned int count, unsigned int& totalLength);

    // A byte-for-byte copy in a new block.
    long copyIpcMessage(CIpcMessage*& copy) const;

    // Zeroes the whole frame and releases it; the pointer is dead afterwards.
    void destroyIpcMessage();

    unsigned int GetTotalLength() const { return IPC_MESSAGE_HEADER_LENGTH + m_uiDataLength; }
    unsigned char* GetData() { return reinterpret_cast<unsigned char*>(this) + IPC_MESSAGE_HEADER_LENGTH; }
    const unsigned char* GetData() const
    {
        return reinterpret_cast<const unsigned char*>(this) + IPC_MESSAGE_HEADER_LENGTH;
    }
    IPC_MESSAGE_ID GetMessageId() const { return static_cast<IPC_MESSAGE_ID>(m_uiMessageID); }
    IPC_MESSAGE_TYPE GetMessageType() const
    {
        return static_cast<IPC_MESSAGE_TYPE>(m_uiMessageType & IPC_MESSAGE_TYPE_MASK);
    }
    bool IsResponse() const { return (m_uiMessageType & IPC_MESSAGE_RESPONSE_FLAG) != 0; }
    // The routing triple of the header.
    CIpcResponseInfo GetResponseInfo() const;

    CIpcMessage(const CIpcMessage&) = delete;
    CIpcMessage& operator=(const CIpcMessage&) = delete;

private:
    CIpcMessage() = default;
    ~CIpcMessage() = default;
    static CIpcMessage* allocate(unsigned int totalLength);
};
