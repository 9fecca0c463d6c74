// The markup scan's verdict against libxml2's own reading of the same bytes.
// Whatever the scan lets through, libxml2 (with the reader's options and
// handler) must take no start tag with more attributes than the scan's
// bound. Two witnesses: the attributes handed to the start callback, and
// the size of libxml2's attribute table, which grows with every start tag it
// reads, also those read after an error, when the callbacks are off.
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

void quiet(void* /*ctx*/, const char* /*msg*/, ...) {}

void stopAtDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// The reader's parse: same context, options and handler entries.
Reading readWithLibxml2(const char* data, size_t length)
{
    Reading reading;
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data, static_cast<int>(length));
    if (ctxt == nullptr) {
        return reading;
    }
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    ctxt->_private = &reading;
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof(handler));
    handler.startElement = startElement;
    handler.endElement = endElement;
    handler.characters = characters;
    handler.error = quiet;
    handler.internalSubset = stopAtDoctype;
    xmlSAXHandlerPtr own = ctxt->sax;
    ctxt->sax = &handler;
    xmlParseDocument(ctxt);
    reading.tableSize = ctxt->maxatts;
    ctxt->sax = own;
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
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

void quietGeneric(void* /*ctx*/, const char* /*msg*/, ...) {}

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
    bool anyAccepted = false;
    bool accepted[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        const char* refusal = XmlMarkupScan::Refusal(input.chars(), input.size(), bounds[i]);
        if ((refusal == nullptr) != (XmlMarkupScan::Refusal(text, bounds[i]) == nullptr)) {
            __builtin_trap();
        }
        accepted[i] = refusal == nullptr;
        anyAccepted = anyAccepted || accepted[i];
    }
    if (!anyAccepted || input.size() == 0) {
        return 0;
    }
    const Reading reading = readWithLibxml2(input.chars(), input.size());
    for (size_t i = 0; i < 4; ++i) {
        if (accepted[i] && (reading.reportedAttributes > bounds[i] || reading.tableSize > tableFor(bounds[i]))) {
            __builtin_trap();
        }
    }
    return 0;
}
