// Attribute-list decoding of outside bytes: whatever decodes must encode back
// to exactly the same bytes, every lookup stays within the list, and a lookup
// by type and index finds the attribute a walk by position finds.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "Common/TLV/CTLV.h"

// Decodes the input first as a single attribute and then as a whole list, and traps when an answer
// disagrees with the bytes or with another lookup. A list that decodes is encoded again and
// compared, walked with the handle iterator, and then checked position by position against lookup
// by type and index.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x20000) {
        return 0;
    }
    const unsigned int length = static_cast<unsigned int>(size);
    // The first attribute alone, from an exact-size copy: what it consumes
    // lies within the input and is its whole encoding.
    {
        // The heap copy has no slack, so a sanitizer can see a read even one byte past the input.
        std::vector<unsigned char> exact(data, data + size);
        CSingleTLV single;
        // Goes in as the bytes available and comes out as the bytes used.
        unsigned int consumed = length;
        if (single.SetBuffer(exact.empty() ? nullptr : exact.data(), consumed) == 0 &&
            (consumed > length || consumed != single.GetSize())) {
            __builtin_trap();
        }
    }
    CTLV tlv;
    if (tlv.SetTLV(data, length) != 0) {
        // A failed decode must leave no attributes behind, not a partial list.
        if (tlv.GetAttributeCount() != 0) {
            __builtin_trap();
        }
        return 0;
    }

    unsigned int encodedSize = 0;
    // A null buffer asks for the size only, so the insufficient-buffer error is an expected answer
    // here.
    const long rc = tlv.GetTLV(nullptr, encodedSize);
    if ((rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) || encodedSize != length) {
        __builtin_trap();
    }
    // The spare byte keeps data() non-null for an empty list; the capacity passed on does not
    // include it.
    std::vector<unsigned char> encoded(encodedSize + 1);
    if (tlv.GetTLV(encoded.data(), encodedSize) != 0 || encodedSize != length ||
        (length != 0 && memcmp(encoded.data(), data, length) != 0)) {
        __builtin_trap();
    }

    unsigned int handle = 0;
    unsigned char buffer[0x10000];
    for (;;) {
        bool basic = false;
        // Gives 65535, the most an unsigned short holds; the full 65536 would wrap to 0.
        unsigned short type = 0, value = 0, valueLength = sizeof buffer - 1;
        const long next = tlv.GetNextAttribute(handle, basic, type, value, valueLength, buffer);
        if (next != 0) {
            break;
        }
        unsigned int capacity = 0;
        tlv.GetInfoByType(type, static_cast<unsigned char*>(nullptr), capacity, 1);
        tlv.HasAttribute(type);
    }

    std::map<unsigned short, unsigned int> seen;
    for (unsigned int h = 0; h < tlv.GetAttributeCount(); ++h) {
        unsigned short type = 0;
        if (tlv.GetType(h, type) != 0) {
            __builtin_trap();
        }
        // Index among attributes of the same type: types 5, 7, 5 get 0, 0, 1.
        const unsigned int index = seen[type]++;
        if (tlv.IsBasicValue(h)) {
            unsigned short expected = 0, found = 0;
            if (tlv.GetAttribute(h, type, expected) != 0 || tlv.GetInfoByType(type, found, index) != 0 ||
                found != expected) {
                __builtin_trap();
            }
        } else {
            unsigned short valueLength = 0;
            const unsigned char* expected = nullptr;
            const unsigned char* found = nullptr;
            unsigned int foundLength = 0;
            // Compares pointers, so both lookups must return the same stored bytes, not just equal
            // ones.
            if (tlv.GetAttribute(h, type, valueLength, &expected) != 0 ||
                tlv.GetInfoByType(type, found, foundLength, index) != 0 || found != expected ||
                foundLength != valueLength) {
                __builtin_trap();
            }
        }
    }
    // Each count is one past the last index, so with 5, 7, 5 looking up type 5 at index 2 must
    // find nothing.
    for (const auto& entry : seen) {
        unsigned short value = 0;
        if (tlv.GetInfoByType(entry.first, value, entry.second) != TLV_ERROR_NO_ATTRIBUTE) {
            __builtin_trap();
        }
    }
    return 0;
}
