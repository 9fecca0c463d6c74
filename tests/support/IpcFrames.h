#pragma once
// IPC frames and attributes written byte by byte, independently of the codec:
// the 38-byte header in host order (little-endian) and attributes with
// big-endian type and length words.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class CIPCTLV;
class CIpcMessage;

namespace testsupport {

typedef std::vector<uint8_t> Bytes;

// value as `size` little-endian bytes.
Bytes le(uint64_t value, size_t size);
Bytes join(std::initializer_list<Bytes> parts);

// Header fields in order: tag, header length, data length, routing value,
// padding, request id, return index, type byte, id.
Bytes ipcHeader(uint8_t id, uint8_t typeByte, uint16_t dataLength, uint64_t routing = 0, uint32_t requestId = 0,
                uint64_t returnIndex = 0, uint16_t headerLength = 38);
Bytes ipcFrame(uint8_t id, uint8_t typeByte, const Bytes& data, uint64_t routing = 0, uint32_t requestId = 0,
               uint64_t returnIndex = 0);

// [type be16][length be16][bytes]
Bytes tlv(uint16_t type, const Bytes& value);
// The text and its NUL.
Bytes tlvText(uint16_t type, const std::string& text);
// [0x8000 | type be16][value be16]
Bytes tlvBasic(uint16_t type, uint16_t value);

// A received frame holding exactly these bytes (a whole frame); the caller
// destroys it with destroyIpcMessage.
CIpcMessage* toFrame(const Bytes& bytes);
Bytes frameBytes(const CIpcMessage& frame);
// The frame a message class builds, as bytes.
Bytes messageBytes(const CIPCTLV& message);

// Owns a frame and destroys it.
struct FrameHolder {
    explicit FrameHolder(CIpcMessage* held) : frame(held) {}
    explicit FrameHolder(const Bytes& bytes) : frame(toFrame(bytes)) {}
    ~FrameHolder();
    FrameHolder(const FrameHolder&) = delete;
    FrameHolder& operator=(const FrameHolder&) = delete;
    CIpcMessage* frame;
};

}  // namespace testsupport
