#include "Common/Xml/PXNSaxParser.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Base/FileUtility.h"
#include "Common/Base/SecureString.h"
#include "Common/Xml/Libxml2Use.h"
#include "Common/Xml/XmlMarkupScan.h"
#include "Common/Xml/XmlMgr.h"
#include "errors/GLOBALErrors.h"

namespace {

// Only the network ban is asked for explicitly; entity substitution, DTD
// loading and DTD attribute defaults stay off because their options are not
// given (xmlCtxtUseOptions also clears them if a global default set them).
constexpr int kParseOptions = XML_PARSE_NONET;

void wipe(std::string& s) { SecureString<std::string>::Reset(s); }

// What one parse keeps beside libxml2's context.
struct ParseState {
    XmlMgr* mgr = nullptr;
    bool bDoctypeSeen = false;
    // Element and attribute names handed to the receiver: one buffer each for
    // the whole parse instead of a string made per element.
    std::string name;
    std::string attrName;
    // Attribute values and text pieces, one buffer each for the whole parse
    // (a string made per piece would cost an allocation for most of them).
    // Each use is wiped as soon as the receiver has it, so the unused part
    // of a buffer always holds zeros; what is left is wiped at the end.
    std::string value;
    std::string text;
};

// Zeroes the bytes in use and empties the string, keeping its storage.
void wipeUsed(std::string& s)
{
    if (!s.empty()) {
        explicit_bzero(&s[0], s.size());
        s.clear();
    }
}

ParseState* stateOf(void* ctx)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = ctxt != nullptr ? static_cast<ParseState*>(ctxt->_private) : nullptr;
    if (state == nullptr || state->mgr == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "No XML Manager provided.");
        return nullptr;
    }
    return state;
}

// The system's documents never carry a DOCTYPE; one that does could declare
// entities that grow a small document into gigabytes of text. The parse
// stops at the declaration, before any element reaches the receiver.
void refuseDoctype(void* ctx, const xmlChar* /*name*/, const xmlChar* /*externalID*/, const xmlChar* /*systemID*/)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == nullptr) {
        return;
    }
    if (auto* state = static_cast<ParseState*>(ctxt->_private)) {
        state->bDoctypeSeen = true;
    }
    xmlStopParser(ctxt);
}

// Without entity substitution (which must stay off: it would also load
// external entities), libxml2 hands an attribute value's "&amp;" and "&#38;"
// on as the text "&#38;" for a tree builder to re-parse. That is the only way
// a '&' reaches an attribute value here, so turning each "&#38;" back into
// '&' restores the value the document meant.
void decodeAmpersands(std::string& value)
{
    static const char kRef[] = "&#38;";
    const size_t refLen = sizeof(kRef) - 1;
    size_t out = value.find(kRef);
    if (out == std::string::npos) {
        return;
    }
    size_t in = out;
    while (in < value.size()) {
        if (value.compare(in, refLen, kRef) == 0) {
            value[out++] = '&';
            in += refLen;
        } else {
            value[out++] = value[in++];
        }
    }
    // The bytes past the shorter value are wiped here: the caller wipes
    // only what is in use.
    explicit_bzero(&value[out], value.size() - out);
    value.resize(out);
}

}  // namespace

void parseAttribute(std::string& out, const xmlChar* in)
{
    out.clear();
    if (in == nullptr) {
        return;
    }
    const char* text = reinterpret_cast<const char*>(in);
    const size_t len = std::strlen(text);
    out.reserve(len);
    out.append(text, len);
}

PXNSaxParser::PXNSaxParser(XmlMgr* pXmlMgr) : mo_XmlMgr(pXmlMgr) {}

PXNSaxParser::~PXNSaxParser() = default;

