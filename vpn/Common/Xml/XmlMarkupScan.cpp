#include "Common/Xml/XmlMarkupScan.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <emmintrin.h>

#include <libxml/parserInternals.h>

namespace XmlMarkupScan {
namespace {

// libxml2 breaks off a comment, processing instruction or CDATA section whose
// text passes XML_MAX_TEXT_LENGTH bytes of UTF-8 and reads on inside it as
// markup. Counted in the document's bytes, which a declared Latin-1 turns
// into up to twice as many.
constexpr size_t kMaxConstructBytes = XML_MAX_TEXT_LENGTH / 2;

// libxml2 gives up on a name past XML_MAX_NAME_LENGTH characters; a
// processing instruction that loses its target that way is read on as text.
constexpr size_t kMaxTargetBytes = 1000;

bool startsWith(const char* at, const char* end, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - at) >= n && std::memcmp(at, prefix, n) == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first `terminator` at or after `from`, or null.
const char* find(const char* from, const char* end, const char* terminator)
{
    const size_t n = std::strlen(terminator);
    for (const char* p = from; static_cast<size_t>(end - p) >= n; ++p) {
        p = static_cast<const char*>(std::memchr(p, terminator[0], static_cast<size_t>(end - p)));
        if (p == nullptr || static_cast<size_t>(end - p) < n) {
            return nullptr;
        }
        if (std::memcmp(p, terminator, n) == 0) {
            return p;
        }
    }
    return nullptr;
}

bool isXmlChar(unsigned v)
{
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

enum class Sequence { Char, NotChar, Malformed };

// How libxml2's UTF-8 reader takes the bytes at p (a byte of 0x80 or more):
// a malformed sequence makes it report the error and read on as Latin-1, a
// well-formed one for a code point XML does not allow ends the construct
// being read. `length` is the sequence's length when it is well-formed.
Sequence utf8Sequence(const unsigned char* p, const unsigned char* end, size_t& length)
{
    auto at = [&](size_t i) -> unsigned { return p + i < end ? p[i] : 0u; };
    const unsigned c = p[0];
    if ((c & 0x40) == 0 || c == 0xC0 || (at(1) & 0xC0) != 0x80) {
        return Sequence::Malformed;
    }
    unsigned value = 0;
    if ((c & 0xE0) == 0xE0) {
        if ((at(2) & 0xC0) != 0x80) {
            return Sequence::Malformed;
        }
        if ((c & 0xF0) == 0xF0) {
            if ((c & 0xF8) != 0xF0 || (at(3) & 0xC0) != 0x80) {
                return Sequence::Malformed;
            }
            length = 4;
            value = (c & 0x7) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F);
            if (value < 0x10000) {
                return Sequence::Malformed;
            }
        } else {
            length = 3;
            value = (c & 0xF) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
            if (value < 0x800) {
                return Sequence::Malformed;
            }
        }
    } else {
        length = 2;
        value = (c & 0x1F) << 6 | (at(1) & 0x3F);
        if (value < 0x80) {
            return Sequence::Malformed;
        }
    }
    return isXmlChar(value) ? Sequence::Char : Sequence::NotChar;
}

// Whether libxml2 reads [from, to) through to its end as the text of one
// comment, processing instruction or CDATA section: every character one XML
// allows, and not so long that libxml2 cuts it. In a declared Latin-1
// document every byte from 0x80 up is a character; a sequence that spells a
// forbidden code point in UTF-8 is still refused, in case the declaration is
// not the one libxml2 takes.
bool readsThrough(const char* from, const char* to, bool latin1)
{
    if (static_cast<size_t>(to - from) > kMaxConstructBytes) {
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(from);
    const auto* end = reinterpret_cast<const unsigned char*>(to);
    const __m128i below = _mm_set1_epi8(0x20);
    while (p < end) {
        // Sixteen printable ASCII bytes at once: as signed bytes, anything
        // below 0x20 or from 0x80 up compares less than 0x20.
        if (end - p >= 16 &&
            _mm_movemask_epi8(_mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), below)) == 0) {
            p += 16;
            continue;
        }
        const unsigned c = *p;
        if (c >= 0x20 && c < 0x80) {
            ++p;
        } else if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\r') {
                return false;
            }
            ++p;
        } else {
            size_t length = 1;
            switch (utf8Sequence(p, end, length)) {
            case Sequence::Char:
                p += length;
                break;
            case Sequence::NotChar:
                return false;
            case Sequence::Malformed:
                if (!latin1) {
                    return false;
                }
                ++p;
                break;
            }
        }
    }
    return true;
}

bool isLatin1(const std::string& name)
{
    std::string upper(name);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper == "ISO-8859-1";
}

bool asciiTransparent(const std::string& name)
{
    std::string upper(name);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper == "UTF-8" || upper == "US-ASCII" || upper == "ISO-8859-1";
}

// Looks at every "encoding = 'value'" in the XML declaration [at, end),
// wherever it stands: libxml2 takes the one it finds, and none of them may
// recode ASCII. False when one would; `latin1` tells whether one names
// Latin-1.
bool declarationKeepsAscii(const char* at, const char* end, bool& latin1)
{
    const std::string decl(at, end);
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
            return false;
        }
        latin1 = latin1 || isLatin1(name);
    }
    return true;
}

