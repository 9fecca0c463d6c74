#pragma once
// The proxy of one gateway conversation: its type, host, port, the realm it
// challenged for, the message shown when asking for credentials, and the
// user's proxy credentials.
//
// Credentials are never held in clear: they are protected at once through the
// object's own value-protection object (IDataCrypt over the process-wide key
// store) and only unprotected into an UnprotectedCredential on request. With
// no key store there is nothing to protect them with, so storing them fails
// with a status and a log line and nothing is kept.
//
//   ProxyIfc proxy(BasicProxy, false);
//   proxy.setProxyHostData("127.0.0.1", "3128");
//   if (proxy.setProxyCredentials("alice", password) == 0) {
//       UnprotectedCredential user = proxy.getProxyUser();
//   }
#include <cstdint>
#include <string>
#include <vector>

#include "Common/Proxy/UnprotectedCredential.h"
#include "StatusCode.h"

class IDataCrypt;

enum ProxyType : int {
    BasicProxy = 0,
    NTLMProxy = 1,
    KerberosProxy = 2,
    NoProxy = 3,
};

class ProxyIfc {
public:
    ProxyIfc(ProxyType eProxyType, bool bAgentRequest);
    // An independent copy: its own protection object and copies of type,
    // host, port, realm, message and the protected credentials.
    ProxyIfc(const ProxyIfc& rOther);
    ProxyIfc& operator=(const ProxyIfc&) = delete;
    virtual ~ProxyIfc();

    ProxyType getProxyType() const { return me_ProxyType; }
    void setProxyType(ProxyType eProxyType) { me_ProxyType = eProxyType; }
    bool isAgentRequest() const { return mb_AgentRequest; }

    void setProxyHostData(const std::string& host, const std::string& port);
    const std::string& getProxyHost() const { return ms_ProxyHost; }
    const std::string& getProxyPort() const { return ms_ProxyPort; }

    void setProxyRealm(const std::string& realm) { ms_ProxyRealm = realm; }
    const std::string& getProxyRealm() const { return ms_ProxyRealm; }
    void setProxyMessage(const std::string& message) { ms_ProxyMessage = message; }
    const std::string& getProxyMessage() const { return ms_ProxyMessage; }

    // Protects and stores both credentials; on failure the previous ones are
    // dropped too and the status says why (no key store, protection failed).
    STATUSCODE setProxyCredentials(const std::string& user, const std::string& password);
    void clearProxyCredentials();
    bool hasProxyCredentials() const { return mb_HasCredentials; }

    // The credentials in clear; empty when none is stored or they cannot be
    // unprotected (logged).
    UnprotectedCredential getProxyUser() const;
    UnprotectedCredential getProxyPswd() const;
    UnprotectedCredential getProxyAuthority() const;

    // The domain of an NTLM proxy, protected like the credentials; an empty
    // text stores nothing. Failures as for setProxyCredentials.
    STATUSCODE setProxyAuthority(const std::string& authority);

    // Whether the object has its protection object (none without a key store).
    bool hasDataCrypt() const { return mp_DataCrypt != nullptr; }
    // The protected bytes as the agent receives them; null without a
    // protection object. A credential not set travels as the protected empty
    // text, which is stored on first use (null when that fails, logged).
    const std::vector<unsigned char>* getEncryptedProxyUser();
    const std::vector<unsigned char>* getEncryptedProxyPswd();
    const std::vector<unsigned char>* getEncryptedProxyAuthority();

private:
    friend class ProxyIfcInspector;  // tests look at what is held in memory

    typedef std::vector<unsigned char> ProtectedValue;

    void createDataCrypt();
    STATUSCODE protect(const std::string& text, ProtectedValue& rOut);
    UnprotectedCredential unprotect(const ProtectedValue& rValue) const;
    const ProtectedValue* encryptedForAgent(ProtectedValue& rValue);

    ProxyType me_ProxyType;
    bool mb_AgentRequest;
    std::string ms_ProxyHost;
    std::string ms_ProxyPort;
    std::string ms_ProxyRealm;
    std::string ms_ProxyMessage;
    IDataCrypt* mp_DataCrypt = nullptr;
    bool mb_HasCredentials = false;
    ProtectedValue m_protectedUser;
    ProtectedValue m_protectedPassword;
    ProtectedValue m_protectedAuthority;
};
