#pragma once
// One libxml2 parse driven through its SAX callbacks, turned into calls on an
// XmlMgr. Lives for one startParser call only.
//
// The parser never substitutes entities, never loads a DTD or an external
// entity and never touches the network: entity declarations are not recorded
// (no handler stores them), so a reference to a declared entity is either a
// well-formedness error or dropped, and the context runs with XML_PARSE_NONET.
#include <string>

#include <libxml/parser.h>

#include "Common/Xml/XmlParser.h"
#include "StatusCode.h"

class XmlMgr;

class PXNSaxParser {
public:
    explicit PXNSaxParser(XmlMgr* pXmlMgr);
    virtual ~PXNSaxParser();
    PXNSaxParser(const PXNSaxParser&) = delete;
    PXNSaxParser& operator=(const PXNSaxParser&) = delete;

    // A file is read as bytes (at most sm_uiMaxFileBytes, a regular file
    // only) and parsed from memory: libxml2's own file loader would inflate
    // a compressed file, which is not XML.
    long startParser(const std::string& input, XmlParserInputType inputType);

    static const size_t sm_uiMaxFileBytes = 10 * 1024 * 1024;
    // Attributes of one start tag in any document the program reads; far
    // above what its own files and a gateway use (a reply has its own, lower
    // bound). libxml2 compares the attributes of a tag pairwise, so this
    // bound keeps the cost of a parse linear in the document's size. A
    // document past it is refused before parsing, and so is one whose count
    // could be fooled: text that is not in the encoding libxml2 reads it in,
    // or a comment, instruction, CDATA section or declaration that the count
    // cannot follow to the byte where libxml2 ends it.
    static const size_t sm_uiMaxAttributesPerElement = 256;

    static void startElementCB(void* ctx, const xmlChar* name, const xmlChar** attrs);
    static void endElementCB(void* ctx, const xmlChar* name);
    static void elementValueCB(void* ctx, const xmlChar* ch, int len);
    static void errorCB(void* ctx, const char* msg, ...) __attribute__((format(printf, 2, 3)));

private:
    XmlMgr* mo_XmlMgr;
};

// Copies the zero-terminated bytes of `in` into `out` unchanged.
void parseAttribute(std::string& out, const xmlChar* in);
