// The markup scan's verdict against libxml2's own reading of the same bytes,
// both ways. Whatever the scan lets through, libxml2 (with the reader's
// options and handler) must take no start tag with more attributes than the
// scan's bound. Two witnesses: the attributes handed to the start callback,
// and the size of libxml2's attribute table, which grows with every start
// tag it reads, also those read after an error, when the callbacks are off.
// And whatever libxml2 reads without an error, within the bound, the scan
// must let through, whatever its encoding; what libxml2's encoder refuses a
// byte of, it must refuse. The scan converts and reads the
// text a piece at a time: read in pieces of other sizes, down to single
// bytes, and from other first bytes for the declaration, every input must
// get the same verdict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "Common/Xml/XmlMarkupScan.h"
#include "FuzzInput.h"

namespace {

struct Reading {
    size_t reportedAttributes = 0;  // the most one start callback got
    int tableSize = 0;              // libxml2's attribute table, in entries
    bool error = false;             // an error reported, or a DOCTYPE
    bool conversionFailed = false;  // its encoder refused a byte
    bool wellFormed = false;        // the parse's result and flag
};

void startElement(void* ctx, const xmlChar* /*name*/, const xmlChar** attrs)
{
    auto* reading = static_cast<Reading*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    size_t n = 0;
    while (attrs != nullptr && attrs[2 * n] != nullptr) {
        ++n;
    }
    reading->reportedAttributes = std::max(reading->reportedAttributes, n);
}

void endElement(void* /*ctx*/, const xmlChar* /*name*/) {}

void characters(void* /*ctx*/, const xmlChar* /*ch*/, int /*len*/) {}

void noteError(void* ctx, const char* /*msg*/, ...)
{
    static_cast<Reading*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->error = true;
}

void stopAtDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    static_cast<Reading*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->error = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void quietGeneric(void* /*ctx*/, const char* /*msg*/, ...) {}

// libxml2's encoders report a byte they refuse through the generic channel.
void noteConversionFailure(void* ctx, const char* /*msg*/, ...)
{
    const xmlError* e = xmlGetLastError();
    if (e != nullptr && ((e->domain == XML_FROM_I18N && e->code == XML_I18N_CONV_FAILED) ||
                         (e->domain == XML_FROM_IO && e->code == XML_IO_ENCODER))) {
        static_cast<Reading*>(ctx)->conversionFailed = true;
    }
}

// The reader's parse: same context, options and handler entries.
Reading readWithLibxml2(const char* data, size_t length)
{
    Reading reading;
    xmlSetGenericErrorFunc(&reading, noteConversionFailure);
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data, static_cast<int>(length));
    if (ctxt == nullptr) {
        xmlSetGenericErrorFunc(nullptr, quietGeneric);
        return reading;
    }
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    ctxt->_private = &reading;
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof(handler));
    handler.startElement = startElement;
    handler.endElement = endElement;
    handler.characters = characters;
    handler.error = noteError;
    handler.internalSubset = stopAtDoctype;
    xmlSAXHandlerPtr own = ctxt->sax;
    ctxt->sax = &handler;
    const int rc = xmlParseDocument(ctxt);
    reading.tableSize = ctxt->maxatts;
    reading.wellFormed = rc == 0 && ctxt->wellFormed != 0;
    ctxt->sax = own;
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    xmlSetGenericErrorFunc(nullptr, quietGeneric);
    return reading;
}

// libxml2's first-mode table starts at 22 entries (ten attributes) and
// doubles whenever a tag needs more: the entries that hold `attributes`.
int tableFor(size_t attributes)
{
    int size = 22;
    while (static_cast<size_t>(size) < 2 * attributes + 2) {
        size *= 2;
    }
    return size;
}

// Whether the text holds a NUL character in the code units its first bytes
// announce to libxml2 (UTF-32, UTF-16, else bytes).
bool holdsNul(const unsigned char* p, size_t n)
{
    auto starts = [&](const char* prefix, size_t len) { return n >= len && std::memcmp(p, prefix, len) == 0; };
    size_t unit = 1;
    if (starts("\0\0\0<", 4) || starts("<\0\0\0", 4) || starts("\0\0<\0", 4) || starts("\0<\0\0", 4) ||
        starts("\0\0\xFE\xFF", 4) || starts("\xFF\xFE\0\0", 4)) {
        unit = 4;
    } else if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2) || starts("<\0?\0", 4) || starts("\0<\0?", 4)) {
        unit = 2;
    }
    for (size_t i = 0; i + unit <= n; i += unit) {
        size_t zeros = 0;
        while (zeros < unit && p[i + zeros] == 0) {
            ++zeros;
        }
        if (zeros == unit) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, quietGeneric);
        return true;
    }();
    (void)init;

    // What the reader hands libxml2: the text from its first non-blank byte.
    size_t start = 0;
    while (start < size && std::strchr(" \t\r\n", data[start]) != nullptr && data[start] != 0) {
        ++start;
    }
    const FuzzInput input(data + start, size - start);
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Bounds at which the table's size tells the count exactly, and the
    // reader's own.
    const size_t bounds[] = {10, 21, 43, 256};
    bool accepted[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        const char* refusal = XmlMarkupScan::Refusal(input.chars(), input.size(), bounds[i]);
        if ((refusal == nullptr) != (XmlMarkupScan::Refusal(text, bounds[i]) == nullptr)) {
            __builtin_trap();
        }
        accepted[i] = refusal == nullptr;
    }
    // Piece ends at places that move with the input's size, so that they
    // fall everywhere in turn; single bytes only for inputs small enough.
    const XmlMarkupScan::Pieces pieces[] = {
        {1 + size % 61, 1 + size % 7},
        {200 + size % 311, 3 + size % 5},
        {1 + size % 4093, size > 65536 ? size_t{3} : size_t{1}},
    };
    const XmlMarkupScan::Pieces& piece = pieces[size % 3];
    for (size_t i = 0; i < 4; ++i) {
        if ((XmlMarkupScan::Refusal(input.chars(), input.size(), bounds[i], piece) == nullptr) != accepted[i]) {
            __builtin_trap();
        }
    }
    if (input.size() == 0) {
        return 0;
    }
    const Reading reading = readWithLibxml2(input.chars(), input.size());
    // A document libxml2 reads without an error can still hold a NUL, where
    // its reading stops in some places and not in others: the scan refuses
    // those on purpose. Inputs this small hold no construct past the
    // length bound, whatever they convert to.
    // A byte the encoder refuses refuses the document, wherever it is.
    const bool readWhole = reading.wellFormed && !reading.error && !reading.conversionFailed &&
                           !holdsNul(data + start, size - start) && input.size() <= XML_MAX_TEXT_LENGTH / 4;
    for (size_t i = 0; i < 4; ++i) {
        const bool within = reading.reportedAttributes <= bounds[i] && reading.tableSize <= tableFor(bounds[i]);
        if (accepted[i] && (!within || reading.conversionFailed)) {
            __builtin_trap();
        }
        if (!accepted[i] && within && readWhole) {
            __builtin_trap();
        }
    }
    return 0;
}
