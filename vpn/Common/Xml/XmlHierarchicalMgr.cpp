/*
 * Turns parser events into an element tree and forwards lookups, dumps, assignment and comparison
 * to its root. addElement and endElement move a current position down and up, with the enclosing
 * elements held on a stack, while text and attributes go to whichever element is current. The root
 * owns the whole tree; the stack and the current pointer only refer into it. With no root, lookups
 * answer null or an empty string.
 */
#include "Common/Xml/XmlHierarchicalMgr.h"

#include "Common/Logging/CAppLog.h"
#include "Common/Xml/XmlParser.h"

namespace {

// An empty string counts as blank too, since the search then finds nothing.
bool isXmlBlank(const std::string& s) { return s.find_first_not_of(" \n\r\t") == std::string::npos; }

}  // namespace

XmlHierarchicalMgr::XmlHierarchicalMgr() : mo_RootXmlElement(nullptr), mo_CurrentXmlElement(nullptr) {}

XmlHierarchicalMgr::XmlHierarchicalMgr(STATUSCODE& status, const std::string& xml, bool bEnableSchemaValidation,
                                       bool bIsXmlInputFromString)
    : XmlHierarchicalMgr()
{
    // The delegated constructor has already nulled both pointers, which the parser's callbacks
    // test. Calls made during construction reach this class's overrides, not those of a derived
    // class.
    XmlParser parser(this);
    status = bIsXmlInputFromString ? parser.parseXml(xml, bEnableSchemaValidation)
                                   : parser.parseFile(xml, bEnableSchemaValidation);
}

// Deleting the root is enough: each element frees its own children.
XmlHierarchicalMgr::~XmlHierarchicalMgr() { delete mo_RootXmlElement; }

const XmlHierarchicalElement* XmlHierarchicalMgr::getChild(const std::string& elemName, const std::string& attrName,
                                                           const std::string& attrVal) const
{
    return mo_RootXmlElement != nullptr ? mo_RootXmlElement->findChildElement(elemName, attrName, attrVal) : nullptr;
}

const XmlHierarchicalElement* XmlHierarchicalMgr::getDescendant(const std::string& elemName,
                                                                const std::string& attrName,
                                                                const std::string& attrVal) const
{
    return mo_RootXmlElement != nullptr ? mo_RootXmlElement->getDescendant(elemName, attrName, attrVal) : nullptr;
}

std::string XmlHierarchicalMgr::getDescendantValue(const std::string& elemName) const
{
    return mo_RootXmlElement != nullptr ? mo_RootXmlElement->getDescendantValue(elemName) : std::string();
}

std::string& XmlHierarchicalMgr::dump(std::string& out) const
{
    out.clear();
    if (mo_RootXmlElement != nullptr) {
        mo_RootXmlElement->dump(out);
    }
    return out;
}

XmlHierarchicalMgr& XmlHierarchicalMgr::operator=(const XmlHierarchicalMgr& other)
{
    if (this == &other) {
        return *this;
    }
    if (other.mo_RootXmlElement == nullptr) {
        delete mo_RootXmlElement;
        mo_RootXmlElement = nullptr;
        return *this;
    }
    // The element assignment needs a target, so an unnamed element is made first and then
    // overwritten.
    if (mo_RootXmlElement == nullptr) {
        mo_RootXmlElement = new XmlHierarchicalElement(std::string());
    }
    *mo_RootXmlElement = *other.mo_RootXmlElement;
    return *this;
}

bool XmlHierarchicalMgr::operator==(const XmlHierarchicalMgr& other) const
{
    // Two managers without a tree are equal; one with and one without are not.
    if (mo_RootXmlElement == nullptr || other.mo_RootXmlElement == nullptr) {
        return mo_RootXmlElement == other.mo_RootXmlElement;
    }
    return *mo_RootXmlElement == *other.mo_RootXmlElement;
}

void XmlHierarchicalMgr::startDocument()
{
    // The elements stay owned by the tree; only the position is dropped.
    mo_CurrentXmlElement = nullptr;
    ms_parentElementStack = std::stack<XmlHierarchicalElement*>();
}

void XmlHierarchicalMgr::addElement(const std::string& name)
{
    auto* element = new XmlHierarchicalElement(name);
    // For b inside a: a becomes root and current; b is added to a, a is pushed and b is current.
    // Ending b pops a; ending a finds the stack empty and leaves no current element.
    if (mo_CurrentXmlElement != nullptr) {
        mo_CurrentXmlElement->addChildElement(element);
        ms_parentElementStack.push(mo_CurrentXmlElement);
    } else {
        // A new document: the earlier tree is released, not left unreachable.
        delete mo_RootXmlElement;
        mo_RootXmlElement = element;
    }
    mo_CurrentXmlElement = element;
}

void XmlHierarchicalMgr::endElement(const std::string& /*name*/)
{
    // An empty stack means the root has just closed, so the next addElement starts a new tree.
    if (ms_parentElementStack.empty()) {
        mo_CurrentXmlElement = nullptr;
        return;
    }
    mo_CurrentXmlElement = ms_parentElementStack.top();
    ms_parentElementStack.pop();
}

void XmlHierarchicalMgr::setElementValue(const std::string& value)
{
    if (mo_CurrentXmlElement != nullptr) {
        mo_CurrentXmlElement->setElementValue(value);
    } else if (!isXmlBlank(value)) {
        // Blank text outside the root, such as a line break after it, is dropped silently; other
        // text is logged and dropped.
        CAPPLOG_DEBUG(DBG_Error, "Called when no element is set");
    }
}

void XmlHierarchicalMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (mo_CurrentXmlElement != nullptr) {
        mo_CurrentXmlElement->addNVPair(name, value);
    } else if (!isXmlBlank(name) || !isXmlBlank(value)) {
        CAPPLOG_DEBUG(DBG_Error, "Called when no element is set");
    }
}
