/*
 * Attributes go through the two-argument addNVPair, which marks a new name as user-overridable.
 */
#include "Common/Xml/XmlElement.h"

XmlElement::XmlElement(const std::string& name) : m_tstrElementName(name) {}

XmlElement::~XmlElement() = default;

void XmlElement::addNVPair(const std::string& name, const std::string& value)
{
    mo_ElementAttributes.addNVPair(name, value);
}
