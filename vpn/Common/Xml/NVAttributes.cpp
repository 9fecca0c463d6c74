/*
 * Holds values and override flags in two maps keyed by the same names, so adding, clearing and
 * swapping touch both together. Assignment and destruction go through clear(), because the map
 * alone would free its strings without zeroing them. Lookups return copies, which the caller has
 * to wipe when they matter.
 */
#include "Common/Xml/NVAttributes.h"

#include "Common/Base/SecureString.h"

namespace {

void wipe(std::string& s) { SecureString<std::string>::Reset(s); }

}  // namespace

NVAttributes& NVAttributes::operator=(const NVAttributes& other)
{
    // Without this test, self-assignment would clear the source before copying it.
    if (this != &other) {
        clear();
        mo_AttributeNVMap = other.mo_AttributeNVMap;
        mo_UserOverrideAllowedMap = other.mo_UserOverrideAllowedMap;
    }
    return *this;
}

NVAttributes::~NVAttributes() { clear(); }

void NVAttributes::addNVPair(const std::string& attrName, const std::string& attrValue, bool UserOverrideAllowed)
{
    std::string& slot = mo_AttributeNVMap[attrName];
    wipe(slot);
    // c_str() cuts the value at its first NUL byte.
    slot.assign(attrValue.c_str());
    // emplace leaves an existing flag alone: adding "a" with false, then with true, updates the
    // value but keeps false.
    mo_UserOverrideAllowedMap.emplace(attrName, UserOverrideAllowed);
}

void NVAttributes::addNVPair(const std::string& attrName, const std::string& attrValue)
{
    addNVPair(attrName, attrValue, true);
}

// An absent name and an empty value both give an empty string; hasAttribute tells them apart.
std::string NVAttributes::getAttributeValue(const std::string& attrName) const
{
    const auto it = mo_AttributeNVMap.find(attrName);
    return it != mo_AttributeNVMap.end() ? it->second : std::string();
}

bool NVAttributes::hasAttribute(const std::string& attrName) const
{
    return mo_AttributeNVMap.find(attrName) != mo_AttributeNVMap.end();
}

bool NVAttributes::userOverrideAllowed(const std::string& attrName) const
{
    const auto it = mo_UserOverrideAllowedMap.find(attrName);
    return it != mo_UserOverrideAllowedMap.end() && it->second;
}

size_t NVAttributes::numAttributes() const { return mo_AttributeNVMap.size(); }

// Appends in name order and leaves what names already held.
std::list<std::string>& NVAttributes::getAttributeList(std::list<std::string>& names) const
{
    for (const auto& entry : mo_AttributeNVMap) {
        names.push_back(entry.first);
    }
    return names;
}

void NVAttributes::clear()
{
    for (auto& entry : mo_AttributeNVMap) {
        wipe(entry.second);
    }
    mo_AttributeNVMap.clear();
    mo_UserOverrideAllowedMap.clear();
}

void NVAttributes::swap(NVAttributes& other) noexcept
{
    mo_AttributeNVMap.swap(other.mo_AttributeNVMap);
    mo_UserOverrideAllowedMap.swap(other.mo_UserOverrideAllowedMap);
}

bool NVAttributes::operator==(const NVAttributes& other) const
{
    return mo_AttributeNVMap == other.mo_AttributeNVMap && mo_UserOverrideAllowedMap == other.mo_UserOverrideAllowedMap;
}
