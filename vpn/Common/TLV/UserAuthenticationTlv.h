#pragma once
// The agent's requests for what only the user's session can supply while it
// authenticates a tunnel itself (aggregate-authentication XML, EAP
// credentials, a client certificate and signatures with it, the end of the
// authentication, a check of the gateway's certificate), and the client's
// answers. Every value of this message, its kind included, travels only in
// protected form: the message is always built with a protection object.
//
// Each builder clears the message and adds the kind, then its attributes in a
// fixed order. Each reader checks the kind first and reads the first
// attribute of every type it needs. The first failing step ends a builder or
// reader; it is logged by name and its status returned.
#include <cstdint>
#include <string>
#include <vector>

#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CIPCTLV.h"
#include "UserAuthMethod.h"

class UserAuthenticationTlv : public CIPCTLV {
public:
    enum USERAUTHTYPE : unsigned short {
        TYPE_USERAUTH_UNKNOWN = 0,
        TYPE_USERAUTH_EAP_AGGAUTH = 1,
        TYPE_USERAUTH_EAP_CREDENTIALS = 2,
        TYPE_USERAUTH_CERT_THUMBPRINT = 3,
        TYPE_USERAUTH_CERT_SIGNING = 4,
        TYPE_USERAUTH_AUTH_COMPLETE = 5,
        TYPE_USERAUTH_SERVER_CERT = 6,
        TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT = 7,
    };

    enum TLVTYPE : unsigned short {
        TLV_TYPE_USERAUTHTYPE = 0,                  // basic value: USERAUTHTYPE
        TLV_TYPE_AGGAUTH_XML = 1,                   // string
        TLV_TYPE_CREDENTIALS_MESSAGE = 2,           // string
        TLV_TYPE_CREDENTIALS_IDENTITY = 3,          // string: prompt or identity
        TLV_TYPE_CREDENTIALS_PASSWORD = 4,          // string: prompt or password
        TLV_TYPE_CREDENTIALS_VERIFY_PASSWORD = 5,   // string: prompt
        TLV_TYPE_CERT_THUMBPRINT = 6,               // reserved
        TLV_TYPE_CERT_STORE_TYPE = 7,               // 32-bit
        TLV_TYPE_CERT_HASH_ALG = 8,                 // 32-bit
        TLV_TYPE_HASH_DATA = 9,                     // bytes: data to sign or signature
        TLV_TYPE_AUTH_TOKEN = 10,                   // string
        TLV_TYPE_AUTH_ID = 11,                      // string
        TLV_TYPE_AUTH_DATA = 12,                    // bytes, optional
        TLV_TYPE_PROFILE_URI = 13,                  // string
        TLV_TYPE_PROFILE_HASH = 14,                 // string
        TLV_TYPE_CERT_DER = 15,                     // bytes
        TLV_TYPE_CERT_PKCS7 = 16,                   // reserved
        TLV_TYPE_STATUSCODE = 17,                   // 64-bit status
        TLV_TYPE_ACCEPT_BANNER = 18,                // byte flag, 0 = refused
        TLV_TYPE_SERVER_PRIMARY_IP_ADDRESS = 19,    // string
        TLV_TYPE_SERVER_SECONDARY_IP_ADDRESS = 20,  // string
        TLV_TYPE_CERT_SERVER_ADDRESS = 21,          // string
        TLV_TYPE_CERTINFO = 22,                     // serialized CCertificateInfoTlv
        TLV_TYPE_BANNER = 23,                       // string
        TLV_TYPE_CERT_TYPE = 24,                    // basic value: USER_AUTH_METHOD
        TLV_TYPE_AGGAUTHCERTINFO = 25,              // serialized CCertificateInfoTlv
    };

    // Each constructor needs a protection factory: without one the status is
    // TLV_ERROR_BAD_PARAMETER. A failed base is logged and its status kept.
    // A request whose answer goes to the callback.
    UserAuthenticationTlv(long& rStatus, IIpcResponseCB* pIpcResponseCB,
                          IDataCrypt::PFDataCryptCreate pfDataCryptCreate);
    // The answer to the request whose routing is given.
    UserAuthenticationTlv(long& rStatus, CIpcResponseInfo& rIpcResponseInfo,
                          IDataCrypt::PFDataCryptCreate pfDataCryptCreate);
    // A received message; its id is not checked, the caller routes by id.
    UserAuthenticationTlv(long& rStatus, const CIpcMessage& rIpcMessage,
                          IDataCrypt::PFDataCryptCreate pfDataCryptCreate);
    ~UserAuthenticationTlv() override = default;

    // True when the kind can be read and is the named one.
    bool IsTypeAggAuth() const;
    bool IsTypeEapCredentials() const;
    bool IsTypeCertThumbprint() const;
    bool IsTypeAggAuthCertThumbprint() const;
    bool IsTypeCertSigning() const;
    bool IsTypeAuthComplete() const;
    bool IsTypeServerCert() const;

    // Append the kind attribute.
    long SetTypeAsAggAuth();
    long SetTypeAsEapCredentials();
    long SetTypeAsCertThumbprint();
    long SetTypeAsAggAuthCertThumbprint();
    long SetTypeAsCertSigning();
    long SetTypeAsAuthComplete();
    long SetTypeAsServerCert();

