#pragma once
// A flat element (name, text, attributes) for receivers that collect a list
// of elements rather than a tree.
#include <string>

#include "Common/Xml/NVAttributes.h"

class XmlElement {
public:
    explicit XmlElement(const std::string& name);
    virtual ~XmlElement();

    void addNVPair(const std::string& name, const std::string& value);
    std::string getElementName() const { return m_tstrElementName; }
    std::string getElementValue() const { return m_tstrElementValue; }
    void setElementValue(const std::string& value) { m_tstrElementValue = value; }
    void appendElementValue(const std::string& value) { m_tstrElementValue += value; }
    NVAttributes& getElementAttributes() { return mo_ElementAttributes; }

private:
    std::string m_tstrElementName;
    std::string m_tstrElementValue;
    NVAttributes mo_ElementAttributes;
};
