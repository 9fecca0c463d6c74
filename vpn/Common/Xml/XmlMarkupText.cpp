#include "Common/Xml/XmlMarkupText.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string.h>

#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#ifdef LIBXML_ICU_ENABLED
#include <unicode/ucnv.h>
#endif

#include "Common/Xml/Libxml2Use.h"

namespace XmlMarkupScan {

const char* const kNoMarkup = "the document does not begin with markup";

namespace {

const char* const kUnreadable = "the document's encoding or XML declaration cannot be read";
const char* const kDeclarationOpen = "the XML declaration is not closed";
const char* const kNotConverted = "the document's text cannot be converted from its encoding";

// Bytes past the end of libxml2's reading of the declaration that it may
// have looked at: its longest look-ahead is the ten letters of "standalone".
constexpr size_t kLookAhead = 64;

// The document's bytes libxml2 converts when it switches to an encoder, up
// to the first line of text (at most 180), a byte-order mark included.
constexpr size_t kFirstLineBytes = 256;

// The most UTF-8 one unit of an encoding may become (a TSCII byte becomes
// four characters, twelve bytes), with room to spare.
constexpr size_t kLargestCharacter = 64;

// The bytes libxml2's encoder converts at one call of xmlCharEncFirstLine,
// the one call that leaves a character cut at the end of its input to the
// next call (xmlCharEncInFunc ends the input there for an ICU converter).
constexpr size_t kStepBytes = 180;

// An ICU converter turns the document into UTF-16 in rounds of this many
// units before writing UTF-8. At the end of libxml2's last conversion, a
// document that ends inside a character loses the units of the round then
// under way.
constexpr size_t kIcuRoundUnits = 1024;
// Text kept back from the reader until the end for that: at least a round's
// units, at three bytes the unit.
constexpr size_t kIcuHeldBack = 3 * kIcuRoundUnits + 8;

bool isAsciiBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isIcu(xmlCharEncodingHandlerPtr encoder)
{
#ifdef LIBXML_ICU_ENABLED
    return encoder != nullptr && encoder->input == nullptr &&
#ifdef LIBXML_ICONV_ENABLED
           encoder->iconv_in == nullptr &&
#endif
           encoder->uconv_in != nullptr;
#else
    (void)encoder;
    return false;
#endif
}

// The UTF-16 units of UTF-8 text: one per character, two for one past U+FFFF.
size_t utf16Units(const char* from, const char* to)
{
    size_t units = 0;
    for (const char* p = from; p < to; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        units += (c & 0xC0) != 0x80 ? 1 : 0;
        units += c >= 0xF0 ? 1 : 0;
    }
    return units;
}

// Notes a failed conversion that libxml2 reports through the thread's
// generic error channel, and keeps that channel quiet (as
// Libxml2Use::QuietGenericErrors does) while this lives.
class ConversionFailures {
public:
    ConversionFailures() : m_func(xmlGenericError), m_ctx(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(this, note);
    }
    ~ConversionFailures() { xmlSetGenericErrorFunc(m_ctx, m_func); }
    ConversionFailures(const ConversionFailures&) = delete;
    ConversionFailures& operator=(const ConversionFailures&) = delete;

    bool seen() const { return m_seen; }
    void forget() { m_seen = false; }

private:
    static void note(void* ctx, const char* /*msg*/, ...)
    {
        const xmlError* error = xmlGetLastError();
        if (error != nullptr && ((error->domain == XML_FROM_I18N && error->code == XML_I18N_CONV_FAILED) ||
                                 (error->domain == XML_FROM_IO && error->code == XML_IO_ENCODER))) {
            static_cast<ConversionFailures*>(ctx)->m_seen = true;
        }
    }

    xmlGenericErrorFunc m_func;
    void* m_ctx;
    bool m_seen = false;
};

// A buffer of ours that held up to `used` bytes of the document's text is
// wiped before it goes.
void wipeAndFree(xmlBufferPtr buffer, size_t used)
{
    if (buffer != nullptr) {
        if (buffer->content != nullptr && buffer->alloc != XML_BUFFER_ALLOC_IO) {
            explicit_bzero(buffer->content, std::min<size_t>(used, buffer->size));
        }
        xmlBufferFree(buffer);
    }
}

// libxml2's reading of the start of the document's first `prefix` bytes,
// with its own calls on its own parser context, as its document parse
// begins: the encoding found from the first four bytes (a byte-order mark,
// or UTF-16 and UTF-32 spelling "<?"), the XML declaration and the encoding
// it names. From there on the encoding stays.
//
// Once libxml2 has an encoder it converts a first line, then, when its
// reading nears the end of that line, all the rest of what it was given as
// the document's end: at the end of a prefix that is not the document's
// end an ICU converter takes a character cut there as cut for good. So
// libxml2 reads a prefix only as far as a reading of the whole would, and
// the reading is marked when it went past the first line.
class Prologue {
public:
    Prologue() = default;
    ~Prologue();
    Prologue(const Prologue&) = delete;
    Prologue& operator=(const Prologue&) = delete;

