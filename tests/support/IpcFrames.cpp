/*
 * Test bytes are composed from small vectors: le() and join() feed ipcHeader(), and ipcFrame()
 * sets that header before a payload, which the attribute builders can supply. Going the other way,
 * received() turns such bytes into an owned CIpcMessage, while encode() and wireOf() take a
 * message object to a frame and to plain bytes for comparison. Each Frame is the sole owner of its
 * pointer.
 */
#include "support/IpcFrames.h"

#include <cstring>

#include <gtest/gtest.h>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CIPCTLV.h"

namespace testsupport {

Bytes le(uint64_t value, size_t size)
{
    Bytes out;
    for (size_t i = 0; i < size; ++i) {
        // The lowest byte goes first: le(38, 2) gives 26 00. Keep size at 8 or less, since
        // shifting a 64-bit value by 64 or more is undefined.
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes ipcHeader(uint8_t id, uint8_t typeByte, uint16_t dataLength, uint64_t routing, uint32_t requestId,
                uint64_t returnIndex, uint16_t headerLength)
{
    // The fields add up to 4+2+2+8+8+4+8+2 = 38 bytes. Both lengths are written as passed, not
    // measured, so a test can state a length that does not match.
    return join({{0x4F, 0x4B, 0x56, 0x54}, le(headerLength, 2), le(dataLength, 2), le(routing, 8), le(0, 8),
                 le(requestId, 4), le(returnIndex, 8), {typeByte, id}});
}

Bytes ipcFrame(uint8_t id, uint8_t typeByte, const Bytes& data, uint64_t routing, uint32_t requestId,
               uint64_t returnIndex)
{
    // The length field has 16 bits, so the payload may hold at most 65535 bytes.
    return join({ipcHeader(id, typeByte, static_cast<uint16_t>(data.size()), routing, requestId, returnIndex), data});
}

Bytes tlv(uint16_t type, const Bytes& value)
{
    // The length counts the value alone: type 0x0102 with three bytes starts 01 02 00 03.
    return join({{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                  static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())},
                 value});
}

Bytes tlvText(uint16_t type, const std::string& text)
{
    Bytes value(text.begin(), text.end());
    // The NUL is counted in the length, so "ab" is written with length 3.
    value.push_back(0);
    return tlv(type, value);
}

Bytes tlvBasic(uint16_t type, uint16_t value)
{
    // The value takes the place of the length word: type 5 with value 0x0102 gives 80 05 01 02.
    return {static_cast<uint8_t>(0x80 | (type >> 8)), static_cast<uint8_t>(type), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

void FrameRelease::operator()(CIpcMessage* frame) const
{
    if (frame != nullptr) {
        frame->destroyIpcMessage();
    }
}

Frame received(const Bytes& bytes)
{
    // Without this check a short input would make the prefix range below run past the end of
    // bytes.
    if (bytes.size() <= IPC_MESSAGE_LENGTH_PREFIX) {
        return Frame();
    }
    Bytes prefix(bytes.begin(), bytes.begin() + IPC_MESSAGE_LENGTH_PREFIX);
    CIpcMessage* frame = nullptr;
    if (CIpcMessage::buildIpcMessage(frame, prefix.data(), IPC_MESSAGE_LENGTH_PREFIX,
                                     static_cast<unsigned int>(bytes.size())) != 0) {
        return Frame();
    }
    memcpy(reinterpret_cast<uint8_t*>(frame) + IPC_MESSAGE_LENGTH_PREFIX, bytes.data() + IPC_MESSAGE_LENGTH_PREFIX,
           bytes.size() - IPC_MESSAGE_LENGTH_PREFIX);
    return Frame(frame);
}

Bytes frameBytes(const CIpcMessage& frame)
{
    const uint8_t* start = reinterpret_cast<const uint8_t*>(&frame);
    return Bytes(start, start + frame.GetTotalLength());
}

Frame encode(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    const long status = message.getIpcMessage(frame);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_EQ(0, status);
    return status == 0 ? Frame(frame) : Frame();
}

Bytes wireOf(const CIPCTLV& message)
{
    Frame frame = encode(message);
    return frame ? frameBytes(*frame) : Bytes();
}

std::vector<unsigned short> typesOf(const CTLV& message)
{
    std::vector<unsigned short> types;
    for (unsigned int handle = 0; handle < message.GetAttributeCount(); ++handle) {
        // Starting from 0 keeps one entry per attribute even if GetType() sets nothing.
        unsigned short type = 0;
        message.GetType(handle, type);
        types.push_back(type);
    }
    return types;
}

}  // namespace testsupport
