#include "support/IpcFrames.h"

#include <cstring>

#include "Common/IPC/CIpcMessage.h"
#include "Common/TLV/CIPCTLV.h"

namespace testsupport {

Bytes le(uint64_t value, size_t size)
{
    Bytes out;
    for (size_t i = 0; i < size; ++i) {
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
    return join({{0x4F, 0x4B, 0x56, 0x54}, le(headerLength, 2), le(dataLength, 2), le(routing, 8), le(0, 8),
                 le(requestId, 4), le(returnIndex, 8), {typeByte, id}});
}

Bytes ipcFrame(uint8_t id, uint8_t typeByte, const Bytes& data, uint64_t routing, uint32_t requestId,
               uint64_t returnIndex)
{
    return join({ipcHeader(id, typeByte, static_cast<uint16_t>(data.size()), routing, requestId, returnIndex), data});
}

Bytes tlv(uint16_t type, const Bytes& value)
{
    return join({{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                  static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())},
                 value});
}

Bytes tlvText(uint16_t type, const std::string& text)
{
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    return tlv(type, value);
}

Bytes tlvBasic(uint16_t type, uint16_t value)
{
    return {static_cast<uint8_t>(0x80 | (type >> 8)), static_cast<uint8_t>(type), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

CIpcMessage* toFrame(const Bytes& bytes)
{
    const unsigned int prefix = 26;
    Bytes copy = bytes;
    CIpcMessage* frame = nullptr;
    if (copy.size() <= prefix ||
        CIpcMessage::buildIpcMessage(frame, copy.data(), prefix, static_cast<unsigned int>(copy.size())) != 0) {
        return nullptr;
    }
    memcpy(reinterpret_cast<uint8_t*>(frame) + prefix, copy.data() + prefix, copy.size() - prefix);
    return frame;
}

Bytes frameBytes(const CIpcMessage& frame)
{
    const uint8_t* start = reinterpret_cast<const uint8_t*>(&frame);
    return Bytes(start, start + frame.GetTotalLength());
}

Bytes messageBytes(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    if (message.getIpcMessage(frame) != 0) {
        return Bytes();
    }
    FrameHolder holder(frame);
    return frameBytes(*frame);
}

FrameHolder::~FrameHolder()
{
    if (frame != nullptr) {
        frame->destroyIpcMessage();
    }
}

}  // namespace testsupport