    // Null, or why libxml2 reads nothing of [data, data + prefix) past its
    // start. `eager`: libxml2 grows its text as its document parse does,
    // ahead of its reading (else only where its reading comes to its end).
    const char* read(const char* data, size_t prefix, bool eager);

    // The text was grown past an encoder's first line: where libxml2 grows
    // its text only at need, its reading of a declaration that runs on to
    // that line's end may differ from its reading of the whole (it looks
    // for the declaration's '>' only in the text it has).
    bool convertedRest() const { return m_convertedRest; }
    bool throughIcu() const
    {
        return m_ctxt != nullptr && m_ctxt->input != nullptr && m_ctxt->input->buf != nullptr &&
               isIcu(m_ctxt->input->buf->encoder);
    }

    // Whether libxml2, given all `length` bytes of the document, reads its
    // start just as it read the first `prefix`: it never came near a point
    // where the text it had ended, in the one case and not in the other.
    bool sameAsWhole(const char* data, size_t prefix, size_t length);

    // Hands the text after the declaration to `reader`.
    const char* deliver(const char* data, size_t length, size_t prefix, size_t pieceBytes, const TextReader& reader);

private:
    const char* convertRest(const char* from, const char* to, size_t pieceBytes, const TextReader& reader);

    // libxml2's read callback on the prefix, which holds all of it already:
    // libxml2 asks it for more each time it grows its text, and converts
    // the rest once it has an encoder.
    static int noteGrowth(void* context, char* /*buffer*/, int /*len*/);
    void watchGrowth();

