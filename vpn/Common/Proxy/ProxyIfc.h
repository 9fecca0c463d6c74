#pragma once
// The proxy of one gateway conversation or of one request of the agent: its
// type, host, port, the realm it challenged for, the message shown when
// asking for credentials, and the user's proxy credentials.
//
// Credentials are never held in clear: they are kept as the protected bytes
// of the value-protection service (the text and its terminating zero) and
// only unprotected into an UnprotectedCredential, which zeroes its text when
// it goes away. The protection objects come from the maker the crypto
// library offers once a key store is set up (DataCryptFactory). With no key
// store there is nothing to protect them with, so the setters fail with a
// status and a log line and nothing is kept.
//
//   ProxyIfc proxy(BasicProxy, false);
//   proxy.setProxyHostData("127.0.0.1", "3128");
//   if (proxy.setProxyUser("alice") == 0 && proxy.setProxyPswd(password) == 0) {
//       ProxyIfc::UnprotectedCredential user = proxy.getProxyQualifiedUser();
//   }
//
// The object also fills the proxy-credential prompt and reads the answers
// back (that part is built with the prompt model, in vpn/Api/Prompt: a
// program that calls it links that library), and hands its contents to the
// downloader's arguments.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StatusCode.h"

class IDataCrypt;
class CDnldrArgsTlv;
class CStartParameters;
class ConnectPromptInfo;

enum ProxyType : int {
    BasicProxy = 0,
    NTLMProxy = 1,
    KerberosProxy = 2,
    NoProxy = 3,
    ProxyTypeMax = 4,
};

class ProxyIfc {
public:
    // A credential in clear for the short time a caller needs it; every byte
    // of its text is zeroed when it goes away.
    class UnprotectedCredential {
    public:
        UnprotectedCredential() = default;
        explicit UnprotectedCredential(const std::string& value) : m_tstrValue(value) {}
        UnprotectedCredential(const UnprotectedCredential& other) : m_tstrValue(other.m_tstrValue) {}
        UnprotectedCredential& operator=(const UnprotectedCredential& other);
        UnprotectedCredential& operator=(const char* pValue);
        UnprotectedCredential& operator+=(const UnprotectedCredential& other);
        UnprotectedCredential& operator+=(const char* pValue);
        ~UnprotectedCredential() { wipe(); }

        const std::string& GetValue() const { return m_tstrValue; }
        const char* c_str() const { return m_tstrValue.c_str(); }
        size_t GetLength() const { return m_tstrValue.length(); }
        size_t length() const { return m_tstrValue.length(); }
        bool empty() const { return m_tstrValue.empty(); }

    private:
        // Growing may move the text: the old bytes are zeroed before they go.
        void append(const char* pValue, size_t length);
        void wipe();

        std::string m_tstrValue;
    };

    static const std::string HostDataTag;
    static const std::string UserTag;
    static const std::string PswdTag;
    static const std::string AuthorityTag;
    static const std::string RealmTag;
    static const std::string ContinueTag;
    static const std::string UserLabel;
    static const std::string PswdLabel;
    static const std::string AuthorityLabel;
    static const std::string RealmLabel;

    ProxyIfc(ProxyType eProxyType, bool bAgentRequest);
    // An independent copy with its own protection instance; the protected
    // bytes stay readable because the keys belong to the process-wide store.
    ProxyIfc(const ProxyIfc& rOther);
    virtual ~ProxyIfc();

    void setProxyHostData(const std::string& host, const std::string& port);
    const std::string& getProxyHost() const { return ms_ProxyHost; }
    const std::string& getProxyPort() const { return ms_ProxyPort; }
    // The host, then ":" and the port when there is one.
    std::string getProxyHostData() const;

    void setProxyRealm(const std::string& realm) { ms_ProxyRealm = realm; }
    const std::string& getProxyRealm() const { return ms_ProxyRealm; }
    void setProxyMessage(const std::string& message) { ms_ProxyMessage = message; }
    const std::string& getProxyMessage() const { return ms_ProxyMessage; }
    void setProxyType(ProxyType eProxyType) { me_ProxyType = eProxyType; }
    ProxyType getProxyType() const { return me_ProxyType; }

