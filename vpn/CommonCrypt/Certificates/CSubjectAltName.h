/*
 * Holds one certificate's alternative names as plain strings, split by kind into lists and one
 * key-to-value map. A reader fills the record through the Add methods, and users look at it
 * through the Get methods. No method checks its input or takes a lock, so validation belongs to
 * whoever fills the record, and sharing it between threads needs a lock outside.
 */
#pragma once
// The subject alternative names of a certificate, each kind in certificate
// order. The readers of this system fill the e-mail, DNS and IP lists only;
// an IP entry is kept as the address's text form (CIPAddr).
#include <list>
#include <map>
#include <string>

class CSubjectAltName {
public:
    typedef std::map<std::string, std::string> StringMap;

    CSubjectAltName() = default;
    virtual ~CSubjectAltName() = default;

    // The getters return references to the stored containers, not copies: they show later
    // additions, are emptied by the Clear methods and must not outlive the object.
    const StringMap& GetOtherName() const { return m_otherNameMap; }
    const std::list<std::string>& GetEmail() const { return m_ltstrEmail; }
    const std::list<std::string>& GetDnsName() const { return m_ltstrDnsName; }
    const std::list<std::string>& GetDirectoryName() const { return m_ltstrDirectoryName; }
    const std::list<std::string>& GetUrl() const { return m_ltstrUrl; }
    const std::list<std::string>& GetIpAddress() const { return m_ltstrIpAddress; }
    const std::list<std::string>& GetRegisteredId() const { return m_ltstrRegisteredId; }

    // One value is kept per key: adding "a" with "1" and then with "2" leaves "2". The map
    // iterates in key order, not in order of adding.
    void AddOtherName(const std::string& key, const std::string& value) { m_otherNameMap[key] = value; }
    void AddEmail(const std::string& value) { m_ltstrEmail.push_back(value); }
    void AddDnsName(const std::string& value) { m_ltstrDnsName.push_back(value); }
    void AddDirectoryName(const std::string& value) { m_ltstrDirectoryName.push_back(value); }
    void AddUrl(const std::string& value) { m_ltstrUrl.push_back(value); }
    void AddIpAddress(const std::string& value) { m_ltstrIpAddress.push_back(value); }
    void AddRegisteredId(const std::string& value) { m_ltstrRegisteredId.push_back(value); }

    void ClearOtherName() { m_otherNameMap.clear(); }
    void ClearEmail() { m_ltstrEmail.clear(); }
    void ClearDnsName() { m_ltstrDnsName.clear(); }
    void ClearDirectoryName() { m_ltstrDirectoryName.clear(); }
    void ClearUrl() { m_ltstrUrl.clear(); }
    void ClearIpAddress() { m_ltstrIpAddress.clear(); }
    void ClearRegisteredId() { m_ltstrRegisteredId.clear(); }
    // A reused record must drop every kind, or names of the previous certificate would remain; a
    // new container has to be cleared here too.
    void Clear()
    {
        ClearOtherName();
        ClearEmail();
        ClearDnsName();
        ClearDirectoryName();
        ClearUrl();
        ClearIpAddress();
        ClearRegisteredId();
    }

private:
    StringMap m_otherNameMap;
    std::list<std::string> m_ltstrEmail;
    std::list<std::string> m_ltstrDnsName;
    std::list<std::string> m_ltstrDirectoryName;
    std::list<std::string> m_ltstrUrl;
    std::list<std::string> m_ltstrIpAddress;
    std::list<std::string> m_ltstrRegisteredId;
};
