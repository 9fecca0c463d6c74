#include "Common/Xml/XmlMarkupScan.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <emmintrin.h>

#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include "Common/Base/SecureString.h"
#include "Common/Xml/Libxml2Use.h"

namespace XmlMarkupScan {
namespace {

// libxml2 breaks off a comment, processing instruction or CDATA section whose
// text passes XML_MAX_TEXT_LENGTH bytes and reads on inside it as markup. It
// counts the UTF-8 it reads (after any conversion), never more than the
// construct's bytes from its opening to its close, which is what is counted
// here: the same count for most texts (a CR LF counts once there, and in a
// comment plain ASCII before its first other character not at all, so a
// comment of more than 10 MB of ASCII alone is refused here and not there).
constexpr size_t kMaxConstructBytes = XML_MAX_TEXT_LENGTH;

// libxml2 gives up on a name of more than XML_MAX_NAME_LENGTH bytes; a
// processing instruction that loses its target that way is read on as text.
constexpr size_t kMaxTargetBytes = XML_MAX_NAME_LENGTH;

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
// a malformed sequence makes it report the error and read the rest of the
// document as Latin-1, a well-formed one for a code point XML does not allow
// ends the construct being read. `length` and `value` are the sequence's
// when it is well-formed.
Sequence utf8Sequence(const unsigned char* p, const unsigned char* end, size_t& length, unsigned& value)
{
    auto at = [&](size_t i) -> unsigned { return p + i < end ? p[i] : 0u; };
    const unsigned c = p[0];
    if ((c & 0x40) == 0 || c == 0xC0 || (at(1) & 0xC0) != 0x80) {
        return Sequence::Malformed;
    }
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

// Sixteen bytes at p that are all printable ASCII: as signed bytes, anything
// below 0x20 or from 0x80 up compares less than 0x20.
bool sixteenPrintable(const unsigned char* p)
{
    return _mm_movemask_epi8(
               _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20))) == 0;
}

// Whether libxml2 reads [from, to) through to its end as the text of one
// comment, processing instruction or CDATA section: every character one XML
// allows, and not so long that libxml2 cuts it.
bool readsThrough(const char* from, const char* to)
{
    if (static_cast<size_t>(to - from) > kMaxConstructBytes) {
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(from);
    const auto* end = reinterpret_cast<const unsigned char*>(to);
    while (p < end) {
        if (end - p >= 16 && sixteenPrintable(p)) {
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
            unsigned value = 0;
            if (utf8Sequence(p, end, length, value) != Sequence::Char) {
                return false;
            }
            p += length;
        }
    }
    return true;
}

// Whether every byte sequence from 0x80 up in [p, end) is well-formed UTF-8.
// At the first one that is not, libxml2 reports the error and reads the rest
// of the document as Latin-1, where other characters start a name.
bool wellFormedUtf8(const char* from, const char* to)
{
    const auto* p = reinterpret_cast<const unsigned char*>(from);
    const auto* end = reinterpret_cast<const unsigned char*>(to);
    while (p < end) {
        if (end - p >= 16 && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) {
            p += 16;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t length = 1;
        unsigned value = 0;
        if (utf8Sequence(p, end, length, value) == Sequence::Malformed) {
            return false;
        }
        p += length;
    }
    return true;
}

// libxml2's name characters (the rules of XML 1.0's fifth edition, which it
// applies unless told to read the older ones).
bool isNameStart(unsigned c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(unsigned c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The end of the name libxml2 takes at p, or p when none starts there.
const char* nameEnd(const char* from, const char* to)
{
    const auto* p = reinterpret_cast<const unsigned char*>(from);
    const auto* end = reinterpret_cast<const unsigned char*>(to);
    bool first = true;
    while (p < end) {
        size_t length = 1;
        unsigned value = *p;
        if (value >= 0x80 && utf8Sequence(p, end, length, value) != Sequence::Char) {
            break;
        }
        if (!(first ? isNameStart(value) : isNameChar(value))) {
            break;
        }
        first = false;
        p += length;
    }
    return reinterpret_cast<const char*>(p);
}

bool isAsciiBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* const kNotMarkup = "the document does not begin with markup";
const char* const kUnreadable = "the document's encoding or XML declaration cannot be read";
const char* const kDeclarationOpen = "the XML declaration is not closed";

// The text libxml2 parses after the XML declaration, in the UTF-8 it reads:
// the document's own bytes where it reads them as they are, else what its
// encoders make of them.
class Libxml2Text {
public:
    Libxml2Text() = default;
    ~Libxml2Text() { SecureString<std::string>::Reset(m_converted); }
    Libxml2Text(const Libxml2Text&) = delete;
    Libxml2Text& operator=(const Libxml2Text&) = delete;

    // Null, or why libxml2 reads nothing of the document past its start.
    const char* read(const char* data, size_t length);

    const char* begin() const { return m_begin; }
    const char* end() const { return m_end; }

private:
    const char* readPrologue(xmlParserCtxtPtr ctxt, const char* data, size_t length);

    std::string m_converted;
    const char* m_begin = nullptr;
    const char* m_end = nullptr;
};

const char* Libxml2Text::read(const char* data, size_t length)
{
    if (length == 0) {
        return kNotMarkup;
    }
    if (length > static_cast<size_t>(INT_MAX)) {
        return kUnreadable;
    }
    Libxml2Use::Init();
    Libxml2Use::QuietGenericErrors quiet;
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data, static_cast<int>(length));
    if (ctxt == nullptr) {
        return kUnreadable;
    }
    // The reader's options, and a handler that only hears the errors.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof(handler));
    handler.error = Libxml2Use::quietGenericError;
    xmlSAXHandlerPtr ownHandler = ctxt->sax;
    ctxt->sax = &handler;
    const char* refusal = readPrologue(ctxt, data, length);
    ctxt->sax = ownHandler;
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    return refusal;
}

// The steps libxml2's document parse takes before the first construct of
// the prolog, with its own calls: the encoding found from the first four
// bytes (a byte-order mark, or UTF-16 and UTF-32 spelling "<?"), the XML
// declaration and the encoding it names. From there on the encoding stays.
const char* Libxml2Text::readPrologue(xmlParserCtxtPtr ctxt, const char* data, size_t length)
{
    // libxml2's GROW.
    auto grow = [ctxt] {
        xmlParserInputPtr in = ctxt->input;
        if (ctxt->progressive == 0 && in->end - in->cur < INPUT_CHUNK) {
            xmlParserInputGrow(in, INPUT_CHUNK);
            if (in->cur != nullptr && *in->cur == 0 && in->buf != nullptr) {
                xmlParserInputBufferGrow(in->buf, INPUT_CHUNK);
            }
        }
    };
    grow();
    if (ctxt->instate == XML_PARSER_EOF) {
        return kUnreadable;
    }
    if (ctxt->encoding == nullptr && ctxt->input->end - ctxt->input->cur >= 4) {
        const xmlChar* cur = ctxt->input->cur;
        const xmlChar start[4] = {cur[0], cur[1], cur[2], cur[3]};
        const xmlCharEncoding encoding = xmlDetectCharEncoding(start, 4);
        if (encoding != XML_CHAR_ENCODING_NONE) {
            xmlSwitchEncoding(ctxt, encoding);
        }
    }
    if (ctxt->instate == XML_PARSER_EOF || ctxt->input->buf == nullptr) {
        return kUnreadable;
    }
    if (*ctxt->input->cur == 0) {
        return ctxt->input->cur < ctxt->input->end ? "the document holds a NUL byte" : kNotMarkup;
    }
    if (ctxt->input->end - ctxt->input->cur < 35) {
        grow();
    }
    const xmlChar* cur = ctxt->input->cur;
    if (cur[0] == '<' && cur[1] == '?' && cur[2] == 'x' && cur[3] == 'm' && cur[4] == 'l' && isAsciiBlank(cur[5])) {
        xmlParseXMLDecl(ctxt);
        if (ctxt->errNo == XML_ERR_UNSUPPORTED_ENCODING || ctxt->instate == XML_PARSER_EOF ||
            ctxt->input->buf == nullptr) {
            return kUnreadable;
        }
    }
    // A malformed sequence read inside the declaration has made libxml2 read
    // the rest as Latin-1, whatever the declaration says.
    if (ctxt->charset != XML_CHAR_ENCODING_UTF8) {
        return "the document is not in the encoding it declares";
    }

    xmlParserInputBufferPtr buf = ctxt->input->buf;
    if (buf->encoder == nullptr) {
        // Read as they are: the scan reads the caller's bytes.
        const long consumed = xmlByteConsumed(ctxt);
        if (consumed < 0 || static_cast<size_t>(consumed) > length) {
            return kUnreadable;
        }
        m_begin = data + consumed;
        m_end = data + length;
    } else {
        // libxml2 converts what is left in one go the first time it needs
        // more (up to a byte its encoder refuses, where its reading ends).
        const size_t index = static_cast<size_t>(ctxt->input->cur - ctxt->input->base);
        while (xmlParserInputBufferGrow(buf, INPUT_CHUNK) > 0) {
        }
        const char* content = reinterpret_cast<const char*>(xmlBufContent(buf->buffer));
        const char* contentEnd = reinterpret_cast<const char*>(xmlBufEnd(buf->buffer));
        if (content == nullptr || contentEnd == nullptr || static_cast<size_t>(contentEnd - content) < index) {
            return kUnreadable;
        }
        m_converted.assign(content + index, contentEnd);
        m_begin = m_converted.data();
        m_end = m_begin + m_converted.size();
    }
    if (ctxt->errNo == XML_ERR_XMLDECL_NOT_FINISHED && m_begin == m_end) {
        return kDeclarationOpen;
    }
    return nullptr;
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

// The scan proper, over the UTF-8 text libxml2 parses after the declaration.
const char* scanText(const char* p, const char* end, size_t maxAttributes)
{
    const char* const text = p;
    if (std::memchr(p, '\0', static_cast<size_t>(end - p)) != nullptr) {
        return "the document holds a NUL byte";
    }
    const char* first = p;
    while (first < end && isBlank(*first)) {
        ++first;
    }
    if (first == end || *first != '<') {
        return kNotMarkup;
    }

    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (p == nullptr) {
            break;
        }
        if (startsWith(p, end, "<?")) {
            // Without a target libxml2 reads on right after "<?" as text.
            const char* target = p + 2;
            const char* targetEnd = nameEnd(target, end);
            if (targetEnd == target || static_cast<size_t>(targetEnd - target) > kMaxTargetBytes) {
                return "a processing instruction has no usable target";
            }
            const char* close = find(targetEnd, end, "?>");
            if (close == nullptr) {
                return "a processing instruction is not closed";
            }
            // libxml2 counts the text from after the blanks that follow the
            // target; whatever stands there, it reads on to the first "?>".
            const char* content = targetEnd;
            while (content < close && isBlank(*content)) {
                ++content;
            }
            if (!readsThrough(content, close)) {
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
            if (!readsThrough(p + 4, dashes)) {
                return kNotXmlCharacters;
            }
            p = dashes + 3;
        } else if (startsWith(p, end, "<![CDATA[")) {
            const char* close = find(p + 9, end, "]]>");
            if (close == nullptr) {
                return "a CDATA section is not closed";
            }
            if (!readsThrough(p + 9, close)) {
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
    // Past a malformed sequence libxml2 reads Latin-1, and a target the scan
    // took for a name might not start one there.
    if (!wellFormedUtf8(text, end)) {
        return "the document is not in the encoding it declares";
    }
    return nullptr;
}

}  // namespace

const char* Refusal(const char* data, size_t length, size_t maxAttributes)
{
    Libxml2Text text;
    if (const char* refusal = text.read(data, length)) {
        return refusal;
    }
    return scanText(text.begin(), text.end(), maxAttributes);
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
