#include "Common/Xml/XmlMarkupText.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string.h>

#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include "Common/Xml/Libxml2Use.h"

namespace XmlMarkupScan {

const char* const kNoMarkup = "the document does not begin with markup";

namespace {

const char* const kUnreadable = "the document's encoding or XML declaration cannot be read";
const char* const kDeclarationOpen = "the XML declaration is not closed";

// Bytes past the end of libxml2's reading of the declaration that it may
// have looked at: its longest look-ahead is the ten letters of "standalone".
constexpr size_t kLookAhead = 64;

// The document's bytes libxml2 converts when it switches to an encoder, up
// to the first line of text (at most 180), a byte-order mark included.
constexpr size_t kFirstLineBytes = 256;

// The most UTF-8 one unit of an encoding may become (a TSCII byte becomes
// four characters, twelve bytes), with room to spare.
constexpr size_t kLargestCharacter = 64;

bool isAsciiBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
class Prologue {
public:
    Prologue() = default;
    ~Prologue();
    Prologue(const Prologue&) = delete;
    Prologue& operator=(const Prologue&) = delete;

    // Null, or why libxml2 reads nothing of [data, data + prefix) past its
    // start.
    const char* read(const char* data, size_t prefix);

    // Whether libxml2, given all `length` bytes of the document, reads its
    // start just as it read the first `prefix`: it never came near a point
    // where the text it had ended, in the one case and not in the other.
    bool sameAsWhole(const char* data, size_t prefix, size_t length);

    // Hands the text after the declaration to `reader`.
    const char* deliver(const char* data, size_t length, size_t prefix, size_t pieceBytes, const TextReader& reader);

private:
    const char* convertRest(const char* from, const char* to, size_t pieceBytes, const TextReader& reader);

    xmlParserCtxtPtr m_ctxt = nullptr;
    xmlSAXHandler m_handler;
    xmlSAXHandlerPtr m_ownHandler = nullptr;
    // libxml2's read callback before it ever asked for more text.
    xmlInputReadCallback m_untouched = nullptr;
    // An encoder chosen from the first bytes, before the declaration.
    bool m_detected = false;
    bool m_declarationOpen = false;
    // Where the text begins in libxml2's buffer (its reading's end).
    size_t m_index = 0;
    size_t m_delivered = 0;
};

Prologue::~Prologue()
{
    if (m_ctxt != nullptr) {
        m_ctxt->sax = m_ownHandler;
        xmlFreeDoc(m_ctxt->myDoc);
        m_ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(m_ctxt);
    }
}

const char* Prologue::read(const char* data, size_t prefix)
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
    m_untouched = ctxt->input->buf->readcallback;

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
    m_detected = ctxt->input->buf->encoder != nullptr;
    if (*ctxt->input->cur == 0) {
        return ctxt->input->cur < ctxt->input->end ? "the document holds a NUL byte" : kNoMarkup;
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
    if (buf->readcallback == m_untouched) {
        // Only the first line was converted, the same in both.
        return true;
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
        if (refusal == nullptr && buf->error == 0) {
            refusal = convertRest(data + prefix - unconverted, data + length, pieceBytes, reader);
        }
    }
    if (refusal == nullptr && m_delivered == 0 && m_declarationOpen) {
        return kDeclarationOpen;
    }
    return refusal;
}

// libxml2's encoder carries on where libxml2 left it, a piece at a time.
// libxml2's reading ends at the first byte the encoder refuses, and drops a
// sequence the document ends inside.
const char* Prologue::convertRest(const char* from, const char* to, size_t pieceBytes, const TextReader& reader)
{
    xmlCharEncodingHandlerPtr encoder = m_ctxt->input->buf->encoder;
    // A short rest takes buffers of its own size.
    pieceBytes = std::min(pieceBytes, static_cast<size_t>(to - from) + 1);
    xmlBufferPtr raw = xmlBufferCreateSize(pieceBytes + kLargestCharacter);
    xmlBufferPtr utf8 = xmlBufferCreateSize(2 * pieceBytes + kLargestCharacter);
    size_t rawUsed = 0;
    const char* refusal = nullptr;
    if (raw == nullptr || utf8 == nullptr) {
        refusal = kUnreadable;
    }
    bool progress = true;
    while (refusal == nullptr) {
        if (from < to && (static_cast<size_t>(xmlBufferLength(raw)) < pieceBytes || !progress)) {
            const size_t n = std::min(pieceBytes, static_cast<size_t>(to - from));
            if (xmlBufferAdd(raw, reinterpret_cast<const xmlChar*>(from), static_cast<int>(n)) != 0) {
                refusal = kUnreadable;
                break;
            }
            from += n;
            rawUsed = std::max(rawUsed, static_cast<size_t>(xmlBufferLength(raw)));
        }
        const int before = xmlBufferLength(raw);
        if (before == 0) {
            break;
        }
        const int written = xmlCharEncInFunc(encoder, utf8, raw);
        if (written > 0) {
            const char* text = reinterpret_cast<const char*>(xmlBufferContent(utf8));
            m_delivered += static_cast<size_t>(written);
            refusal = reader(text, text + xmlBufferLength(utf8));
            explicit_bzero(utf8->content, utf8->use);
            xmlBufferEmpty(utf8);
        }
        progress = written > 0 || xmlBufferLength(raw) < before;
        if (written < 0 || (!progress && from == to)) {
            break;
        }
    }
    // The text was wiped piece by piece; the document's own bytes moved
    // within the first `rawUsed`.
    wipeAndFree(raw, rawUsed);
    wipeAndFree(utf8, 0);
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
    Libxml2Use::QuietGenericErrors quiet;
    size_t prefix = std::min(length, std::max<size_t>(pieces.prefixBytes, 1));
    for (;;) {
        Prologue prologue;
        const char* refusal = prologue.read(data, prefix);
        if (!prologue.sameAsWhole(data, prefix, length)) {
            prefix = prefix > length / 4 ? length : prefix * 4;
            continue;
        }
        if (refusal != nullptr) {
            return refusal;
        }
        return prologue.deliver(data, length, prefix, pieceBytes, reader);
    }
}

}  // namespace XmlMarkupScan
