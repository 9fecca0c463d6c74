#pragma once
// Named string values, each with a flag saying whether a user may override
// it. Element attributes live in one; preference and profile sections derive
// from it. Values are zeroed before they are replaced or released.
#include <list>
#include <map>
#include <string>

typedef std::map<std::string, std::string> StringMap;
typedef std::map<std::string, bool> BoolMap;

class NVAttributes {
public:
    NVAttributes() = default;
    NVAttributes(const NVAttributes& other) = default;
    NVAttributes& operator=(const NVAttributes& other);
    ~NVAttributes();

    // The flag given when a name is first added stays until clear().
    void addNVPair(const std::string& attrName, const std::string& attrValue, bool UserOverrideAllowed);
    void addNVPair(const std::string& attrName, const std::string& attrValue);

    std::string getAttributeValue(const std::string& attrName) const;
    bool hasAttribute(const std::string& attrName) const;
    bool userOverrideAllowed(const std::string& attrName) const;
    size_t numAttributes() const;
    std::list<std::string>& getAttributeList(std::list<std::string>& names) const;
    void clear();
    // Exchanges the whole sets, values and flags, without copying a value.
    void swap(NVAttributes& other) noexcept;

    bool operator==(const NVAttributes& other) const;
    bool operator!=(const NVAttributes& other) const { return !(*this == other); }

private:
    StringMap mo_AttributeNVMap;
    BoolMap mo_UserOverrideAllowedMap;
};
