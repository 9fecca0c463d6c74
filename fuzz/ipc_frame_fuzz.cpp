// Frame parsing as the transport does it: a 26-byte prefix is checked, the
// frame is built from it, the rest is read in, copied, and its attribute list
// decoded.
#include <cstdint>
#include <cstring>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CTLV.h"

namespace {
const unsigned int PREFIX = 26;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned int total = 0;
    CIpcMessage::checkIpcHeader(data, static_cast<unsigned int>(size), total);
    if (size < PREFIX) {
        return 0;
    }
    unsigned char prefix[PREFIX];
    memcpy(prefix, data, PREFIX);
    total = 0;
    if (CIpcMessage::checkIpcHeader(prefix, PREFIX, total) != 0) {
        return 0;
    }
    if (total < IPC_MESSAGE_HEADER_LENGTH || total > IPC_MESSAGE_MAX_LENGTH) {
        __builtin_trap();
    }
    if (size < total) {
        return 0;
    }
    CIpcMessage* frame = nullptr;
    if (CIpcMessage::buildIpcMessage(frame, prefix, PREFIX, total) != 0) {
        __builtin_trap();
    }
    memcpy(reinterpret_cast<unsigned char*>(frame) + PREFIX, data + PREFIX, total - PREFIX);

    CIpcMessage* copy = nullptr;
    if (frame->copyIpcMessage(copy) != 0) {
        __builtin_trap();
    }
    frame->destroyIpcMessage();

    CIpcResponseInfo routing = copy->GetResponseInfo();
    (void)routing;
    (void)copy->GetMessageType();
    (void)copy->IsResponse();
    CTLV body;
    body.SetTLV(copy->GetData(), copy->m_uiDataLength);
    copy->destroyIpcMessage();
    return 0;
}
