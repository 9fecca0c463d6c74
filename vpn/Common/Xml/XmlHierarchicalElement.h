#pragma once
// One node of a parsed element tree: name, text, attributes and the children
// it owns, with lookups by name and attribute, a text dump, deep copy and deep
// comparison.
#include <list>
#include <string>

#include "Common/Xml/NVAttributes.h"
#include "Common/Xml/XmlTypes.h"

class XmlHierarchicalElement {
public:
    explicit XmlHierarchicalElement(const std::string& name);
    XmlHierarchicalElement(const XmlHierarchicalElement& other);
    virtual ~XmlHierarchicalElement();

    std::string getElementName() const { return ms_ElementName; }
    const std::string& getElementValue() const { return ms_ElementValue; }
    const std::list<XmlHierarchicalElement*>& getChildElements() const { return ml_childElementsList; }

    // Appends: character data arrives in pieces and is joined here.
    void setElementValue(const std::string& value);
    // Replaces the text.
    void resetElementValue(const std::string& value);

    void addNVPair(const std::string& name, const std::string& value);
    // Takes ownership; null is ignored.
    void addChildElement(XmlHierarchicalElement* child);
    std::string getAttribute(const std::string& name) const;
    void getAttributesList(TStrPairList& attributes) const;

    // Direct children only; the element itself is never a candidate. With an
    // empty attrName any child of that name matches.
    const XmlHierarchicalElement* findChildElement(const std::string& elemName, const std::string& attrName,
                                                   const std::string& attrVal) const;
    // Breadth first at each level: direct children before any grandchild.
    const XmlHierarchicalElement* getDescendant(const std::string& elemName, const std::string& attrName,
                                                const std::string& attrVal) const;
    std::string getDescendantValue(const std::string& elemName) const;

    void deleteChildElements(const std::list<std::string>& names);
    // Zeroes the text and deletes the children; name and attributes stay.
    void Clear();
    std::string& dump(std::string& out) const;

    XmlHierarchicalElement& operator=(const XmlHierarchicalElement& other);
    bool operator==(const XmlHierarchicalElement& other) const;
    bool operator!=(const XmlHierarchicalElement& other) const { return !(*this == other); }

private:
    void deleteChildren();

    std::string ms_ElementName;
    std::string ms_ElementValue;
    NVAttributes mo_ElementAttributes;
    std::list<XmlHierarchicalElement*> ml_childElementsList;
};