bool isAsciiNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

// The first byte at or after p that is one of < > " ' =, or end. Sixteen
// bytes at a time: every read of a document passes through here, and most of
// a settings file is tags.
const char* nextInTag(const char* p, const char* end)
{
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i dq = _mm_set1_epi8('"');
    const __m128i sq = _mm_set1_epi8('\'');
    const __m128i eq = _mm_set1_epi8('=');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)),
                                                      _mm_cmpeq_epi8(v, eq)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
    while (p < end && *p != '<' && *p != '>' && *p != '"' && *p != '\'' && *p != '=') {
        ++p;
    }
    return p;
}

// The "=" of one tag outside its quoted values, from just after its "<" up
// to the ">" that ends it or the next "<"; `p` is left after the tag.
bool tagWithin(const char*& p, const char* end, size_t maxAttributes)
{
    size_t attributes = 0;
    char quote = '\0';
    for (p = nextInTag(p, end); p < end && *p != '<'; p = nextInTag(p + 1, end)) {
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
        } else {  // '>'
            ++p;
            break;
        }
    }
    return true;
}

const char* const kTooManyAttributes = "an element holds more attributes than an element may";
const char* const kNotXmlCharacters = "a comment, processing instruction or CDATA section holds bytes that are no "
                                      "XML characters, or is too long";

}  // namespace

const char* Refusal(const char* data, size_t length, size_t maxAttributes)
{
    const char* end = data + length;
    if (std::memchr(data, '\0', length) != nullptr) {
        return "the document holds a NUL byte";
    }
    // libxml2 drops a UTF-8 mark and then looks for the declaration at once.
    const char* p = startsWith(data, end, "\xEF\xBB\xBF") ? data + 3 : data;
    const char* first = p;
    while (first < end && isBlank(*first)) {
        ++first;
    }
    if (first == end || *first != '<') {
        return "the document does not begin with markup";
    }
    bool latin1 = false;
    if (startsWith(p, end, "<?xml") && p + 5 < end && isBlank(p[5])) {
        // However it breaks off, libxml2 ends the declaration at its first
        // ">": none of its parts reads past one.
        const char* close = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
        if (close == nullptr) {
            return "the XML declaration is not closed";
        }
        if (!declarationKeepsAscii(p, close, latin1)) {
            return "the document declares an encoding other than UTF-8";
        }
        p = close + 1;
    }

    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (p == nullptr) {
            return nullptr;
        }
        if (startsWith(p, end, "<?")) {
            // Without a target libxml2 reads on right after "<?" as text.
            const char* target = p + 2;
            const char* targetEnd = target;
            while (targetEnd < end && !isBlank(*targetEnd) && *targetEnd != '?') {
                ++targetEnd;
            }
            if (target == end || !isAsciiNameStart(*target) ||
                static_cast<size_t>(targetEnd - target) > kMaxTargetBytes) {
                return "a processing instruction has no usable target";
            }
            const char* close = find(target, end, "?>");
            if (close == nullptr) {
                return "a processing instruction is not closed";
            }
            if (!readsThrough(target, close, latin1)) {
                return kNotXmlCharacters;
            }
            p = close + 2;
        } else if (startsWith(p, end, "<!--")) {
            // The first "--" after the opening must be the one that closes:
            // "--" inside a comment is an error at which libxml2's two
            // comment readers part ways ("--->" ends one and not the other).
            const char* dashes = find(p + 4, end, "--");
            if (dashes == nullptr) {
                return "a comment is not closed";
            }
            if (dashes + 2 == end || dashes[2] != '>') {
                return "a comment holds \"--\"";
            }
            if (!readsThrough(p + 4, dashes, latin1)) {
                return kNotXmlCharacters;
            }
            p = dashes + 3;
        } else if (startsWith(p, end, "<![CDATA[")) {
            const char* close = find(p + 9, end, "]]>");
            if (close == nullptr) {
                return "a CDATA section is not closed";
            }
            if (!readsThrough(p + 9, close, latin1)) {
                return kNotXmlCharacters;
            }
            p = close + 3;
        } else if (startsWith(p, end, "<!")) {
            return "the document holds a DOCTYPE or another declaration";
        } else {
            ++p;
            if (!tagWithin(p, end, maxAttributes)) {
                return kTooManyAttributes;
            }
        }
    }
    return nullptr;
}

const char* Refusal(const std::string& text, size_t maxAttributes)
{
    const size_t start = std::min(text.find_first_not_of(" \t\r\n"), text.size());
    return Refusal(text.data() + start, text.size() - start, maxAttributes);
}

bool AttributesWithin(const char* text, size_t length, size_t maxAttributes)
{
    const char* end = text + length;
    while (text < end && isBlank(*text)) {
        ++text;
    }
    return Refusal(text, static_cast<size_t>(end - text), maxAttributes) != kTooManyAttributes;
}

}  // namespace XmlMarkupScan
