/*
 * Records elements in a flat list, fed either by a parser or by ElemToFlatList, which replays a
 * finished tree as the same events. Text and attributes go to mo_CurrentXmlElement, which a start
 * event sets and any end event clears. The listed pointers belong to the manager and must not
 * outlive it.
 */
#include "Api/xml/XmlIfcMgr.h"

#include "Common/Logging/CAppLog.h"
#include "Common/Base/SecureString.h"
#include "Common/Xml/XmlHierarchicalElement.h"

namespace {

bool isXmlBlank(const std::string& text) { return text.find_first_not_of(" \n\r\t") == std::string::npos; }

}  // namespace

XmlIfcMgr::XmlIfcMgr() : mo_CurrentXmlElement(nullptr) {}

XmlIfcMgr::~XmlIfcMgr() = default;

void XmlIfcMgr::deleteXmlElements()
{
    ml_XmlElementList.clear();
    m_ownedElements.clear();
    mo_CurrentXmlElement = nullptr;
}

void XmlIfcMgr::setNewElement(const std::string& elementName)
{
    // Each element has its own allocation, so the listed pointers stay valid when the vector
    // grows.
    m_ownedElements.push_back(std::make_unique<XmlElement>(elementName));
    mo_CurrentXmlElement = m_ownedElements.back().get();
    ml_XmlElementList.push_back(mo_CurrentXmlElement);
}

void XmlIfcMgr::startDocument() { m_bounds.reset(); }

void XmlIfcMgr::addElement(const std::string& elementName)
{
    // After a refusal the previous element may still be current, but it gains nothing, since later
    // text and attributes are refused too.
    if (m_bounds.startElement(elementName)) {
        setNewElement(elementName);
    }
}

void XmlIfcMgr::endElement(const std::string& /*elementName*/)
{
    m_bounds.endElement();
    // The parent does not become current again: in <a>x<b>y</b>z</a> the z belongs to no element.
    mo_CurrentXmlElement = nullptr;
}

void XmlIfcMgr::setElementValue(const std::string& elementValue)
{
    if (!m_bounds.text(elementValue)) {
        return;
    }
    if (mo_CurrentXmlElement != nullptr) {
        mo_CurrentXmlElement->appendElementValue(elementValue);
    } else if (!isXmlBlank(elementValue)) {
        CAPPLOG_DEBUG(DBG_Error, "Called when no element is set");
    }
}

void XmlIfcMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (!m_bounds.attribute(value.size())) {
        return;
    }
    if (mo_CurrentXmlElement != nullptr) {
        mo_CurrentXmlElement->addNVPair(name, value);
    } else if (!isXmlBlank(name) || !isXmlBlank(value)) {
        CAPPLOG_DEBUG(DBG_Error, "Called when no element is set");
    }
}

void ElemToFlatList(const XmlHierarchicalElement& elem, XmlIfcMgr& ifcMgr)
{
    const std::string name = elem.getElementName();
    ifcMgr.addElement(name);
    ifcMgr.setElementValue(elem.getElementValue());
    TStrPairList attributes;
    elem.getAttributesList(attributes);
    for (auto& attribute : attributes) {
        ifcMgr.addAttribute(attribute.first, attribute.second);
        SecureString<std::string>::Reset(attribute.second);
    }
    // Closed before its children are visited, which makes the list flat: a form holding an input
    // and a select with one option gives form, input, select, option.
    ifcMgr.endElement(name);
    for (const XmlHierarchicalElement* child : elem.getChildElements()) {
        if (child != nullptr) {
            ElemToFlatList(*child, ifcMgr);
        }
    }
}
