#include "Common/Xml/XmlMarkupScan.h"

#include <cctype>
#include <cstring>

namespace XmlMarkupScan {
namespace {

bool startsWith(const char* at, const char* end, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - at) >= n && std::memcmp(at, prefix, n) == 0;
}

// The end of the first `terminator` at or after `from`, or null.
const char* after(const char* from, const char* end, const char* terminator)
{
    const size_t n = std::strlen(terminator);
    for (const char* p = from; static_cast<size_t>(end - p) >= n; ++p) {
        p = static_cast<const char*>(std::memchr(p, terminator[0], static_cast<size_t>(end - p)));
        if (p == nullptr || static_cast<size_t>(end - p) < n) {
            return nullptr;
        }
        if (std::memcmp(p, terminator, n) == 0) {
            return p + n;
        }
    }
    return nullptr;
}

bool asciiTransparent(std::string name)
{
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name == "UTF-8" || name == "US-ASCII" || name == "ISO-8859-1";
}

// Whether an XML declaration [at, end) names an encoding that recodes ASCII.
// Every "encoding = 'value'" in it is looked at, wherever it stands: libxml2
// takes the one it finds, and none of them may recode.
bool declaresOtherEncoding(const char* at, const char* end)
{
    const char* close = after(at, end, "?>");
    const std::string decl(at, close != nullptr ? close : end);
    for (size_t i = decl.find("encoding"); i != std::string::npos; i = decl.find("encoding", i + 1)) {
        size_t v = decl.find_first_not_of(" \t\r\n", i + 8);
        if (v == std::string::npos || decl[v] != '=') {
            continue;
        }
        v = decl.find_first_not_of(" \t\r\n", v + 1);
        if (v == std::string::npos || (decl[v] != '"' && decl[v] != '\'')) {
            continue;
        }
        const size_t valueEnd = decl.find(decl[v], v + 1);
        const std::string name =
            decl.substr(v + 1, valueEnd == std::string::npos ? std::string::npos : valueEnd - v - 1);
        if (!asciiTransparent(name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

const char* EncodingRefusal(const char* data, size_t length)
{
    const char* end = data + length;
    if (std::memchr(data, '\0', length) != nullptr) {
        return "the document holds a NUL byte";
    }
    const char* p = startsWith(data, end, "\xEF\xBB\xBF") ? data + 3 : data;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
        ++p;
    }
    if (p == end || *p != '<') {
        return "the document does not begin with markup";
    }
    if (startsWith(p, end, "<?xml") && declaresOtherEncoding(p, end)) {
        return "the document declares an encoding other than UTF-8";
    }
    return nullptr;
}

bool AttributesWithin(const char* data, size_t length, size_t maxAttributes)
{
    const char* end = data + length;
    const char* p = data;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (p == nullptr) {
            return true;
        }
        // Markup libxml2 reads as text up to its own terminator.
        const char* skipTo = nullptr;
        if (startsWith(p, end, "<!--")) {
            skipTo = "-->";
        } else if (startsWith(p, end, "<![CDATA[")) {
            skipTo = "]]>";
        } else if (startsWith(p, end, "<?")) {
            skipTo = "?>";
        }
        if (skipTo != nullptr) {
            // Unterminated: libxml2 takes the rest as that markup and stops.
            p = after(p + 2, end, skipTo);
            if (p == nullptr) {
                return true;
            }
            continue;
        }
        size_t attributes = 0;
        char quote = '\0';
        for (++p; p < end && *p != '<'; ++p) {
            const char c = *p;
            if (quote != '\0') {
                if (c == quote) {
                    quote = '\0';
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                if (++attributes > maxAttributes) {
                    return false;
                }
            } else if (c == '>') {
                ++p;
                break;
            }
        }
    }
    return true;
}

const char* Refusal(const std::string& text, size_t maxAttributes)
{
    if (const char* why = EncodingRefusal(text.data(), text.size())) {
        return why;
    }
    return AttributesWithin(text.data(), text.size(), maxAttributes)
               ? nullptr
               : "an element holds more attributes than an element may";
}

}  // namespace XmlMarkupScan
