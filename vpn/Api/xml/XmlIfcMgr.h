#pragma once
// Collects parse events as a flat list of elements (name, text, attributes)
// in the order they were opened; nesting is lost. The connection manager
// turns an authentication form into prompts from it:
//
//   XmlIfcMgr flat;
//   ElemToFlatList(*authPart, flat);   // auth, then each form, ...
//
// Text or attributes that arrive outside an element are dropped; anything but
// white space is logged.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/xml/ReplyBounds.h"
#include "Common/Xml/XmlElement.h"
#include "Common/Xml/XmlMgr.h"

class XmlHierarchicalElement;

class XmlIfcMgr : public XmlMgr {
public:
    XmlIfcMgr();
    ~XmlIfcMgr() override;
    XmlIfcMgr(const XmlIfcMgr&) = delete;
    XmlIfcMgr& operator=(const XmlIfcMgr&) = delete;

    void addElement(const std::string& elementName) override;
    // Ends the current element whatever the name.
    void endElement(const std::string& elementName) override;
    void setElementValue(const std::string& elementValue) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    void startDocument() override;
    size_t maxAttributesPerElement() const override { return ReplyBounds::kMaxAttributesPerElement; }
    void documentRefused(const char* why) override { m_bounds.refuseDocument(why); }

    std::list<XmlElement*>& getElementList() { return ml_XmlElementList; }
    // Why the last parse went past a reply's bounds (the list stopped
    // growing there); null when it did not.
    const char* boundsRefusal() const { return m_bounds.refusal(); }

private:
    void setNewElement(const std::string& elementName);
    void deleteXmlElements();

    // The list names the elements in order; m_ownedElements holds them.
    std::list<XmlElement*> ml_XmlElementList;
    std::vector<std::unique_ptr<XmlElement>> m_ownedElements;
    XmlElement* mo_CurrentXmlElement;
    ReplyBounds m_bounds;
};

// Appends elem and all its descendants to the manager's list in document
// order, each with its own text and attributes.
void ElemToFlatList(const XmlHierarchicalElement& elem, XmlIfcMgr& ifcMgr);