    // ---- builders
    long SetAggAuthRequest(const std::string& xml);
    // A requested certificate is marked by a description holding only an
    // empty thumbprint; a refused banner by attribute 18 = 0.
    long SetAggAuthResponse(const std::string& xml, bool bCertThumbprintRequested, bool bBannerAccepted,
                            bool bAggAuthCertThumbprintRequested);
    long SetAggAuthFailureResponse(long status);
    long SetEapCredentialsRequest(const std::string& message, const std::string& identityPrompt,
                                  const std::string& passwordPrompt, const std::string& verifyPasswordPrompt);
    long SetEapCredentialsResponse(const std::string& identity, const std::string& password);
    long SetCertThumbprintRequest(USER_AUTH_METHOD method);
    long SetCertThumbprintResponse(const CCertificateInfoTlv& certInfo);
    long SetCertThumbprintFailureResponse(long status);
    long SetAggAuthCertThumbprintRequest();
    long SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& certInfo);
    long SetAggAuthCertThumbprintFailureResponse(long status);
    long SetCertSigningRequest(const std::string& thumbprint, uint32_t certStoreType,
                               const std::vector<unsigned char>& dataToSign, uint32_t hashAlg);
    long SetCertSigningResponse(const std::vector<unsigned char>& signature, const CCertificateInfoTlv& certInfo);
    long SetCertSigningFailureResponse(long status);
    // Attribute 12 only when authData is not empty.
    long SetAuthCompleteRequest(const std::string& authToken, const std::string& authId,
                                const std::vector<unsigned char>& authData, const std::string& profileUri,
                                const std::string& profileHash, const std::string& primaryAddress,
                                const std::string& secondaryAddress, const std::string& banner);
    long SetAuthCompleteRequest(const std::string& primaryAddress, const std::string& secondaryAddress);
    long SetAuthCompleteResponse(long result);
    long SetServerCertRequest(const std::string& serverAddress, const std::vector<unsigned char>& pkcs7);
    long SetServerCertResponse(long status);

    // ---- readers. A message of another kind logs its text and gives
    // TLV_ERROR_UNKNOWN (GetCertThumbprintRequest: TLV_ERROR_UNEXPECTED).
    long GetAggAuthRequest(std::string& xml) const;
    long GetAggAuthResponse(std::string& xml, bool& bCertThumbprintRequested, bool& bBannerAccepted,
                            bool& bAggAuthCertThumbprintRequested) const;
    long GetAggAuthFailureResponse(long& status) const;
    long GetEapCredentialsRequest(std::string& message, std::string& identityPrompt, std::string& passwordPrompt,
                                  std::string& verifyPasswordPrompt) const;
    long GetEapCredentialsResponse(std::string& identity, std::string& password) const;
    // Sets USER_AUTH_UNKNOWN first.
    long GetCertThumbprintRequest(USER_AUTH_METHOD& method) const;
    long GetCertThumbprintResponse(CCertificateInfoTlv& certInfo) const;
    long GetCertThumbprintFailureResponse(long& status) const;
    // Clears certInfo first.
    long GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& certInfo) const;
    // Sets TLV_ERROR_UNKNOWN first.
    long GetAggAuthCertThumbprintFailureResponse(long& status) const;
    long GetCertSigningRequest(std::string& thumbprint, unsigned int& certStoreType,
                               std::vector<unsigned char>& dataToSign, unsigned int& hashAlg) const;
    long GetCertSigningResponse(std::vector<unsigned char>& signature, CCertificateInfoTlv& certInfo) const;
    long GetCertSigningFailureResponse(long& status) const;
    // A missing attribute 12 leaves authData empty.
    long GetAuthCompleteRequest(std::string& authToken, std::string& authId, std::vector<unsigned char>& authData,
                                std::string& profileUri, std::string& profileHash, std::string& primaryAddress,
                                std::string& secondaryAddress, std::string& banner) const;
    long GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const;
    long GetAuthCompleteResponse(long& result) const;
    long GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const;
    long GetServerCertResponse(long& status) const;

protected:
    // Accessors of the format that no kind of this system carries or reads:
    // a certificate in DER (attribute 15, at most 65535 bytes, else
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED and nothing added) and the thumbprint
    // inside the aggregate-authentication certificate info (attribute 25; a
    // missing attribute is an error).
    long setCertDER(const std::vector<unsigned char>& certDer);
    long getCertDER(std::vector<unsigned char>& certDer) const;
    long getAggAuthCertThumbprint(std::string& thumbprint) const;

private:
    void checkFactory(long& rStatus, IDataCrypt::PFDataCryptCreate pfDataCryptCreate);
    bool isType(USERAUTHTYPE type) const;
    // Logs the reader's text and answers TLV_ERROR_UNKNOWN when the kind is
    // another one.
    long requireType(USERAUTHTYPE type, const char* pText) const;
    // Clears the message and adds the kind.
    long begin(USERAUTHTYPE type);

    long setUserAuthType(USERAUTHTYPE type);
    long getUserAuthType(USERAUTHTYPE& type) const;
    long getVectorAttribute(std::vector<unsigned char>& value, unsigned short type) const;
    long setStatusCode(long status);
    long getStatusCode(long& status) const;
    long getUserAcceptedBannerResult(bool& bAccepted) const;
    long setCertificateInfo(unsigned short type, const CCertificateInfoTlv& certInfo);
    long getCertificateInfo(unsigned short type, CCertificateInfoTlv& certInfo) const;
    // Field helpers: read the description of the attribute (absent counts as
    // empty), set one field, append the result.
    long setCertThumbprint(const std::string& thumbprint);
    long setAggAuthCertThumbprint(const std::string& thumbprint);
    long setCertPKCS7(const std::vector<unsigned char>& pkcs7);
    long setCertField(unsigned short type, const std::string* pThumbprint, const std::vector<unsigned char>* pPkcs7);
    long getCertThumbprint(std::string& thumbprint) const;
    long getCertPKCS7(std::vector<unsigned char>& pkcs7) const;
    // The failure responses: the kind and the status.
    long setFailure(USERAUTHTYPE type, long status);
    long getFailure(USERAUTHTYPE type, const char* pText, long& status) const;
};
