#pragma once
// IPC frames and attributes written byte by byte, independently of the codec:
// the 38-byte header in host order (little-endian) and attributes with
// big-endian type and length words. Also the frames of message objects:
// encode a message, wrap hand-written bytes as a received frame, and list
// what a message holds.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class CIPCTLV;
class CIpcMessage;
class CTLV;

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

// Owns a frame and destroys it.
struct FrameRelease {
    void operator()(CIpcMessage* frame) const;
};
using Frame = std::unique_ptr<CIpcMessage, FrameRelease>;

// A received frame holding exactly these bytes (a whole frame), built the way
// the transport builds one; null when the header is not a valid one for
// their length.
Frame received(const Bytes& bytes);
// The whole frame, header and payload.
Bytes frameBytes(const CIpcMessage& frame);

// The frame a message encodes to; the running test fails, and the frame is
// null, when it cannot be encoded.
Frame encode(const CIPCTLV& message);
// The whole frame (header and payload) of a message; empty when encoding
// fails.
Bytes wireOf(const CIPCTLV& message);

// The attribute types in order.
std::vector<unsigned short> typesOf(const CTLV& message);

}  // namespace testsupport
