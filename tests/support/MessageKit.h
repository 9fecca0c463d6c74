#pragma once
// Frames of message objects for tests: encode a message, wrap hand-written
// bytes as a received frame, and list what a message holds.
#include <memory>
#include <vector>

#include "Common/IPC/CIpcMessage.h"
#include "Common/TLV/CIPCTLV.h"
#include "support/IpcFrames.h"

namespace testsupport {

struct FrameRelease {
    void operator()(CIpcMessage* frame) const
    {
        if (frame != nullptr) {
            frame->destroyIpcMessage();
        }
    }
};
using Frame = std::unique_ptr<CIpcMessage, FrameRelease>;

// The frame a message encodes to; null when encoding fails.
inline Frame encode(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    return message.getIpcMessage(frame) == 0 ? Frame(frame) : Frame();
}

// The whole frame (header and payload) of a message; empty when encoding
// fails.
inline Bytes wireOf(const CIPCTLV& message)
{
    Frame frame = encode(message);
    return frame ? frameBytes(*frame) : Bytes();
}

// Hand-written bytes as a received frame.
inline Frame received(const Bytes& bytes) { return Frame(toFrame(bytes)); }

// The attribute types in order.
inline std::vector<unsigned short> typesOf(const CTLV& message)
{
    std::vector<unsigned short> types;
    for (unsigned int handle = 0; handle < message.GetAttributeCount(); ++handle) {
        unsigned short type = 0;
        message.GetType(handle, type);
        types.push_back(type);
    }
    return types;
}

}  // namespace testsupport
