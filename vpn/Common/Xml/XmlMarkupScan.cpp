#include "Common/Xml/XmlMarkupScan.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include <libxml/parserInternals.h>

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

// The length of the sequence at p (a byte of 0x80 or more) when it is one of
// the two- and three-byte sequences most text outside ASCII is made of, each
// a character XML allows; 0 for any other, which utf8Sequence reads.
size_t plainSequence(const unsigned char* p, const unsigned char* end)
{
    const unsigned c = p[0];
    if (c >= 0xC2 && c <= 0xDF) {
        return end - p >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    }
    if (c < 0xE0 || c > 0xEF || c == 0xED || end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) {
        return 0;
    }
    // Not overlong, and neither U+FFFE nor U+FFFF (surrogates start 0xED).
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)) {
        return 0;
    }
    return 3;
}

// Sixteen bytes at p that are all printable ASCII: as signed bytes, anything
// below 0x20 or from 0x80 up compares less than 0x20.
bool sixteenPrintable(const unsigned char* p)
{
    return _mm_movemask_epi8(
               _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20))) == 0;
}

// Whether every character of [from, to) is one XML allows in a comment,
// processing instruction or CDATA section; at any other libxml2 breaks the
// construct off and reads on as markup.
bool charsValid(const char* from, const char* to)
{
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
        } else if (const size_t plain = plainSequence(p, end)) {
            p += plain;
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
        if (const size_t plain = plainSequence(p, end)) {
            p += plain;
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

const char* const kNul = "the document holds a NUL byte";
const char* const kTooManyAttributes = "an element holds more attributes than an element may";
const char* const kNotXmlCharacters = "a comment, processing instruction or CDATA section holds bytes that are no "
                                      "XML characters, or is too long";
const char* const kNoTarget = "a processing instruction has no usable target";
const char* const kInstructionOpen = "a processing instruction is not closed";
const char* const kCommentOpen = "a comment is not closed";
const char* const kHoldsDashes = "a comment holds \"--\"";
const char* const kCdataOpen = "a CDATA section is not closed";
const char* const kDeclaration = "the document holds a DOCTYPE or another declaration";
const char* const kNotInEncoding = "the document is not in the encoding it declares";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes of the sequence a byte from 0xC0 up starts, as utf8Sequence
// reads it.
size_t sequenceLength(unsigned char c) { return (c & 0xE0) == 0xE0 ? ((c & 0xF0) == 0xF0 ? 4 : 3) : 2; }

// The scan proper, over the UTF-8 text libxml2 parses after the declaration,
// as it comes a piece at a time: each construct is followed across the ends
// of pieces to the byte where libxml2 ends it, and the verdict is the one a
// reading of the whole text at once gives.
class Scanner {
public:
    explicit Scanner(size_t maxAttributes) : m_maxAttributes(maxAttributes) {}

    // The next bytes of the text, wherever they end: null to go on, or why
    // the document is refused.
    const char* add(const char* p, const char* end);

    // Null when the whole text may be handed to libxml2, else why not.
    const char* finish();

private:
    enum class State { Start, Content, Open, Tag, Target, Body };
    enum class Construct { Instruction, Comment, Cdata };

    // A piece that ends inside no sequence that could go on past its end.
    const char* piece(const char* p, const char* end);
    const char* open(const char*& p, const char* end);
    const char* tag(const char*& p, const char* end);
    const char* target(const char*& p, const char* end);
    const char* body(const char*& p, const char* end);
    const char* atTerminator(const char* after, const char*& p, const char* end);
    const char* closed(const char* next, const char*& p);
    void enter(Construct construct);
    void keepTail(const char* p, const char* end, size_t keep);
    void noteMalformed(const char* p, const char* end)
    {
        m_malformed = m_malformed || !wellFormedUtf8(p, end);
    }

    const size_t m_maxAttributes;
    State m_state = State::Start;
    // A malformed sequence anywhere: libxml2 reads Latin-1 from there on,
    // where a target the scan took for a name might not start one. Only
    // text and tags are looked at for it: every character of an instruction's
    // target and of a body is read whole, and a body that is not is refused
    // whatever else comes.
    bool m_malformed = false;
    // A sequence the last piece ended inside, and the bytes it takes.
    char m_held[4] = {};
    size_t m_heldLength = 0;
    size_t m_heldNeeds = 0;
    // Open: the bytes after "<" read so far, a prefix of "!--" or "![CDATA[".
    char m_head[8] = {};
    size_t m_headLength = 0;
    // Tag: its "=" outside quoted values, and the quote it is inside.
    size_t m_attributes = 0;
    char m_quote = '\0';
    // Target: the bytes of an instruction's target so far.
    size_t m_targetBytes = 0;
    // Body: the text of a comment, instruction or CDATA section.
    Construct m_construct = Construct::Comment;
    bool m_leadingBlanks = false;  // an instruction's blanks before its text
    size_t m_bodyBytes = 0;
    bool m_bodyInvalid = false;
    char m_tail[2] = {};  // the last bytes read, where a terminator may begin
    size_t m_tailLength = 0;
    bool m_afterDashes = false;  // a comment's "--" read, its next byte decides
};

const char* Scanner::add(const char* p, const char* end)
{
    if (m_heldLength > 0) {
        while (m_heldLength < m_heldNeeds && p < end && isContinuation(static_cast<unsigned char>(*p))) {
            m_held[m_heldLength++] = *p++;
        }
        if (m_heldLength < m_heldNeeds && p == end) {
            return nullptr;
        }
        const size_t held = m_heldLength;
        m_heldLength = 0;
        if (const char* refusal = piece(m_held, m_held + held)) {
            return refusal;
        }
    }
    // A sequence begun within the last three bytes and not finished there
    // waits for the next piece.
    const char* cut = end;
    for (const char* q = end; q > p && end - q < 4;) {
        const auto c = static_cast<unsigned char>(*--q);
        if (!isContinuation(c)) {
            if (c >= 0xC0 && sequenceLength(c) > static_cast<size_t>(end - q)) {
                cut = q;
            }
            break;
        }
    }
    if (const char* refusal = piece(p, cut)) {
        return refusal;
    }
    m_heldLength = static_cast<size_t>(end - cut);
    if (m_heldLength > 0) {
        std::memcpy(m_held, cut, m_heldLength);
        m_heldNeeds = sequenceLength(static_cast<unsigned char>(*cut));
    }
    return nullptr;
}

const char* Scanner::piece(const char* p, const char* end)
{
    if (p == end) {
        return nullptr;
    }
    // Refused as soon as it is seen: libxml2 ends its reading at a NUL in
    // some places and not in others.
    if (std::memchr(p, '\0', static_cast<size_t>(end - p)) != nullptr) {
        return kNul;
    }
    while (p < end) {
        const char* refusal = nullptr;
        switch (m_state) {
        case State::Start:
            while (p < end && isBlank(*p)) {
                ++p;
            }
            if (p < end) {
                if (*p != '<') {
                    return kNoMarkup;
                }
                ++p;
                m_state = State::Open;
                m_headLength = 0;
            }
            break;
        case State::Content: {
            const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            noteMalformed(p, lt != nullptr ? lt : end);
            if (lt == nullptr) {
                p = end;
            } else {
                p = lt + 1;
                m_state = State::Open;
                m_headLength = 0;
            }
            break;
        }
        case State::Open:
            refusal = open(p, end);
            break;
        case State::Tag:
            refusal = tag(p, end);
            break;
        case State::Target:
            refusal = target(p, end);
            break;
        case State::Body:
            refusal = body(p, end);
            break;
        }
        if (refusal != nullptr) {
            return refusal;
        }
    }
    return nullptr;
}

// After "<": "<?" opens an instruction, "<!--" a comment, "<![CDATA[" a
// CDATA section, any other "<!" a declaration; anything else is a tag.
const char* Scanner::open(const char*& p, const char* end)
{
    if (m_headLength == 0) {
        if (*p == '?') {
            ++p;
            m_state = State::Target;
            m_targetBytes = 0;
            return nullptr;
        }
        if (*p != '!') {
            m_state = State::Tag;
            m_attributes = 0;
            m_quote = '\0';
            return nullptr;
        }
    }
    static const char kComment[] = "!--";
    static const char kCdata[] = "![CDATA[";
    while (p < end) {
        m_head[m_headLength++] = *p++;
        const bool comment = m_headLength <= 3 && std::memcmp(m_head, kComment, m_headLength) == 0;
        const bool cdata = std::memcmp(m_head, kCdata, m_headLength) == 0;
        if (comment && m_headLength == 3) {
            enter(Construct::Comment);
            return nullptr;
        }
        if (cdata && m_headLength == 8) {
            enter(Construct::Cdata);
            return nullptr;
        }
        if (!comment && !cdata) {
            return kDeclaration;
        }
    }
    return nullptr;
}

// The "=" of one tag outside its quoted values, up to the ">" that ends it
// or the next "<" (libxml2 ends a value, and the tag, at any "<").
const char* Scanner::tag(const char*& p, const char* end)
{
    for (const char* q = nextInTag(p, end); q < end; q = nextInTag(q + 1, end)) {
        const char c = *q;
        if (c == '<' || (c == '>' && m_quote == '\0')) {
            noteMalformed(p, q);
        }
        if (c == '<') {
            p = q + 1;
            m_state = State::Open;
            m_headLength = 0;
            return nullptr;
        }
        if (m_quote != '\0') {
            if (c == m_quote) {
                m_quote = '\0';
            }
        } else if (c == '"' || c == '\'') {
            m_quote = c;
        } else if (c == '=') {
            if (++m_attributes > m_maxAttributes) {
                return kTooManyAttributes;
            }
        } else {  // '>'
            p = q + 1;
            m_state = State::Content;
            return nullptr;
        }
    }
    noteMalformed(p, end);
    p = end;
    return nullptr;
}

// An instruction's target: the name libxml2 takes after "<?". Without one
// libxml2 reads on right after "<?" as text.
const char* Scanner::target(const char*& p, const char* end)
{
    const auto* q = reinterpret_cast<const unsigned char*>(p);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (q < e) {
        size_t length = 1;
        unsigned value = *q;
        if (value >= 0x80 && utf8Sequence(q, e, length, value) != Sequence::Char) {
            break;
        }
        if (!(m_targetBytes == 0 ? isNameStart(value) : isNameChar(value))) {
            break;
        }
        m_targetBytes += length;
        q += length;
        if (m_targetBytes > kMaxTargetBytes) {
            return kNoTarget;
        }
    }
    p = reinterpret_cast<const char*>(q);
    if (q == e) {
        return nullptr;
    }
    if (m_targetBytes == 0) {
        return kNoTarget;
    }
    enter(Construct::Instruction);
    return nullptr;
}

void Scanner::enter(Construct construct)
{
    m_state = State::Body;
    m_construct = construct;
    // libxml2 counts an instruction's text from after the blanks that
    // follow its target; whatever stands there, it reads on to the first
    // "?>".
    m_leadingBlanks = construct == Construct::Instruction;
    m_bodyBytes = 0;
    m_bodyInvalid = false;
    m_tailLength = 0;
    m_afterDashes = false;
}

// The text of a comment, instruction or CDATA section up to its first
// terminator, every character of it one XML allows, and not so long that
// libxml2 cuts it. In a comment the first "--" must be the one that closes:
// "--" inside a comment is an error at which libxml2's two comment readers
// part ways ("--->" ends one and not the other).
const char* Scanner::body(const char*& p, const char* end)
{
    const char* const terminator =
        m_construct == Construct::Instruction ? "?>" : m_construct == Construct::Comment ? "--" : "]]>";
    const size_t n = std::strlen(terminator);
    if (m_afterDashes) {
        if (*p != '>') {
            return kHoldsDashes;
        }
        return closed(p + 1, p);
    }
    // A terminator begun in the last bytes of the piece before.
    if (m_tailLength > 0) {
        char window[4];
        std::memcpy(window, m_tail, m_tailLength);
        const size_t more = std::min(n - 1, static_cast<size_t>(end - p));
        std::memcpy(window + m_tailLength, p, more);
        for (size_t i = 0; i < m_tailLength && i + n <= m_tailLength + more; ++i) {
            if (std::memcmp(window + i, terminator, n) == 0) {
                m_bodyBytes -= m_tailLength - i;
                return atTerminator(p + (i + n - m_tailLength), p, end);
            }
        }
    }
    const char* from = p;
    if (m_leadingBlanks) {
        while (from < end && isBlank(*from)) {
            ++from;
        }
        m_leadingBlanks = from == end;
    }
    const char* found = find(from, end, terminator);
    const char* stop = found != nullptr ? found : end;
    if (!m_bodyInvalid && !charsValid(from, stop)) {
        m_bodyInvalid = true;
    }
    m_bodyBytes += static_cast<size_t>(stop - from);
    if (found != nullptr) {
        return atTerminator(found + n, p, end);
    }
    keepTail(p, end, n - 1);
    p = end;
    return nullptr;
}

const char* Scanner::atTerminator(const char* after, const char*& p, const char* end)
{
    if (m_construct != Construct::Comment) {
        return closed(after, p);
    }
    if (after == end) {
        m_afterDashes = true;
        p = end;
        return nullptr;
    }
    if (*after != '>') {
        return kHoldsDashes;
    }
    return closed(after + 1, p);
}

const char* Scanner::closed(const char* next, const char*& p)
{
    if (m_bodyInvalid || m_bodyBytes > kMaxConstructBytes) {
        return kNotXmlCharacters;
    }
    m_state = State::Content;
    p = next;
    return nullptr;
}

// The last `keep` bytes read, this piece's after the earlier ones.
void Scanner::keepTail(const char* p, const char* end, size_t keep)
{
    const size_t n = static_cast<size_t>(end - p);
    if (n >= keep) {
        std::memcpy(m_tail, end - keep, keep);
        m_tailLength = keep;
        return;
    }
    char joined[4];
    std::memcpy(joined, m_tail, m_tailLength);
    std::memcpy(joined + m_tailLength, p, n);
    const size_t length = m_tailLength + n;
    const size_t kept = std::min(keep, length);
    std::memcpy(m_tail, joined + length - kept, kept);
    m_tailLength = kept;
}

const char* Scanner::finish()
{
    if (m_heldLength > 0) {
        const size_t held = m_heldLength;
        m_heldLength = 0;
        if (const char* refusal = piece(m_held, m_held + held)) {
            return refusal;
        }
    }
    switch (m_state) {
    case State::Start:
        return kNoMarkup;
    case State::Open:
        if (m_headLength > 0) {
            return kDeclaration;
        }
        break;
    case State::Target:
        return m_targetBytes == 0 ? kNoTarget : kInstructionOpen;
    case State::Body:
        switch (m_construct) {
        case Construct::Instruction:
            return kInstructionOpen;
        case Construct::Comment:
            return m_afterDashes ? kHoldsDashes : kCommentOpen;
        case Construct::Cdata:
            return kCdataOpen;
        }
        break;
    case State::Content:
    case State::Tag:
        break;
    }
    return m_malformed ? kNotInEncoding : nullptr;
}

}  // namespace

const char* Refusal(const char* data, size_t length, size_t maxAttributes, const Pieces& pieces)
{
    Scanner scanner(maxAttributes);
    const char* refusal = ReadLibxml2Text(data, length, pieces, [&scanner](const char* begin, const char* end) {
        return scanner.add(begin, end);
    });
    return refusal != nullptr ? refusal : scanner.finish();
}

const char* Refusal(const char* data, size_t length, size_t maxAttributes)
{
    return Refusal(data, length, maxAttributes, Pieces());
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
