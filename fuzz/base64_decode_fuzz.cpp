// Base64 text from outside: decoding either refuses with nothing written or
// yields bytes that encode and decode back to themselves.
#include <cstdint>
#include <sstream>
#include <string>

#include "Common/Utility/lBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    if (lBase64::Decode(in, out) != 0) {
        if (!out.str().empty()) {
            __builtin_trap();
        }
        return 0;
    }
    const std::string bytes = out.str();
    std::istringstream raw(bytes);
    std::ostringstream text;
    lBase64::Encode(raw, text, 64);
    std::istringstream again(text.str());
    std::ostringstream back;
    if (lBase64::Decode(again, back) != 0 || back.str() != bytes) {
        __builtin_trap();
    }
    return 0;
}
