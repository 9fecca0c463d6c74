/*
 * Tests whether strings can go into an XML document and come back unchanged. A single UTF-8
 * decoding pass is the base: the value check runs it after its size limit, the name check before
 * asking libxml2. Nothing is kept between calls.
 */
#include "Common/Xml/XmlText.h"

#include <cstdint>
#include <cstring>

#include <libxml/tree.h>

namespace XmlText {

namespace {

bool isXmlChar(uint32_t c)
{
    if (c < 0x20) {
        return c == 0x09 || c == 0x0A || c == 0x0D;
    }
    return (c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

size_t FirstUncarried(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        size_t length = 0;
        uint32_t c = 0;
        uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07u;
            least = 0x10000;
        } else {
            return i;  // a continuation byte, an overlong lead or past U+10FFFF
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end is
        // reported at its lead byte.
        if (n - i < length) {
            return i;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0u) != 0x80u) {
                return i;
            }
            c = (c << 6) | (p[i + k] & 0x3Fu);
        }
        // The lead byte alone cannot settle these: E0 80 80 decodes to 0, below 0x800, so it is
        // overlong; ED A0 80 decodes to 0xD800, a surrogate.
        if (c < least || !isXmlChar(c)) {
            return i;
        }
        i += length;
    }
    return std::string::npos;
}

ValueFault CheckElementValue(const std::string& value, size_t maxBytes, size_t& rOffset)
{
    rOffset = 0;
    // Size comes first, so the scan below never covers more than maxBytes; a value of exactly
    // maxBytes passes.
    if (value.size() > maxBytes) {
        rOffset = maxBytes;
        return ValueFault::TooLong;
    }
    if ((rOffset = FirstUncarried(value)) != std::string::npos) {
        return ValueFault::Uncarried;
    }
    // A passing scan left npos here.
    rOffset = 0;
    // An empty value would also give npos, so it is excluded first and counts as no fault.
    if (!value.empty() && value.find_first_not_of(" \t\r\n") == std::string::npos) {
        return ValueFault::WhiteSpaceOnly;
    }
    return ValueFault::None;
}

const char* Describe(ValueFault fault, const ValueFaultWords& words)
{
    switch (fault) {
    case ValueFault::None:
        break;
    case ValueFault::TooLong:
        return words.tooLong;
    case ValueFault::Uncarried:
        return words.uncarried;
    case ValueFault::WhiteSpaceOnly:
        return words.whiteSpaceOnly;
    }
    return nullptr;
}

// The tests stop at the first failure, so libxml2, which reads up to a NUL, is given only valid
// UTF-8 and sees the whole name.
bool IsName(const std::string& name)
{
    // libxml2's name check reads a byte that starts no UTF-8 character as a
    // Latin-1 one, and so passes names no reader takes back.
    return !name.empty() && IsCarried(name) && std::strlen(name.c_str()) == name.size() &&
           xmlValidateNameValue(reinterpret_cast<const xmlChar*>(name.c_str())) == 1;
}

}  // namespace XmlText
