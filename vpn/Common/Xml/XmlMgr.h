#pragma once
// Receiver of the events of one XML parse. Every XML reader of the program is
// one: the parser calls addElement before the attributes of that element,
// hands character data in pieces through setElementValue, and calls
// endElement when the element closes.
#include <cstddef>
#include <cstdint>
#include <string>

class XmlMgr {
public:
    virtual ~XmlMgr() = default;
    virtual void addElement(const std::string& name) = 0;
    virtual void endElement(const std::string& name) = 0;
    virtual void setElementValue(const std::string& value) = 0;
    virtual void addAttribute(const std::string& name, const std::string& value) = 0;
    // Called at the start of every parse, before any other event: a receiver
    // that tracks where it is in a document starts afresh here, whatever an
    // earlier parse that failed half-way left behind.
    virtual void startDocument() {}
    // The most attributes one start tag may hold in what this receiver
    // reads. The parser's one scan before libxml2 checks it together with
    // the parser's own bound, so that a reader with a lower bound needs no
    // scan of its own.
    virtual size_t maxAttributesPerElement() const { return SIZE_MAX; }
    // That scan refused the document (why: for the log), after startDocument
    // and before any other event; the parse then fails.
    virtual void documentRefused(const char* /*why*/) {}
};
