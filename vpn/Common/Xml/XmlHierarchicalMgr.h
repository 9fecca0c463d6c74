#pragma once
// Receiver that builds an element tree from a parse and answers lookups from
// its root. A new document parsed into a manager that already holds a tree
// replaces (and releases) the earlier tree when its root element starts.
#include <stack>
#include <string>

#include "Common/Xml/XmlHierarchicalElement.h"
#include "Common/Xml/XmlMgr.h"
#include "StatusCode.h"

class XmlHierarchicalMgr : public XmlMgr {
public:
    XmlHierarchicalMgr();
    // Parses `xml` as document text (bIsXmlInputFromString) or as a file path;
    // the parse status goes to `status`. The object is usable either way,
    // possibly with a partial tree.
    XmlHierarchicalMgr(STATUSCODE& status, const std::string& xml, bool bEnableSchemaValidation,
                       bool bIsXmlInputFromString);
    XmlHierarchicalMgr(const XmlHierarchicalMgr&) = delete;
    ~XmlHierarchicalMgr() override;

    const XmlHierarchicalElement* getRootElement() const { return mo_RootXmlElement; }
    const XmlHierarchicalElement* getChild(const std::string& elemName, const std::string& attrName,
                                           const std::string& attrVal) const;
    const XmlHierarchicalElement* getDescendant(const std::string& elemName, const std::string& attrName,
                                                const std::string& attrVal) const;
    std::string getDescendantValue(const std::string& elemName) const;
    std::string& dump(std::string& out) const;

    XmlHierarchicalMgr& operator=(const XmlHierarchicalMgr& other);
    bool operator==(const XmlHierarchicalMgr& other) const;
    bool operator!=(const XmlHierarchicalMgr& other) const { return !(*this == other); }

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& value) override;
    void addAttribute(const std::string& name, const std::string& value) override;
    void startDocument() override;

private:
    std::stack<XmlHierarchicalElement*> ms_parentElementStack;
    XmlHierarchicalElement* mo_RootXmlElement;
    XmlHierarchicalElement* mo_CurrentXmlElement;
};
