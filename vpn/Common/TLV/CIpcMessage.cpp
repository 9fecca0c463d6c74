/*
 * Allocates, checks, copies and frees IPC frames, each a single calloc block holding the fixed
 * header with the payload right behind it. One buildIpcMessage makes a frame to send, with a
 * zeroed payload for the caller to fill; the other starts a received frame from its first bytes,
 * after checkIpcHeader has accepted them. The lengths in the header drive later copies and the
 * final wipe, so they must not change once a frame is built.
 */
#include "Common/TLV/CIpcMessage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string.h>

#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"
#include "errors/IPCTRANSPORTErrors.h"

namespace {

// Header fields are read from raw bytes in host order without assuming the
// bytes are aligned.
template <class T>
T readField(const unsigned char* bytes, size_t offset)
{
    T value;
    memcpy(&value, bytes + offset, sizeof value);
    return value;
}

}  // namespace

CIpcMessage* CIpcMessage::allocate(unsigned int totalLength)
{
    // Zeroed memory matters: payload bytes that a builder does not write read as 0. Since the
    // object sits in a calloc block, it is released with destroyIpcMessage and never with delete.
    void* block = calloc(1, totalLength);
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) CIpcMessage();
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& message, unsigned int dataLength, IPC_MESSAGE_ID id,
                                  IPC_MESSAGE_TYPE type, CIpcResponseInfo& responseInfo, bool responseMessage)
{
    const unsigned int uid = static_cast<unsigned int>(id);
    const unsigned int utype = static_cast<unsigned int>(type);
    // The receiver refuses a frame longer than IPC_MESSAGE_MAX_LENGTH, so such
    // a frame is not built in the first place.
    if (uid > 0xFF || utype > IPC_MESSAGE_TYPE_MASK || dataLength > IPC_MESSAGE_MAX_DATA_LENGTH) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid IPC message: id %u, type %u, size %u (max %u)", uid, utype, dataLength,
                      IPC_MESSAGE_MAX_DATA_LENGTH);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CIpcMessage* frame = allocate(IPC_MESSAGE_HEADER_LENGTH + dataLength);
    if (frame == nullptr) {
        CAPPLOG_ERROR_RC("calloc", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    frame->m_uiIdTag = IPC_MESSAGE_ID_TAG;
    frame->m_uiHeaderLength = IPC_MESSAGE_HEADER_LENGTH;
    frame->m_uiDataLength = static_cast<uint16_t>(dataLength);
    frame->m_uiMessageID = static_cast<uint8_t>(uid);
    frame->m_uiMessageType = static_cast<uint8_t>(utype);
    frame->m_pIpcResponseCB = reinterpret_cast<uintptr_t>(responseInfo.m_pIpcResponseCB);
    frame->m_uiRequestMsgId = responseInfo.m_uiRequestMsgId;
    frame->m_uiReturnIpcIndex = responseInfo.m_uiReturnIpcIndex;
    if (responseMessage) {
        frame->m_uiMessageType |= IPC_MESSAGE_RESPONSE_FLAG;
    }
    message = frame;
    return 0;
}

long CIpcMessage::checkIpcHeader(const unsigned char* bytes, unsigned int count, unsigned int& totalLength)
{
    if (bytes == nullptr || count < IPC_MESSAGE_LENGTH_PREFIX) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (readField<uint32_t>(bytes, offsetof(IPC_MESSAGE, m_uiIdTag)) != IPC_MESSAGE_ID_TAG) {
        return IPCTRANSPORT_ERROR_BAD_ID_TAG;
    }
    const unsigned int headerLength = readField<uint16_t>(bytes, offsetof(IPC_MESSAGE, m_uiHeaderLength));
    // Two 16-bit lengths add up to at most 131070, so the sum cannot wrap before it is compared
    // with the limit.
    const unsigned int total = headerLength + readField<uint16_t>(bytes, offsetof(IPC_MESSAGE, m_uiDataLength));
    if (headerLength != IPC_MESSAGE_HEADER_LENGTH) {
        CAPPLOG_DEBUG(DBG_Warning, "Invalid IPC header length (%u, expected %u)", headerLength,
                      static_cast<unsigned int>(IPC_MESSAGE_HEADER_LENGTH));
        return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    }
    if (total > IPC_MESSAGE_MAX_LENGTH) {
        CAPPLOG_DEBUG(DBG_Warning, "Message too large (%u, maximum expected %u)", total, IPC_MESSAGE_MAX_LENGTH);
        return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    }
    totalLength = total;
    return 0;
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& message, unsigned char* bytes, unsigned int count,
                                  unsigned int uiExpectedIpcMessageLength)
{
    // bytes is only the beginning of a frame, so count must be below the expected length: with 100
    // expected, 99 can pass and 100 is refused. What has not arrived yet stays zero in the block.
    if (bytes == nullptr || count == 0 || count >= uiExpectedIpcMessageLength) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The frame's own header decides how many bytes are wiped and copied later,
    // so it must agree with the block about to be allocated.
    unsigned int announced = 0;
    if (checkIpcHeader(bytes, count, announced) != 0 || announced != uiExpectedIpcMessageLength) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CIpcMessage* frame = allocate(uiExpectedIpcMessageLength);
    if (frame == nullptr) {
        CAPPLOG_ERROR_RC("calloc", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    memcpy(reinterpret_cast<unsigned char*>(frame), bytes, count);
    message = frame;
    return 0;
}

long CIpcMessage::copyIpcMessage(CIpcMessage*& copy) const
{
    const unsigned int total = GetTotalLength();
    CIpcMessage* frame = allocate(total);
    if (frame == nullptr) {
        CAPPLOG_ERROR_RC("calloc", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    // Takes the header along with the payload, response flag and routing included; the copy is a
    // separate block that needs its own release.
    memcpy(reinterpret_cast<unsigned char*>(frame), reinterpret_cast<const unsigned char*>(this), total);
    copy = frame;
    return 0;
}

CIpcResponseInfo CIpcMessage::GetResponseInfo() const
{
    return CIpcResponseInfo(reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(m_pIpcResponseCB)),
                            m_uiRequestMsgId, static_cast<unsigned int>(m_uiReturnIpcIndex));
}

void CIpcMessage::destroyIpcMessage()
{
    // The length is read first, since it lives in the header that the next steps destroy and wipe.
    // The whole block is wiped, payload included, before free returns it.
    const unsigned int total = GetTotalLength();
    this->~CIpcMessage();
    void* block = this;
    explicit_bzero(block, total);
    free(block);
}