    xmlParserCtxtPtr m_ctxt = nullptr;
    xmlSAXHandler m_handler;
    xmlSAXHandlerPtr m_ownHandler = nullptr;
    // libxml2 grew its text past the first line of an encoder.
    bool m_convertedRest = false;
    // An encoder chosen from the first bytes, before the declaration.
    bool m_detected = false;
    bool m_declarationOpen = false;
    // Where the text begins in libxml2's buffer (its reading's end).
    size_t m_index = 0;
    size_t m_delivered = 0;
};

int Prologue::noteGrowth(void* context, char* /*buffer*/, int /*len*/)
{
    auto* self = static_cast<Prologue*>(context);
    if (self->m_ctxt->input->buf->encoder != nullptr) {
        self->m_convertedRest = true;
    }
    return 0;
}

// libxml2 puts its own end-of-input callback in place after the first call;
// before an encoder is chosen a call changes nothing, and libxml2's reading
// never goes past the NUL or end of text that made it.
void Prologue::watchGrowth()
{
    m_ctxt->input->buf->readcallback = noteGrowth;
    m_ctxt->input->buf->context = this;
}

Prologue::~Prologue()
{
    if (m_ctxt != nullptr) {
        m_ctxt->sax = m_ownHandler;
        xmlFreeDoc(m_ctxt->myDoc);
        m_ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(m_ctxt);
    }
}

const char* Prologue::read(const char* data, size_t prefix, bool eager)
{
    m_ctxt = xmlCreateMemoryParserCtxt(data, static_cast<int>(prefix));
    if (m_ctxt == nullptr) {
        return kUnreadable;
    }
    xmlParserCtxtPtr ctxt = m_ctxt;
    // The reader's options, and a handler that only hears the errors.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    std::memset(&m_handler, 0, sizeof(m_handler));
    m_handler.error = Libxml2Use::quietGenericError;
    m_ownHandler = ctxt->sax;
    ctxt->sax = &m_handler;
    if (ctxt->input == nullptr || ctxt->input->buf == nullptr) {
        return kUnreadable;
    }
    // Short of that, libxml2 grows its text only where its reading reaches
    // the end of what it has (or a NUL), never ahead of it.
    ctxt->progressive = eager ? 0 : 1;
    watchGrowth();

    // libxml2's GROW at the start of its document parse.
    auto grow = [ctxt] {
        xmlParserInputPtr in = ctxt->input;
        if (in->end - in->cur < INPUT_CHUNK) {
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
    watchGrowth();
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
    m_detected = ctxt->input->buf->encoder != nullptr;
    if (*ctxt->input->cur == 0) {
        return ctxt->input->cur < ctxt->input->end ? "the document holds a NUL byte" : kNoMarkup;
    }
    watchGrowth();
    if (ctxt->input->end - ctxt->input->cur < 35) {
        grow();
    }
    watchGrowth();
    const xmlChar* cur = ctxt->input->cur;
    if (cur[0] == '<' && cur[1] == '?' && cur[2] == 'x' && cur[3] == 'm' && cur[4] == 'l' && isAsciiBlank(cur[5])) {
        xmlParseXMLDecl(ctxt);
        if (ctxt->errNo == XML_ERR_UNSUPPORTED_ENCODING || ctxt->instate == XML_PARSER_EOF ||
            ctxt->input->buf == nullptr) {
            return kUnreadable;
        }
    }
    // Defence only: a malformed sequence read inside the declaration would
    // make libxml2 read the rest as Latin-1, whatever the declaration says.
    // libxml2 reads the declaration's names, numbers and quotes byte by
    // byte and steps with its UTF-8 reader only over ASCII (a '>' or the
    // end of its text), and a declared encoding sets UTF-8 again, so no
    // document reaches this; the scan reads UTF-8 and cannot follow Latin-1.
    if (ctxt->charset != XML_CHAR_ENCODING_UTF8) {
        return "the document is not in the encoding it declares";
    }
    m_declarationOpen = ctxt->errNo == XML_ERR_XMLDECL_NOT_FINISHED;
    return nullptr;
}

bool Prologue::sameAsWhole(const char* data, size_t prefix, size_t length)
{
    if (m_ctxt == nullptr || m_ctxt->input == nullptr || m_ctxt->input->buf == nullptr ||
        m_ctxt->input->cur == nullptr || m_ctxt->input->base == nullptr || m_ctxt->input->end == nullptr) {
        return prefix >= length;
    }
    xmlParserInputPtr in = m_ctxt->input;
    xmlParserInputBufferPtr buf = in->buf;
    m_index = static_cast<size_t>(in->cur - in->base);
    if (prefix >= length) {
        return true;
    }
    const size_t reading = in->consumed + m_index;
    if (buf->encoder == nullptr) {
        // The prefix lies whole in libxml2's buffer: only its end differs
        // from the document's.
        return reading + kLookAhead <= prefix;
    }
    // libxml2 converts the first line when it switches encoder, and the
    // rest of what it has at its first need of more: all of it, or as much
    // as fits in twice its size (an encoding whose text grows more than
    // twofold in UTF-8 is cut there). The prefix's text can end or be cut
    // where the document's is not; so far as libxml2's reading came nowhere
    // near such a point, it read the same. The switch comes at the start
    // when the first bytes chose the encoding, else inside the declaration,
    // before its first '>' (or a NUL, where libxml2's reading stops).
    size_t firstConversion = kFirstLineBytes;
    if (!m_detected) {
        const char* gt = static_cast<const char*>(std::memchr(data, '>', prefix));
        const char* nul = static_cast<const char*>(std::memchr(data, '\0', prefix));
        const char* stop = std::min(gt != nullptr ? gt : data + prefix, nul != nullptr ? nul : data + prefix);
        firstConversion += static_cast<size_t>(stop - data);
    }
    if (firstConversion >= prefix) {
        return false;
    }
    if (!m_convertedRest) {
        // Only the first line was converted, the same in both, and the
        // reading never came to its end: wherever libxml2's reading of the
        // declaration looks past the end of its text and finds no match, it
        // goes on to that end and asks for more. An ICU converter must also
        // have left bytes of the prefix: its first line was cut by its size,
        // as the document's is, and the rest is converted from there.
        return !isIcu(buf->encoder) || (buf->raw != nullptr && xmlBufUse(buf->raw) > 0);
    }
    if (isIcu(buf->encoder)) {
        // libxml2 converted the rest of the prefix as the document's end.
        return false;
    }
    if (reading + kLookAhead + kLargestCharacter > 2 * (prefix - firstConversion)) {
        return false;
    }
    if (in->end - in->cur >= static_cast<ptrdiff_t>(kLookAhead)) {
        return true;
    }
    // Near the end of its text: the same only where the text ends there for
    // good, at a byte the encoder refuses.
    return xmlParserInputBufferGrow(buf, INPUT_CHUNK) < 0 && buf->error == XML_IO_ENCODER;
}

const char* Prologue::deliver(const char* data, size_t length, size_t prefix, size_t pieceBytes,
                              const TextReader& reader)
{
    xmlParserInputPtr in = m_ctxt->input;
    xmlParserInputBufferPtr buf = in->buf;
    auto hand = [&](const char* from, const char* to) -> const char* {
        while (from < to) {
            const size_t n = std::min(pieceBytes, static_cast<size_t>(to - from));
            m_delivered += n;
            if (const char* refusal = reader(from, from + n)) {
                return refusal;
            }
            from += n;
        }
        return nullptr;
    };
    const char* refusal = nullptr;
    if (buf->encoder == nullptr) {
        // Read as they are: the text is the caller's bytes.
        const size_t consumed = in->consumed + static_cast<size_t>(in->cur - in->base);
        if (consumed > prefix) {
            return kUnreadable;
        }
        refusal = hand(data + consumed, data + length);
    } else {
        // What libxml2 converted so far, then the rest of the document
        // through its encoder, from the bytes it has not converted yet.
        const char* content = reinterpret_cast<const char*>(xmlBufContent(buf->buffer));
        const char* contentEnd = reinterpret_cast<const char*>(xmlBufEnd(buf->buffer));
        const size_t unconverted = buf->raw != nullptr ? xmlBufUse(buf->raw) : 0;
        if (content == nullptr || contentEnd == nullptr || static_cast<size_t>(contentEnd - content) < m_index ||
            unconverted > prefix) {
            return kUnreadable;
        }
        refusal = hand(content + m_index, contentEnd);
        if (refusal == nullptr && buf->error != 0) {
            refusal = kNotConverted;
        }
        if (refusal == nullptr) {
            refusal = convertRest(data + prefix - unconverted, data + length, pieceBytes, reader);
        }
    }
    if (refusal == nullptr && m_delivered == 0 && m_declarationOpen) {
        return kDeclarationOpen;
    }
    return refusal;
}

// libxml2's encoder carries on where libxml2 left it, a step at a time, each
// step leaving a character cut at its end to the next: the text is the one
// libxml2 makes of the whole rest at once. A byte the encoder refuses
// refuses the document: libxml2 reads no further there (through iconv) or
// drops it and reads on (through ICU), and either way the document is not
// in its encoding. Bytes the document ends inside are dropped, as libxml2
// drops them; an ICU converter also drops the text of its last round then.
const char* Prologue::convertRest(const char* from, const char* to, size_t pieceBytes, const TextReader& reader)
{
    xmlCharEncodingHandlerPtr encoder = m_ctxt->input->buf->encoder;
    const bool icu = isIcu(encoder);
    const size_t heldBack = icu ? kIcuHeldBack : 0;
    // The units of UTF-16 the ICU converter made from the rest so far, less
    // those libxml2's first line left in its pivot.
    size_t icuUnits = 0;
    size_t icuLeftOver = 0;
#ifdef LIBXML_ICU_ENABLED
    if (icu) {
        const uconv_t* cd = encoder->uconv_in;
        icuLeftOver = static_cast<size_t>(cd->pivot_target - cd->pivot_source);
    }
#endif
    xmlBufferPtr raw = xmlBufferCreateSize(2 * kStepBytes + kLargestCharacter);
    xmlBufferPtr utf8 = xmlBufferCreateSize(pieceBytes + heldBack + kStepBytes * kLargestCharacter);
    size_t rawUsed = 0;
    size_t textUsed = 0;
    const char* refusal = nullptr;
    if (raw == nullptr || utf8 == nullptr) {
        refusal = kUnreadable;
    }
    // Hands on the text but the last `keep` bytes (moved back to a
    // character's start), and wipes what it handed on.
    auto handOn = [&](size_t keep) -> const char* {
        const size_t have = static_cast<size_t>(xmlBufferLength(utf8));
        if (have <= keep) {
            return nullptr;
        }
        const char* text = reinterpret_cast<const char*>(xmlBufferContent(utf8));
        size_t n = have - keep;
        while (keep > 0 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
        m_delivered += n;
        const char* why = reader(text, text + n);
        explicit_bzero(utf8->content, n);
        xmlBufferShrink(utf8, static_cast<unsigned int>(n));
        return why;
    };
    bool first = true;
    while (refusal == nullptr) {
        // The first step takes no bytes: an ICU converter writes out what
        // libxml2's first line left in its pivot before it converts more,
        // and a refusal in the same step would not be told.
        if (!first && from < to && static_cast<size_t>(xmlBufferLength(raw)) < kStepBytes) {
            const size_t n = std::min(kStepBytes, static_cast<size_t>(to - from));
            if (xmlBufferAdd(raw, reinterpret_cast<const xmlChar*>(from), static_cast<int>(n)) != 0) {
                refusal = kUnreadable;
                break;
            }
            from += n;
            rawUsed = std::max(rawUsed, static_cast<size_t>(xmlBufferLength(raw)));
        }
        const int before = xmlBufferLength(raw);
        const int textBefore = xmlBufferLength(utf8);
        const int written = xmlCharEncFirstLine(encoder, utf8, raw);
        if (written < 0) {
            refusal = kNotConverted;
            break;
        }
        textUsed = std::max(textUsed, static_cast<size_t>(xmlBufferLength(utf8)));
        if (icu) {
            const char* text = reinterpret_cast<const char*>(xmlBufferContent(utf8));
            icuUnits += utf16Units(text + textBefore, text + xmlBufferLength(utf8));
        }
        const bool progress = written > 0 || xmlBufferLength(raw) < before;
        if (first) {
            first = false;
            continue;
        }
        if (!progress && from == to) {
            // Only the bytes of a character the document ends inside.
            break;
        }
        if (!progress && xmlBufferLength(raw) >= static_cast<int>(kStepBytes)) {
            // A step's bytes that make no character: the encoder is stuck.
            refusal = kNotConverted;
            break;
        }
        if (static_cast<size_t>(xmlBufferLength(utf8)) >= pieceBytes + heldBack) {
            refusal = handOn(heldBack);
        }
    }
#ifdef LIBXML_ICU_ENABLED
    if (refusal == nullptr && icu) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t pending = ucnv_toUCountPending(encoder->uconv_in->uconv, &status);
        if (U_FAILURE(status)) {
            refusal = kUnreadable;
        } else if (pending > 0) {
            // libxml2's last conversion ends inside a character: the text
            // of its last round stays in the pivot.
            size_t lost = (icuUnits - icuLeftOver) % kIcuRoundUnits;
            const char* text = reinterpret_cast<const char*>(xmlBufferContent(utf8));
            size_t end = static_cast<size_t>(xmlBufferLength(utf8));
            while (lost > 0 && end > 0) {
                size_t start = end - 1;
                while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
                    --start;
                }
                const size_t units = utf16Units(text + start, text + end);
                lost -= std::min(lost, units);
                end = start;
            }
            explicit_bzero(utf8->content + end, static_cast<size_t>(xmlBufferLength(utf8)) - end);
            utf8->use = static_cast<unsigned int>(end);
            utf8->content[end] = 0;
        }
    }
#endif
    if (refusal == nullptr) {
        refusal = handOn(0);
    }
    // The text was wiped as it was handed on; the document's own bytes moved
    // within the first `rawUsed`, its text within the first `textUsed`.
    wipeAndFree(raw, rawUsed);
    wipeAndFree(utf8, textUsed);
    return refusal;
}

}  // namespace

const char* ReadLibxml2Text(const char* data, size_t length, const Pieces& pieces, const TextReader& reader)
{
    if (length == 0) {
        return kNoMarkup;
    }
    if (length > static_cast<size_t>(INT_MAX)) {
        return kUnreadable;
    }
    const size_t pieceBytes = std::min<size_t>(std::max<size_t>(pieces.pieceBytes, 1), 1 << 24);
    Libxml2Use::Init();
    ConversionFailures failures;
    size_t prefix = std::min(length, std::max<size_t>(pieces.prefixBytes, 1));
    // First read at need: once libxml2 grew its text past an encoder's
    // first line, read again as libxml2's document parse reads, which an
    // encoder other than ICU's carries on from the prefix's end; an ICU
    // converter needs the whole document then.
    bool eager = false;
    for (;;) {
        failures.forget();
        Prologue prologue;
        const bool whole = prefix >= length;
        const char* refusal = prologue.read(data, prefix, eager || whole);
        if (!eager && !whole && prologue.convertedRest() && !prologue.throughIcu()) {
            eager = true;
            continue;
        }
        if (!prologue.sameAsWhole(data, prefix, length)) {
            prefix = prefix > length / 4 ? length : prefix * 4;
            eager = false;
            continue;
        }
        if (refusal != nullptr) {
            return refusal;
        }
        if (failures.seen()) {
            return kNotConverted;
        }
        return prologue.deliver(data, length, prefix, pieceBytes, reader);
    }
}

}  // namespace XmlMarkupScan