    bool isCryptoEnabled() const { return m_pCrypto != nullptr; }

    // Store the protected form of the text (an empty text too). Without a
    // protection instance: OBFUSCATIONMGR_ERROR_NULL_POINTER, logged, and the
    // credential is dropped.
    long setProxyUser(const std::string& user);
    long setProxyPswd(const std::string& password);
    long setProxyAuthority(const std::string& authority);

    // The plain text; empty when none is stored or it cannot be read (logged).
    UnprotectedCredential getProxyUser() const;
    UnprotectedCredential getProxyPswd() const;
    UnprotectedCredential getProxyAuthority() const;
    // For NTLM with an authority: authority, "\", user; else the user.
    UnprotectedCredential getProxyQualifiedUser() const;

    // The protected bytes as the agent receives them; an absent credential
    // is first stored as the protected empty text. Null without a protection
    // instance or when protecting fails (logged). Read the size after the
    // pointer.
    const uint8_t* getEncryptedProxyUser();
    const uint8_t* getEncryptedProxyPswd();
    const uint8_t* getEncryptedProxyAuthority();
    uint32_t getEncryptedProxyUserSize() const { return static_cast<uint32_t>(m_encryptedProxyUser.size()); }
    uint32_t getEncryptedProxyPswdSize() const { return static_cast<uint32_t>(m_encryptedProxyPassword.size()); }
    uint32_t getEncryptedProxyAuthoritySize() const
    {
        return static_cast<uint32_t>(m_encryptedProxyAuthority.size());
    }

    // Replaces the set's fields with the proxy-credential fields of this
    // type; a message already in the set is kept.
    void setConnectPromptInfo(ConnectPromptInfo& rPrompt);
    // Takes the answers of the fields named exactly "proxyuser", "proxypswd"
    // and "proxyauthority"; fields that are absent change nothing.
    void transferFromConnectPromptInfo(ConnectPromptInfo& rPrompt);
    long transferToDnldrArgsTlv(CDnldrArgsTlv& rArgs);
    long transferFromStartParams(const CStartParameters& rParams);
    // Decrypts one protected credential with a fresh protection instance.
    static long getUnencryptedProxyString(unsigned int length, const uint8_t* pData, std::string& rOut);

private:
    friend class ProxyIfcInspector;  // tests look at what is held in memory

    ProxyIfc& operator=(const ProxyIfc& rOther);
    void createCrypto();
    IDataCrypt* getCrypto() const { return m_pCrypto.get(); }
    bool isAgentRequest() const { return mb_AgentRequest; }
    long setEncrypted(const std::string& text, std::vector<unsigned char>& rEncrypted);
    long getDecrypted(const std::vector<unsigned char>& rEncrypted, UnprotectedCredential& rPlain) const;
    long setCredential(const std::string& text, std::vector<unsigned char>& rEncrypted);
    UnprotectedCredential getCredential(const std::vector<unsigned char>& rEncrypted) const;
    const uint8_t* getEncrypted(std::vector<unsigned char>& rEncrypted);
    void configureBasicProxy(ConnectPromptInfo& rPrompt);
    void configureNtlmProxy(ConnectPromptInfo& rPrompt);

    ProxyType me_ProxyType;
    bool mb_AgentRequest;
    std::string ms_ProxyHost;
    std::string ms_ProxyPort;
    std::string ms_ProxyRealm;
    std::string ms_ProxyMessage;
    std::vector<unsigned char> m_encryptedProxyUser;
    std::vector<unsigned char> m_encryptedProxyPassword;
    std::vector<unsigned char> m_encryptedProxyAuthority;
    // Ended through DestroyDataCrypt, as every protection object is.
    struct CryptoRelease {
        void operator()(IDataCrypt* pCrypto) const;
    };
    std::unique_ptr<IDataCrypt, CryptoRelease> m_pCrypto;
};

// Callers outside the class name the holder without its scope.
typedef ProxyIfc::UnprotectedCredential UnprotectedCredential;
