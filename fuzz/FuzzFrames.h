#pragma once
// Frames for the message fuzz targets, built from the input the way the
// transport builds them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/TLV/CIpcMessage.h"

// A whole frame (header and payload): the prefix is checked and the frame is
// built from it, then the rest is copied in. Null when the header is invalid
// or the input is shorter than the length it announces.
inline CIpcMessage* wholeFrame(const uint8_t* data, size_t size)
{
    unsigned int total = 0;
    if (CIpcMessage::checkIpcHeader(data, static_cast<unsigned int>(size), total) != 0 || size < total ||
        total <= IPC_MESSAGE_LENGTH_PREFIX) {
        return nullptr;
    }
    std::vector<unsigned char> prefix(data, data + IPC_MESSAGE_LENGTH_PREFIX);
    CIpcMessage* frame = nullptr;
    if (CIpcMessage::buildIpcMessage(frame, prefix.data(), IPC_MESSAGE_LENGTH_PREFIX, total) != 0) {
        return nullptr;
    }
    memcpy(reinterpret_cast<unsigned char*>(frame) + IPC_MESSAGE_LENGTH_PREFIX, data + IPC_MESSAGE_LENGTH_PREFIX,
           total - IPC_MESSAGE_LENGTH_PREFIX);
    return frame;
}

// A frame of the id and type, with the routing and response bit given, whose
// payload is the bytes. Null when they do not fit a frame.
inline CIpcMessage* frameWithPayload(IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, CIpcResponseInfo& routing,
                                     bool response, const uint8_t* data, size_t size)
{
    CIpcMessage* frame = nullptr;
    if (size > IPC_MESSAGE_MAX_DATA_LENGTH ||
        CIpcMessage::buildIpcMessage(frame, static_cast<unsigned int>(size), id, type, routing, response) != 0) {
        return nullptr;
    }
    if (size != 0) {
        memcpy(frame->GetData(), data, size);
    }
    return frame;
}

// The compact form: id byte, type byte (bit 7 the response bit), then the
// payload.
inline CIpcMessage* compactFrame(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return nullptr;
    }
    CIpcResponseInfo routing(IpcResponseToReceiveCB(), 1, 0);
    return frameWithPayload(static_cast<IPC_MESSAGE_ID>(data[0]),
                            static_cast<IPC_MESSAGE_TYPE>(data[1] & IPC_MESSAGE_TYPE_MASK), routing,
                            (data[1] & IPC_MESSAGE_RESPONSE_FLAG) != 0, data + 2, size - 2);
}

// A whole frame when the input starts with the tag bytes "OKVT", else the
// compact form.
inline CIpcMessage* frameFromInput(const uint8_t* data, size_t size)
{
    const bool whole = size >= 4 && memcmp(data, "OKVT", 4) == 0;
    return whole ? wholeFrame(data, size) : compactFrame(data, size);
}
