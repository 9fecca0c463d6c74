#include "Common/Proxy/ProxyIfc.h"

#include <openssl/crypto.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/CDataCrypt.h"

ProxyIfc::ProxyIfc(ProxyType eProxyType, bool bAgentRequest) : me_ProxyType(eProxyType), mb_AgentRequest(bAgentRequest)
{
    createDataCrypt();
}

ProxyIfc::ProxyIfc(const ProxyIfc& rOther)
    : me_ProxyType(rOther.me_ProxyType),
      mb_AgentRequest(rOther.mb_AgentRequest),
      ms_ProxyHost(rOther.ms_ProxyHost),
      ms_ProxyPort(rOther.ms_ProxyPort),
      ms_ProxyRealm(rOther.ms_ProxyRealm),
      ms_ProxyMessage(rOther.ms_ProxyMessage),
      mb_HasCredentials(rOther.mb_HasCredentials),
      m_protectedUser(rOther.m_protectedUser),
      m_protectedPassword(rOther.m_protectedPassword),
      m_protectedAuthority(rOther.m_protectedAuthority)
{
    // The protected bytes are readable through any protection object: the
    // keys belong to the process-wide store, not to the object.
    createDataCrypt();
}

ProxyIfc::~ProxyIfc()
{
    clearProxyCredentials();
    if (mp_DataCrypt != nullptr) {
        mp_DataCrypt->DestroyDataCrypt();
    }
}

void ProxyIfc::createDataCrypt()
{
    // Without a key store there is simply no protection object; storing
    // credentials then fails, which is where it is reported.
    IDataCrypt* pDataCrypt = nullptr;
    if (CDataCrypt::CreateDataCrypt(pDataCrypt) == 0) {
        mp_DataCrypt = pDataCrypt;
    }
}

void ProxyIfc::setProxyHostData(const std::string& host, const std::string& port)
{
    ms_ProxyHost = host;
    ms_ProxyPort = port;
}

STATUSCODE ProxyIfc::setProxyCredentials(const std::string& user, const std::string& password)
{
    clearProxyCredentials();
    if (mp_DataCrypt == nullptr) {
        CAPPLOG_RC(DBG_Error, "CDataCrypt::CreateDataCrypt", OBFUSCATIONMGR_ERROR_NULL_POINTER,
                   "proxy credentials for %s not kept: nothing to protect them with", ms_ProxyHost.c_str());
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    ProtectedValue protectedUser, protectedPassword;
    STATUSCODE status = protect(user, protectedUser);
    if (status == 0) {
        status = protect(password, protectedPassword);
    }
    if (status != 0) {
        return status;
    }
    m_protectedUser.swap(protectedUser);
    m_protectedPassword.swap(protectedPassword);
    mb_HasCredentials = true;
    return 0;
}

void ProxyIfc::clearProxyCredentials()
{
    // Protected bytes are no secret on their own, but they are all that is
    // left of the credentials: leave nothing behind.
    OPENSSL_cleanse(m_protectedUser.data(), m_protectedUser.size());
    OPENSSL_cleanse(m_protectedPassword.data(), m_protectedPassword.size());
    OPENSSL_cleanse(m_protectedAuthority.data(), m_protectedAuthority.size());
    m_protectedUser.clear();
    m_protectedPassword.clear();
    m_protectedAuthority.clear();
    mb_HasCredentials = false;
}

STATUSCODE ProxyIfc::protect(const std::string& text, ProtectedValue& rOut)
{
    rOut.clear();
    if (text.empty()) {
        return 0;  // nothing to protect; an empty value reads back empty
    }
    unsigned char* pProtected = nullptr;
    unsigned int length = 0;
    const STATUSCODE status = mp_DataCrypt->EncryptDataAlloc(reinterpret_cast<const unsigned char*>(text.data()),
                                                             static_cast<unsigned int>(text.size()), pProtected, length);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "IDataCrypt::EncryptDataAlloc", status, "proxy credentials for %s not kept",
                   ms_ProxyHost.c_str());
        mp_DataCrypt->CryptMemFree(pProtected, true);
        return status;
    }
    rOut.assign(pProtected, pProtected + length);
    mp_DataCrypt->CryptMemFree(pProtected, true);
    return 0;
}

UnprotectedCredential ProxyIfc::unprotect(const ProtectedValue& rValue) const
{
    if (rValue.empty() || mp_DataCrypt == nullptr) {
        return UnprotectedCredential();
    }
    unsigned char* pPlain = nullptr;
    unsigned int length = 0;
    const STATUSCODE status = mp_DataCrypt->DecryptDataAlloc(rValue.data(), static_cast<unsigned int>(rValue.size()),
                                                             pPlain, length);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "IDataCrypt::DecryptDataAlloc", status, "proxy credentials for %s unreadable",
                   ms_ProxyHost.c_str());
        mp_DataCrypt->CryptMemFree(pPlain, true);
        return UnprotectedCredential();
    }
    UnprotectedCredential credential(SecureString<std::string>(reinterpret_cast<const char*>(pPlain), length));
    mp_DataCrypt->CryptMemFree(pPlain, true);
    return credential;
}

UnprotectedCredential ProxyIfc::getProxyUser() const
{
    return unprotect(m_protectedUser);
}

UnprotectedCredential ProxyIfc::getProxyPswd() const
{
    return unprotect(m_protectedPassword);
}

UnprotectedCredential ProxyIfc::getProxyAuthority() const
{
    return unprotect(m_protectedAuthority);
}

STATUSCODE ProxyIfc::setProxyAuthority(const std::string& authority)
{
    OPENSSL_cleanse(m_protectedAuthority.data(), m_protectedAuthority.size());
    m_protectedAuthority.clear();
    if (mp_DataCrypt == nullptr) {
        CAPPLOG_RC(DBG_Error, "CDataCrypt::CreateDataCrypt", OBFUSCATIONMGR_ERROR_NULL_POINTER,
                   "proxy authority for %s not kept: nothing to protect it with", ms_ProxyHost.c_str());
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    return protect(authority, m_protectedAuthority);
}

const ProxyIfc::ProtectedValue* ProxyIfc::encryptedForAgent(ProtectedValue& rValue)
{
    if (mp_DataCrypt == nullptr) {
        return nullptr;
    }
    if (rValue.empty()) {
        // The agent expects a value: an absent credential is the protected empty text.
        const unsigned char empty = 0;
        unsigned char* pProtected = nullptr;
        unsigned int length = 0;
        const STATUSCODE status = mp_DataCrypt->EncryptDataAlloc(&empty, 1, pProtected, length);
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "IDataCrypt::EncryptDataAlloc", status, "empty proxy credential for %s",
                       ms_ProxyHost.c_str());
            mp_DataCrypt->CryptMemFree(pProtected, true);
            return nullptr;
        }
        rValue.assign(pProtected, pProtected + length);
        mp_DataCrypt->CryptMemFree(pProtected, true);
    }
    return &rValue;
}

const std::vector<unsigned char>* ProxyIfc::getEncryptedProxyUser()
{
    return encryptedForAgent(m_protectedUser);
}

const std::vector<unsigned char>* ProxyIfc::getEncryptedProxyPswd()
{
    return encryptedForAgent(m_protectedPassword);
}

const std::vector<unsigned char>* ProxyIfc::getEncryptedProxyAuthority()
{
    return encryptedForAgent(m_protectedAuthority);
}
