#pragma once
// The TrustedHttpsServerList section of a profile: HTTPS servers whose
// certificate hash proves the client stands in the trusted network. Its
// textual form, the value of the TrustedHttpsServerList preference, is
// "address!port!hash" per server, joined by ",":
//
//   tnd1.example.com!8443!6F0C...,tnd2.example.com!!0F1E...
#include <list>
#include <memory>
#include <string>

class TrustedHttpsHost {
public:
    static const std::string Address;
    static const std::string Port;
    static const std::string CertificateHash;
    static const std::string TrustedHttpsServer;

    std::string ms_address;
    std::string ms_port;  // as written; checked only when a rule is split
    std::string ms_certificateHash;
};

class SecureTNDServerList {
public:
    static const std::string SecureTNDRuleDelimiter;

    SecureTNDServerList() = default;
    SecureTNDServerList(const SecureTNDServerList& other);
    SecureTNDServerList& operator=(const SecureTNDServerList& other);
    ~SecureTNDServerList() = default;

    // Entries are compared by identity, so two distinct non-empty lists
    // never compare equal.
    bool operator==(const SecureTNDServerList& other) const;

    // Parse events of everything inside the section.
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& value);
    void setEndElement(const std::string& name);

    void clearTrustedHttpHostList();
    const std::list<std::unique_ptr<TrustedHttpsHost>>& getTrustedHttpsHosts() const { return mol_TrustedHttpsHost; }
    // The textual form above; empty for an empty list.
    std::string getFormattedPrefValue() const;

    // Splits one "address!port!hash" rule. False for an empty rule or an
    // empty address. The port is 443 when absent or not within 1..65535.
    static bool getTrustedServerDetails(const std::string& rule, std::string& server, unsigned short& port,
                                        std::string& hash);

private:
    void copyFrom(const SecureTNDServerList& other);

    std::list<std::unique_ptr<TrustedHttpsHost>> mol_TrustedHttpsHost;
    TrustedHttpsHost* m_currTrustedHttpsHost = nullptr;
    std::string ms_ActiveElement;
};
