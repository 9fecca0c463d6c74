/*
 * Copies the text in one pass over its bytes and escapes control characters on the way; other
 * bytes, including the rest of UTF-8 and a literal backslash, pass through unchanged.
 */
#include "Api/apiDoc/examples/CLI/VisibleText.h"

#include <cstdio>

std::string VisibleText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += escaped;
            // The second byte is already consumed.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
