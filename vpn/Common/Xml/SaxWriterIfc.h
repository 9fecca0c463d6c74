/*
 * Callers send a document piece by piece in order, startDocument first and endDocument last, then
 * take the text from getDocument or store it with writeDocument.
 */
#pragma once
// Streaming writer of one XML document.
#include <string>

#include "Common/Xml/XmlTypes.h"

class SaxWriterIfc {
public:
    virtual ~SaxWriterIfc() = default;
    virtual long startDocument(TStrPairList* rootAttr) = 0;
    virtual long startElement(const std::string& element, TStrPairList* attributes) = 0;
    virtual long characters(const std::string& value) = 0;
    virtual long endElement(const std::string& element) = 0;
    virtual long endDocument() = 0;
    virtual long writeDocument() = 0;
    virtual const std::string& getDocument() const = 0;
};
