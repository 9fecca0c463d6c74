/*
 * Hand-written bytes and CIpcMessage frames are converted into each other here. ipcHeader()
 * appends its fields through putLE() and ipcFrame() adds the payload; frameFromBytes() makes an
 * owned frame of such bytes, and bytesOf() reads a frame back so that the two can be compared.
 */
#include "support/IpcTestFrames.h"

#include <cstring>

#include <gtest/gtest.h>

#include "Common/TLV/CIPCTLV.h"

namespace msgframes {

namespace {
void putLE(Bytes& out, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}
}  // namespace

FramePtr frameFromBytes(const Bytes& bytes)
{
    // The input must be longer than the prefix, because the copy below takes whatever follows it.
    if (bytes.size() <= IPC_MESSAGE_LENGTH_PREFIX) {
        return FramePtr();
    }
    Bytes prefix(bytes.begin(), bytes.begin() + IPC_MESSAGE_LENGTH_PREFIX);
    CIpcMessage* frame = nullptr;
    if (CIpcMessage::buildIpcMessage(frame, prefix.data(), IPC_MESSAGE_LENGTH_PREFIX,
                                     static_cast<unsigned int>(bytes.size())) != 0) {
        return FramePtr();
    }
    memcpy(reinterpret_cast<unsigned char*>(frame) + IPC_MESSAGE_LENGTH_PREFIX,
           bytes.data() + IPC_MESSAGE_LENGTH_PREFIX, bytes.size() - IPC_MESSAGE_LENGTH_PREFIX);
    return FramePtr(frame);
}

FramePtr frameOf(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    // A failed expectation does not leave the function, so a caller gets a null pointer if no
    // frame was set and must check before using it.
    EXPECT_EQ(0, message.getIpcMessage(frame));
    return FramePtr(frame);
}

Bytes bytesOf(const CIpcMessage& frame)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&frame);
    return Bytes(p, p + frame.GetTotalLength());
}

Bytes ipcHeader(unsigned int dataLength, unsigned char typeByte, unsigned char id, uint64_t routing,
                uint32_t requestId, uint64_t returnIndex)
{
    // 0x26 0x00 is the header length 38, low byte first; the fields appended below bring these 6
    // bytes to 38.
    Bytes h = {0x4F, 0x4B, 0x56, 0x54, 0x26, 0x00};
    // Just the low 16 bits are written, so dataLength must not exceed 65535.
    putLE(h, dataLength, 2);
    putLE(h, routing, 8);
    putLE(h, 0, 8);
    putLE(h, requestId, 4);
    putLE(h, returnIndex, 8);
    h.push_back(typeByte);
    h.push_back(id);
    return h;
}

Bytes ipcFrame(unsigned char typeByte, unsigned char id, const Bytes& payload, uint64_t routing, uint32_t requestId,
               uint64_t returnIndex)
{
    Bytes frame = ipcHeader(static_cast<unsigned int>(payload.size()), typeByte, id, routing, requestId, returnIndex);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace msgframes