long PXNSaxParser::startParser(const std::string& input, XmlParserInputType inputType)
{
    if (mo_XmlMgr != nullptr) {
        mo_XmlMgr->startDocument();
    }
    if (input.empty()) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    Libxml2Use::Init();
    Libxml2Use::QuietGenericErrors quiet;

    xmlParserCtxtPtr ctxt = nullptr;
    // A file's text, wiped once the parse is over. A text given by the caller
    // is handed to libxml2 where it stands: a copy of our own would add the
    // document's size again to every parse of a gateway reply.
    std::string fileText;
    const std::string* pText = &input;
    if (inputType == XML_INPUT_FILE) {
        STATUSCODE readStatus = 0;
        fileText = FileUtility(input).readString(readStatus, sm_uiMaxFileBytes);
        if (readStatus != 0) {
            CAPPLOG_RC(DBG_Error, "FileUtility::readString", readStatus,
                       "%s is no readable regular file of at most %zu bytes", input.c_str(), sm_uiMaxFileBytes);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (fileText.find_first_not_of(" \n\r\t") == std::string::npos) {
            CAPPLOG_RC(DBG_Error, "PXNSaxParser::startParser", GLOBAL_ERROR_UNEXPECTED, "%s holds no XML document",
                       input.c_str());
            wipe(fileText);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        pText = &fileText;
        inputType = XML_INPUT_TEXT;
    }
    if (inputType == XML_INPUT_TEXT) {
        const std::string& source = *pText;
        // A declaration that follows blank lines must still parse.
        const size_t start = source.find_first_not_of(" \n\r\t");
        if (start == std::string::npos) {
            wipe(fileText);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        // What libxml2 cannot bound in linear time is refused before it
        // sees the document.
        const size_t parserBound = sm_uiMaxAttributesPerElement;
        const size_t maxAttributes =
            mo_XmlMgr != nullptr ? std::min(parserBound, mo_XmlMgr->maxAttributesPerElement()) : parserBound;
        if (const char* refusal = XmlMarkupScan::Refusal(source, maxAttributes)) {
            wipe(fileText);
            if (mo_XmlMgr != nullptr) {
                mo_XmlMgr->documentRefused(refusal);
            }
            CAPPLOG_RC(DBG_Error, "PXNSaxParser::startParser", GLOBAL_ERROR_UNEXPECTED, "XML document refused: %s",
                       refusal);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (source.size() - start > static_cast<size_t>(INT_MAX)) {
            wipe(fileText);
            CAPPLOG_ERROR_RC("xmlCreateMemoryParserCtxt", GLOBAL_ERROR_BAD_PARAMETER);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        ctxt = xmlCreateMemoryParserCtxt(source.data() + start, static_cast<int>(source.size() - start));
        if (ctxt == nullptr) {
            wipe(fileText);
            CAPPLOG_ERROR_RC("xmlCreateMemoryParserCtxt", GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        xmlCtxtUseOptions(ctxt, kParseOptions);
    } else {
        return GLOBAL_ERROR_UNEXPECTED;
    }

    ParseState state;
    state.mgr = mo_XmlMgr;
    ctxt->_private = &state;

    // Zero record: libxml2 runs its plain (non-namespace) SAX mode and calls
    // nothing but these; a DOCTYPE ends the parse.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof(handler));
    handler.startElement = startElementCB;
    handler.endElement = endElementCB;
    handler.characters = elementValueCB;
    handler.error = errorCB;
    handler.internalSubset = refuseDoctype;

    xmlSAXHandlerPtr ownHandler = ctxt->sax;
    ctxt->sax = &handler;
    long status = 0;
    const int rc = xmlParseDocument(ctxt);
    if (state.bDoctypeSeen) {
        CAPPLOG_RC(DBG_Error, "xmlParseDocument", GLOBAL_ERROR_UNEXPECTED, "XML document with a DOCTYPE refused");
        status = GLOBAL_ERROR_UNEXPECTED;
    } else if (rc != 0) {
        CAPPLOG_ERROR_RC("xmlParseDocument", rc);
        status = GLOBAL_ERROR_UNEXPECTED;
    }
    ctxt->sax = ownHandler;
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    wipe(fileText);
    wipe(state.value);
    wipe(state.text);
    return status;
}

void PXNSaxParser::startElementCB(void* ctx, const xmlChar* name, const xmlChar** attrs)
{
    ParseState* state = stateOf(ctx);
    if (state == nullptr) {
        return;
    }
    parseAttribute(state->name, name);
    state->mgr->addElement(state->name);
    if (attrs == nullptr) {
        return;
    }
    for (size_t i = 0; attrs[i] != nullptr; i += 2) {
        parseAttribute(state->attrName, attrs[i]);
        parseAttribute(state->value, attrs[i + 1]);
        decodeAmpersands(state->value);
        state->mgr->addAttribute(state->attrName, state->value);
        wipeUsed(state->value);
    }
}

void PXNSaxParser::endElementCB(void* ctx, const xmlChar* name)
{
    ParseState* state = stateOf(ctx);
    if (state == nullptr) {
        return;
    }
    parseAttribute(state->name, name);
    state->mgr->endElement(state->name);
}

void PXNSaxParser::elementValueCB(void* ctx, const xmlChar* ch, int len)
{
    ParseState* state = stateOf(ctx);
    if (state == nullptr || ch == nullptr || len <= 0) {
        return;
    }
    state->text.assign(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
    state->mgr->setElementValue(state->text);
    wipeUsed(state->text);
}

void PXNSaxParser::errorCB(void* /*ctx*/, const char* msg, ...)
{
    // The format comes from libxml2 itself (typically "%s" with the message),
    // so it is filled in here; logging it unfilled would say nothing.
    char text[1024];
    text[0] = '\0';
    if (msg != nullptr) {
        va_list args;
        va_start(args, msg);
        std::vsnprintf(text, sizeof(text), msg, args);
        va_end(args);
    }
    size_t len = std::strlen(text);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) {
        text[--len] = '\0';
    }
    CAPPLOG_DEBUG(DBG_Error, "xml errorCB: %s", text);
}
