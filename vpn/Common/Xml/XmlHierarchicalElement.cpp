/*
 * Builds and searches a tree of named elements, each owning its children through raw pointers.
 * Text arrives in pieces that are appended, attributes go to an NVAttributes set, and children are
 * handed over with addChildElement. Searches return pointers into the tree, which stay valid until
 * that child is deleted or its parent is cleared or assigned. Temporary copies of attribute values
 * are wiped after use.
 */
#include "Common/Xml/XmlHierarchicalElement.h"

#include <algorithm>

#include "Common/Base/SecureString.h"

namespace {

void wipe(std::string& s) { SecureString<std::string>::Reset(s); }

}  // namespace

XmlHierarchicalElement::XmlHierarchicalElement(const std::string& name) : ms_ElementName(name) {}

// Deep copy: the constructor call for a child recurses, so the new tree shares no node with the
// source.
XmlHierarchicalElement::XmlHierarchicalElement(const XmlHierarchicalElement& other)
    : ms_ElementName(other.ms_ElementName), ms_ElementValue(other.ms_ElementValue)
{
    TStrPairList attributes;
    other.getAttributesList(attributes);
    for (auto& attribute : attributes) {
        // The flag is passed as true, as the two-argument addNVPair does, and is not read from the
        // source.
        mo_ElementAttributes.addNVPair(attribute.first, attribute.second, true);
        wipe(attribute.second);
    }
    for (const XmlHierarchicalElement* child : other.ml_childElementsList) {
        if (child != nullptr) {
            ml_childElementsList.push_back(new XmlHierarchicalElement(*child));
        }
    }
}

XmlHierarchicalElement::~XmlHierarchicalElement() { Clear(); }

// Appends, so text delivered as "ab" then "cd" becomes "abcd"; resetElementValue is the call that
// replaces. Both stop at the first NUL byte.
void XmlHierarchicalElement::setElementValue(const std::string& value) { ms_ElementValue.append(value.c_str()); }

void XmlHierarchicalElement::resetElementValue(const std::string& value)
{
    // The new text may be this element's own (getElementValue): it is
    // copied before the old one is wiped.
    std::string replacement(value.c_str());
    wipe(ms_ElementValue);
    // The swap leaves the wiped string in replacement, so no old text remains to be released.
    ms_ElementValue.swap(replacement);
}

void XmlHierarchicalElement::addNVPair(const std::string& name, const std::string& value)
{
    mo_ElementAttributes.addNVPair(name, value);
}

// Takes ownership: deleteChildren later calls delete on the pointer, so it must come from new and
// be added to one parent once.
void XmlHierarchicalElement::addChildElement(XmlHierarchicalElement* child)
{
    if (child != nullptr) {
        ml_childElementsList.push_back(child);
    }
}

std::string XmlHierarchicalElement::getAttribute(const std::string& name) const
{
    return mo_ElementAttributes.getAttributeValue(name);
}

void XmlHierarchicalElement::getAttributesList(TStrPairList& attributes) const
{
    std::list<std::string> names;
    mo_ElementAttributes.getAttributeList(names);
    for (const std::string& name : names) {
        std::string value = mo_ElementAttributes.getAttributeValue(name);
        attributes.emplace_back(name, value);
        wipe(value);
    }
}

// Looks at direct children only and returns the first match in list order. An empty attrName makes
// the element name sufficient, and attrVal is then ignored.
const XmlHierarchicalElement* XmlHierarchicalElement::findChildElement(const std::string& elemName,
                                                                       const std::string& attrName,
                                                                       const std::string& attrVal) const
{
    for (const XmlHierarchicalElement* child : ml_childElementsList) {
        if (child == nullptr || child->ms_ElementName != elemName) {
            continue;
        }
        if (attrName.empty()) {
            return child;
        }
        // getAttributeValue gives an empty string for a missing attribute, so without this test an
        // empty attrVal would match children that lack it.
        if (!child->mo_ElementAttributes.hasAttribute(attrName)) {
            continue;
        }
        std::string value = child->mo_ElementAttributes.getAttributeValue(attrName);
        const bool match = value == attrVal;
        wipe(value);
        if (match) {
            return child;
        }
    }
    return nullptr;
}

