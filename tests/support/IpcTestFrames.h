#pragma once
// Frames for message tests: whole frames built from bytes written by hand,
// and the bytes of a frame a message produced.
#include <memory>
#include <vector>

#include "Common/IPC/CIpcMessage.h"

class CIPCTLV;

namespace msgframes {

using Bytes = std::vector<unsigned char>;

struct FrameDeleter {
    void operator()(CIpcMessage* frame) const
    {
        if (frame != nullptr) {
            frame->destroyIpcMessage();
        }
    }
};
using FramePtr = std::unique_ptr<CIpcMessage, FrameDeleter>;

// A received frame holding exactly these bytes, built the way the transport
// builds one; null when the header is not a valid one for their length.
FramePtr frameFromBytes(const Bytes& bytes);

// The frame a message builds (the test fails when it cannot be built).
FramePtr frameOf(const CIPCTLV& message);

// The whole frame, header and payload.
Bytes bytesOf(const CIpcMessage& frame);

// A 38-byte header written field by field (little-endian), for hand-written
// frames: tag, header length 38, data length, routing value, zero padding,
// request id, return index, type byte, id.
Bytes ipcHeader(unsigned int dataLength, unsigned char typeByte, unsigned char id, uint64_t routing = 0,
                uint32_t requestId = 0, uint64_t returnIndex = 0);

// header + payload.
Bytes ipcFrame(unsigned char typeByte, unsigned char id, const Bytes& payload, uint64_t routing = 0,
               uint32_t requestId = 0, uint64_t returnIndex = 0);

}  // namespace msgframes
