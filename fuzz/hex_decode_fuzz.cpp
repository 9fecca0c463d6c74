// Hexadecimal text from outside: the size query and the conversion stay within
// the buffer, and converted bytes print back as the same digits.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/Utility/CBinHex.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInput input(data, size);
    const char* text = input.chars();
    const unsigned length = static_cast<unsigned>(size);
    unsigned needed = 0;
    if (CBinHex::hex2bin(text, length, nullptr, needed) != 0) {
        return 0;
    }
    std::vector<unsigned char> bytes(needed);
    unsigned capacity = needed;
    if (CBinHex::hex2bin(text, length, bytes.data(), capacity) != 0) {
        return 0;
    }
    unsigned textSize = 0;
    CBinHex::bin2hex(bytes.data(), needed, nullptr, textSize);
    std::vector<char> printed(textSize);
    if (needed != 0 && CBinHex::bin2hex(bytes.data(), needed, printed.data(), textSize) != 0) {
        __builtin_trap();
    }
    for (size_t i = 0; i < size; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != printed[i]) {
            __builtin_trap();
        }
    }
    return 0;
}