// Tests the direct children before going deeper, then searches the subtree of one child after
// another, so the result need not be the shallowest. With children B and D, an X at B/C/X is found
// before one at D/X. The element itself is not tested.
const XmlHierarchicalElement* XmlHierarchicalElement::getDescendant(const std::string& elemName,
                                                                    const std::string& attrName,
                                                                    const std::string& attrVal) const
{
    if (const XmlHierarchicalElement* found = findChildElement(elemName, attrName, attrVal)) {
        return found;
    }
    for (const XmlHierarchicalElement* child : ml_childElementsList) {
        if (child == nullptr) {
            continue;
        }
        if (const XmlHierarchicalElement* found = child->getDescendant(elemName, attrName, attrVal)) {
            return found;
        }
    }
    return nullptr;
}

std::string XmlHierarchicalElement::getDescendantValue(const std::string& elemName) const
{
    const XmlHierarchicalElement* found = getDescendant(elemName, std::string(), std::string());
    return found != nullptr ? found->ms_ElementValue : std::string();
}

void XmlHierarchicalElement::deleteChildElements(const std::list<std::string>& names)
{
    for (auto it = ml_childElementsList.begin(); it != ml_childElementsList.end();) {
        XmlHierarchicalElement* child = *it;
        if (child != nullptr && std::find(names.begin(), names.end(), child->ms_ElementName) != names.end()) {
            delete child;
            it = ml_childElementsList.erase(it);
        } else {
            ++it;
        }
    }
}

void XmlHierarchicalElement::deleteChildren()
{
    for (XmlHierarchicalElement* child : ml_childElementsList) {
        delete child;
    }
    ml_childElementsList.clear();
}

// Name and attributes stay; only text and children go.
void XmlHierarchicalElement::Clear()
{
    wipe(ms_ElementValue);
    deleteChildren();
}

// Element "a" with text "x" and attribute k="v" adds "\na : x\n\t- k : v\n". Values appear in the
// clear, and nesting is not indented.
std::string& XmlHierarchicalElement::dump(std::string& out) const
{
    out += "\n" + ms_ElementName + " : " + ms_ElementValue + "\n";
    TStrPairList attributes;
    getAttributesList(attributes);
    for (auto& attribute : attributes) {
        out += "\t- " + attribute.first + " : " + attribute.second + "\n";
        wipe(attribute.second);
    }
    for (const XmlHierarchicalElement* child : ml_childElementsList) {
        if (child != nullptr) {
            child->dump(out);
        }
    }
    return out;
}

XmlHierarchicalElement& XmlHierarchicalElement::operator=(const XmlHierarchicalElement& other)
{
    if (this == &other) {
        return *this;
    }
    // The source may be one of this element's own descendants, which go
    // when the children are replaced: the copy is made first, and the old
    // name, text, attributes and children leave with it (wiped as it goes).
    XmlHierarchicalElement copy(other);
    ms_ElementName.swap(copy.ms_ElementName);
    ms_ElementValue.swap(copy.ms_ElementValue);
    mo_ElementAttributes.swap(copy.mo_ElementAttributes);
    ml_childElementsList.swap(copy.ml_childElementsList);
    return *this;
}

bool XmlHierarchicalElement::operator==(const XmlHierarchicalElement& other) const
{
    if (ms_ElementName != other.ms_ElementName || ms_ElementValue != other.ms_ElementValue ||
        mo_ElementAttributes != other.mo_ElementAttributes ||
        ml_childElementsList.size() != other.ml_childElementsList.size()) {
        return false;
    }
    // Sizes were found equal above, so one end test serves both lists. Children are compared by
    // position: the same children in another order make the elements unequal.
    auto mine = ml_childElementsList.begin();
    auto theirs = other.ml_childElementsList.begin();
    for (; mine != ml_childElementsList.end(); ++mine, ++theirs) {
        if (*mine == nullptr || *theirs == nullptr) {
            if (*mine != *theirs) {
                return false;
            }
            continue;
        }
        if (**mine != **theirs) {
            return false;
        }
    }
    return true;
}
