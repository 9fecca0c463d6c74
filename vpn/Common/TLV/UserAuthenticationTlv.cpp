/*
 * Builds and reads the messages of the user authentication dialogue, whose values are protected by
 * a caller-supplied factory. One attribute holds the kind of the message, and the others depend on
 * it. Each Set...Request or Set...Response starts with begin, which empties the message and writes
 * the kind, then adds its attributes; the matching Get... first requires that kind and then reads
 * them. Requests, answers and failure answers of one exchange share a kind, so the caller must
 * know which of them it expects. Builders and readers stop at the first step that fails.
 */
#include "Common/TLV/UserAuthenticationTlv.h"

#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CertificateInfoAttribute.h"

// Ends a reader when the message is of another kind (already logged).
#define USERAUTH_KIND(type, text)                             \
    do {                                                      \
        const long kindStatus_ = requireType((type), (text)); \
        if (kindStatus_ != 0) {                               \
            return kindStatus_;                               \
        }                                                     \
    } while (0)

namespace {
// These texts are shared by several readers: the first serves the request, response and failure
// readers of its kind, so the function named in a log line need not be the one that was called.
const char* const AGGAUTH_TEXT = "Trying to process GetAggAuthResponse with a non-AggAuth Tlv";
const char* const CERT_THUMBPRINT_TEXT = "GetCertThumbprintResponse not valid for non Cert Thumbprint Tlv";
const char* const CERT_SIGNING_TEXT = "GetCertSigningResponse not valid for non Cert Signing Tlv";
const char* const AUTH_COMPLETE_REQUEST_TEXT = "GetAuthCompleteRequest not valid for non Auth Complete Tlv";
}  // namespace

// The factory goes to the base first and is tested afterwards, so checkFactory sees the outcome of
// both. An object whose rStatus is not 0 must not be used.
UserAuthenticationTlv::UserAuthenticationTlv(long& rStatus, IIpcResponseCB* pIpcResponseCB,
                                             IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
    : CIPCTLV(rStatus, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, pIpcResponseCB,
              pfDataCryptCreate)
{
    checkFactory(rStatus, pfDataCryptCreate);
}

UserAuthenticationTlv::UserAuthenticationTlv(long& rStatus, CIpcResponseInfo& rIpcResponseInfo,
                                             IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
    : CIPCTLV(rStatus, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, rIpcResponseInfo,
              pfDataCryptCreate)
{
    checkFactory(rStatus, pfDataCryptCreate);
}

// Wraps a received message. The kind is not looked at here; each reader tests it when called.
UserAuthenticationTlv::UserAuthenticationTlv(long& rStatus, const CIpcMessage& rIpcMessage,
                                             IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
    : CIPCTLV(rStatus, rIpcMessage, pfDataCryptCreate)
{
    checkFactory(rStatus, pfDataCryptCreate);
}

// A base failure takes precedence and is only logged, keeping its code; the factory is examined
// only when the base succeeded.
void UserAuthenticationTlv::checkFactory(long& rStatus, IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
{
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV", rStatus);
    } else if (pfDataCryptCreate == nullptr) {
        // Its values must never travel in clear.
        rStatus = TLV_ERROR_BAD_PARAMETER;
        CAPPLOG_RC(DBG_Error, "UserAuthenticationTlv", rStatus, "no value protection");
    }
}

// ------------------------------------------------------------------ kinds

long UserAuthenticationTlv::setUserAuthType(USERAUTHTYPE type)
{
    return filterStatus(AddAttribute(TLV_TYPE_USERAUTHTYPE, type));
}

// Logs any failed read, a missing kind included. The output starts as the caller's preset, which
// is why isType passes in a defined value.
long UserAuthenticationTlv::getUserAuthType(USERAUTHTYPE& type) const
{
    const long status = getBasicAs(TLV_TYPE_USERAUTHTYPE, type);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV::GetInfoByType", status);
    }
    return status;
}

// False means either another kind or a kind that could not be read; the log tells them apart.
// Because of the early return, a failed read does not match even TYPE_USERAUTH_UNKNOWN.
bool UserAuthenticationTlv::isType(USERAUTHTYPE type) const
{
    USERAUTHTYPE found = TYPE_USERAUTH_UNKNOWN;
    const long status = getUserAuthType(found);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "UserAuthenticationTlv::getUserAuthType", status, "reading the kind failed");
        return false;
    }
    return found == type;
}

// Turns the yes or no of isType into a status for the readers. A wrong kind and an unreadable one
// both give TLV_ERROR_UNKNOWN, and pText names the operation in the log.
long UserAuthenticationTlv::requireType(USERAUTHTYPE type, const char* pText) const
{
    if (isType(type)) {
        return 0;
    }
    CAPPLOG_RC(DBG_Error, "UserAuthenticationTlv::isType", TLV_ERROR_UNKNOWN, "%s", pText);
    return TLV_ERROR_UNKNOWN;
}

// Clearing first lets one object be used for several messages in turn; without it a second builder
// would add its attributes to those of the first. It also means that a builder that fails later
// has already discarded the previous content.
long UserAuthenticationTlv::begin(USERAUTHTYPE type)
{
    Clear();
    return setUserAuthType(type);
}

// Each of these reads the kind attribute again, so nothing is cached and the answer follows the
// current content. On a message without a kind they return false and log errors.
bool UserAuthenticationTlv::IsTypeAggAuth() const { return isType(TYPE_USERAUTH_EAP_AGGAUTH); }
bool UserAuthenticationTlv::IsTypeEapCredentials() const { return isType(TYPE_USERAUTH_EAP_CREDENTIALS); }
bool UserAuthenticationTlv::IsTypeCertThumbprint() const { return isType(TYPE_USERAUTH_CERT_THUMBPRINT); }
bool UserAuthenticationTlv::IsTypeAggAuthCertThumbprint() const
{
    return isType(TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT);
}
bool UserAuthenticationTlv::IsTypeCertSigning() const { return isType(TYPE_USERAUTH_CERT_SIGNING); }
bool UserAuthenticationTlv::IsTypeAuthComplete() const { return isType(TYPE_USERAUTH_AUTH_COMPLETE); }
bool UserAuthenticationTlv::IsTypeServerCert() const { return isType(TYPE_USERAUTH_SERVER_CERT); }

// Unlike the builders, these do not go through begin: they add the kind to whatever the message
// holds. Use them on an empty message, and not after a Set...Request or Set...Response, which has
// already written a kind.
long UserAuthenticationTlv::SetTypeAsAggAuth() { return setUserAuthType(TYPE_USERAUTH_EAP_AGGAUTH); }
long UserAuthenticationTlv::SetTypeAsEapCredentials() { return setUserAuthType(TYPE_USERAUTH_EAP_CREDENTIALS); }
long UserAuthenticationTlv::SetTypeAsCertThumbprint() { return setUserAuthType(TYPE_USERAUTH_CERT_THUMBPRINT); }
long UserAuthenticationTlv::SetTypeAsAggAuthCertThumbprint()
{
    return setUserAuthType(TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT);
}
long UserAuthenticationTlv::SetTypeAsCertSigning() { return setUserAuthType(TYPE_USERAUTH_CERT_SIGNING); }
long UserAuthenticationTlv::SetTypeAsAuthComplete() { return setUserAuthType(TYPE_USERAUTH_AUTH_COMPLETE); }
long UserAuthenticationTlv::SetTypeAsServerCert() { return setUserAuthType(TYPE_USERAUTH_SERVER_CERT); }

// ------------------------------------------------------- attribute access

long UserAuthenticationTlv::getVectorAttribute(std::vector<unsigned char>& value, unsigned short type) const
{
    return getVectorValue(type, value);
}

// The accessors below pass a long directly to the fixed-width helpers, so its size decides the
// width on the wire. A platform with a 32-bit long would produce a different attribute.
static_assert(sizeof(long) == 8, "a status travels as 64 bits");

// Shared by every answer made with setFailure. The argument is the code to be carried, while the
// return value tells whether adding it worked.
long UserAuthenticationTlv::setStatusCode(long status) { return addFixedValue(TLV_TYPE_STATUSCODE, status); }

long UserAuthenticationTlv::getStatusCode(long& status) const { return getFixedValue(TLV_TYPE_STATUSCODE, status); }

// Absence is reported as TLV_ERROR_NO_ATTRIBUTE and is not an error for GetAggAuthResponse, which
// takes it as an accepted banner.
long UserAuthenticationTlv::getUserAcceptedBannerResult(bool& bAccepted) const
{
    return getByteFlag(TLV_TYPE_ACCEPT_BANNER, bAccepted);
}

// An empty description is refused with CERTIFICATEINFO_ERROR_NO_DATA and adds nothing, so builders
// that pass one through fail instead of sending an attribute without content.
long UserAuthenticationTlv::setCertificateInfo(unsigned short type, const CCertificateInfoTlv& certInfo)
{
    return CertificateInfoAttribute::add(*this, type, certInfo);
}

// An absent attribute comes back unlogged as TLV_ERROR_NO_ATTRIBUTE, which lets setCertField and
// GetAggAuthResponse treat it as a normal case.
long UserAuthenticationTlv::getCertificateInfo(unsigned short type, CCertificateInfoTlv& certInfo) const
{
    return CertificateInfoAttribute::get(*this, type, certInfo);
}

// Sets one field of a certificate description: reads the description of that type from the
// message, changes the field and adds the result. Exactly one of the two pointers is meant to be
// given; with a null pThumbprint, pPkcs7 is dereferenced and so must not be null.
long UserAuthenticationTlv::setCertField(unsigned short type, const std::string* pThumbprint,
                                         const std::vector<unsigned char>* pPkcs7)
{
    CCertificateInfoTlv certInfo;
    long status = getCertificateInfo(type, certInfo);
    // No description yet is the usual case, for instance right after begin, and leaves certInfo
    // empty to start from. Any other read failure ends here, before anything is added.
    if (status != 0 && status != TLV_ERROR_NO_ATTRIBUTE) {
        return status;
    }
    status = pThumbprint != nullptr ? certInfo.SetThumbprint(*pThumbprint) : certInfo.SetCertPKCS7(*pPkcs7);
    if (status != 0) {
        return status;
    }
    return setCertificateInfo(type, certInfo);
}

// The thumbprint may be an empty string: SetAggAuthResponse passes one to ask for a certificate
// without naming it.
long UserAuthenticationTlv::setCertThumbprint(const std::string& thumbprint)
{
    return setCertField(TLV_TYPE_CERTINFO, &thumbprint, nullptr);
}

long UserAuthenticationTlv::setAggAuthCertThumbprint(const std::string& thumbprint)
{
    return setCertField(TLV_TYPE_AGGAUTHCERTINFO, &thumbprint, nullptr);
}

long UserAuthenticationTlv::setCertPKCS7(const std::vector<unsigned char>& pkcs7)
{
    return setCertField(TLV_TYPE_CERTINFO, nullptr, &pkcs7);
}

// The output is cleared before the read, so after a failure the caller holds an empty string and
// not a value from an earlier message. The status is either that of finding the description or
// that of taking the thumbprint out of it.
long UserAuthenticationTlv::getCertThumbprint(std::string& thumbprint) const
{
    thumbprint.clear();
    CCertificateInfoTlv certInfo;
    const long status = getCertificateInfo(TLV_TYPE_CERTINFO, certInfo);
    return status != 0 ? status : certInfo.GetThumbprint(thumbprint);
}

long UserAuthenticationTlv::getAggAuthCertThumbprint(std::string& thumbprint) const
{
    thumbprint.clear();
    CCertificateInfoTlv certInfo;
    const long status = getCertificateInfo(TLV_TYPE_AGGAUTHCERTINFO, certInfo);
    return status != 0 ? status : certInfo.GetThumbprint(thumbprint);
}

// The DER form has an attribute of its own and is stored as plain bytes, whereas the PKCS7 form is
// a field inside the certificate description.
long UserAuthenticationTlv::setCertDER(const std::vector<unsigned char>& certDer)
{
    return addVectorValue(TLV_TYPE_CERT_DER, certDer);
}

long UserAuthenticationTlv::getCertDER(std::vector<unsigned char>& certDer) const
{
    return getVectorAttribute(certDer, TLV_TYPE_CERT_DER);
}

// Follows the pattern of getCertThumbprint: the bytes are cleared first, then taken from the
// description under TLV_TYPE_CERTINFO.
long UserAuthenticationTlv::getCertPKCS7(std::vector<unsigned char>& pkcs7) const
{
    pkcs7.clear();
    CCertificateInfoTlv certInfo;
    const long status = getCertificateInfo(TLV_TYPE_CERTINFO, certInfo);
    return status != 0 ? status : certInfo.GetCertPKCS7(pkcs7);
}

// Builds a message of just a kind and a status code. Despite the name it also carries ordinary
// results, for SetAuthCompleteResponse and SetServerCertResponse, so the code is not tested and 0
// is sent like any other.
long UserAuthenticationTlv::setFailure(USERAUTHTYPE type, long status)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(type));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setStatusCode", setStatusCode(status));
    return 0;
}

// Two statuses are in play: the return value tells whether the message could be read, and the
// output is the code the peer sent. Check the return value first, since a wrong kind returns
// before the output is written. A normal answer of the same kind has no status code, so reading it
// this way fails, which separates the two forms.
long UserAuthenticationTlv::getFailure(USERAUTHTYPE type, const char* pText, long& status) const
{
    USERAUTH_KIND(type, pText);
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getStatusCode", getStatusCode(status));
    return 0;
}

// --------------------------------------------------------------- builders

long UserAuthenticationTlv::SetAggAuthRequest(const std::string& xml)
{
    // Request and response both use this kind and the same XML attribute; the response only adds
    // optional attributes.
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_EAP_AGGAUTH));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setAggAuthMessage", addStringValue(TLV_TYPE_AGGAUTH_XML, xml));
    return 0;
}

// Only the XML is written every time; the three flags are expressed by attributes being there or
// not. With flags true, true, false the message holds the kind, the XML and a description under
// TLV_TYPE_CERTINFO, and nothing about the banner. GetAggAuthResponse relies on exactly this
// encoding, so change both together.
long UserAuthenticationTlv::SetAggAuthResponse(const std::string& xml, bool bCertThumbprintRequested,
                                               bool bBannerAccepted, bool bAggAuthCertThumbprintRequested)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_EAP_AGGAUTH));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setAggAuthMessage", addStringValue(TLV_TYPE_AGGAUTH_XML, xml));
    // The description serves as a marker: the reader asks whether it has a thumbprint, not what
    // the thumbprint is.
    if (bCertThumbprintRequested) {
        CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCertThumbprint", setCertThumbprint(std::string()));
    }
    if (bAggAuthCertThumbprintRequested) {
        CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setAggAuthCertThumbprint", setAggAuthCertThumbprint(std::string()));
    }
    // Only a refusal is written. Leaving the attribute out for an accepted banner is what the
    // reader's default of true depends on.
    if (!bBannerAccepted) {
        CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAcceptedBannerResult", addByteFlag(TLV_TYPE_ACCEPT_BANNER, false));
    }
    return 0;
}

long UserAuthenticationTlv::SetAggAuthFailureResponse(long status)
{
    return setFailure(TYPE_USERAUTH_EAP_AGGAUTH, status);
}

// Sends the texts to be shown for each input field. All four are added without a test for
// emptiness, and the reader asks for all four.
long UserAuthenticationTlv::SetEapCredentialsRequest(const std::string& message, const std::string& identityPrompt,
                                                     const std::string& passwordPrompt,
                                                     const std::string& verifyPasswordPrompt)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_EAP_CREDENTIALS));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCredentialsMessage", addStringValue(TLV_TYPE_CREDENTIALS_MESSAGE, message));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCredentialsIdentity", addStringValue(TLV_TYPE_CREDENTIALS_IDENTITY, identityPrompt));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCredentialsPassword", addStringValue(TLV_TYPE_CREDENTIALS_PASSWORD, passwordPrompt));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCredentialsVerifyPassword", addStringValue(TLV_TYPE_CREDENTIALS_VERIFY_PASSWORD, verifyPasswordPrompt));
    return 0;
}

// Identity and password reuse the attributes that hold the prompts in the request, so the same
// attribute means a label in one direction and the user's entry in the other. There is no message
// or verification value in the answer.
long UserAuthenticationTlv::SetEapCredentialsResponse(const std::string& identity, const std::string& password)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_EAP_CREDENTIALS));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCredentialsIdentity", addStringValue(TLV_TYPE_CREDENTIALS_IDENTITY, identity));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCredentialsPassword", addStringValue(TLV_TYPE_CREDENTIALS_PASSWORD, password));
    return 0;
}

// The method is narrowed to the 16 bits of a basic value, and GetCertThumbprintRequest converts it
// back.
long UserAuthenticationTlv::SetCertThumbprintRequest(USER_AUTH_METHOD method)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_CERT_THUMBPRINT));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCertType", filterStatus(AddAttribute(TLV_TYPE_CERT_TYPE, static_cast<unsigned short>(method))));
    return 0;
}

// The description must have content. With an empty one the call fails after begin, leaving a
// message that holds only its kind; use SetCertThumbprintFailureResponse to report that there is
// no certificate.
long UserAuthenticationTlv::SetCertThumbprintResponse(const CCertificateInfoTlv& certInfo)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_CERT_THUMBPRINT));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCertificateInfo", setCertificateInfo(TLV_TYPE_CERTINFO, certInfo));
    return 0;
}

long UserAuthenticationTlv::SetCertThumbprintFailureResponse(long status)
{
    return setFailure(TYPE_USERAUTH_CERT_THUMBPRINT, status);
}

// The kind is the entire request, so the receiver needs only IsTypeAggAuthCertThumbprint to
// recognise it.
long UserAuthenticationTlv::SetAggAuthCertThumbprintRequest()
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT));
    return 0;
}

// Uses TLV_TYPE_AGGAUTHCERTINFO, not the TLV_TYPE_CERTINFO of the plain thumbprint answer; the
// reader of this kind looks only there.
long UserAuthenticationTlv::SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& certInfo)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setAggAuthCertificateInfo", setCertificateInfo(TLV_TYPE_AGGAUTHCERTINFO, certInfo));
    return 0;
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse(long status)
{
    return setFailure(TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT, status);
}

// The thumbprint travels inside a certificate description, the store type and hash algorithm as
// 32-bit values, and the data to sign as plain bytes of at most 65535.
long UserAuthenticationTlv::SetCertSigningRequest(const std::string& thumbprint, uint32_t certStoreType,
                                                  const std::vector<unsigned char>& dataToSign, uint32_t hashAlg)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_CERT_SIGNING));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCertThumbprint", setCertThumbprint(thumbprint));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCertStoreType", addFixedValue(TLV_TYPE_CERT_STORE_TYPE, certStoreType));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setHashData", addVectorValue(TLV_TYPE_HASH_DATA, dataToSign));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setHashAlg", addFixedValue(TLV_TYPE_CERT_HASH_ALG, hashAlg));
    return 0;
}

// The signature takes the place of the data to sign: both use TLV_TYPE_HASH_DATA, so only the
// direction of the message tells which one it holds. The description of the signing certificate
// goes with it and must not be empty.
long UserAuthenticationTlv::SetCertSigningResponse(const std::vector<unsigned char>& signature,
                                                   const CCertificateInfoTlv& certInfo)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_CERT_SIGNING));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setHashData", addVectorValue(TLV_TYPE_HASH_DATA, signature));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCertificateInfo", setCertificateInfo(TLV_TYPE_CERTINFO, certInfo));
    return 0;
}

long UserAuthenticationTlv::SetCertSigningFailureResponse(long status)
{
    return setFailure(TYPE_USERAUTH_CERT_SIGNING, status);
}

// Long form of the completion request, with token, profile and banner data as well as the server
// addresses. Apart from the authentication data, every value is added unconditionally, because the
// long reader treats a failed read of any of them as an error.
long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& authToken, const std::string& authId,
                                                   const std::vector<unsigned char>& authData,
                                                   const std::string& profileUri, const std::string& profileHash,
                                                   const std::string& primaryAddress,
                                                   const std::string& secondaryAddress, const std::string& banner)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_AUTH_COMPLETE));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setAuthToken", addStringValue(TLV_TYPE_AUTH_TOKEN, authToken));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setAuthID", addStringValue(TLV_TYPE_AUTH_ID, authId));
    // Empty data is expressed by leaving the attribute out, and the reader accepts its absence.
    if (!authData.empty()) {
        CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setAuthData", addVectorValue(TLV_TYPE_AUTH_DATA, authData));
    }
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setProfileURI", addStringValue(TLV_TYPE_PROFILE_URI, profileUri));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setProfileHash", addStringValue(TLV_TYPE_PROFILE_HASH, profileHash));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setPrimarySGIPAddress", addStringValue(TLV_TYPE_SERVER_PRIMARY_IP_ADDRESS, primaryAddress));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setSecondarySGIPAddress", addStringValue(TLV_TYPE_SERVER_SECONDARY_IP_ADDRESS, secondaryAddress));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setBanner", addStringValue(TLV_TYPE_BANNER, banner));
    return 0;
}

// Short form with the addresses alone. It has the same kind as the long form, so a receiver that
// calls the long reader on it fails at the token, while the short reader can handle both forms.
long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& primaryAddress,
                                                   const std::string& secondaryAddress)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_AUTH_COMPLETE));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setPrimarySGIPAddress", addStringValue(TLV_TYPE_SERVER_PRIMARY_IP_ADDRESS, primaryAddress));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setSecondarySGIPAddress", addStringValue(TLV_TYPE_SERVER_SECONDARY_IP_ADDRESS, secondaryAddress));
    return 0;
}

// The result is sent as a status code whether it means success or failure.
long UserAuthenticationTlv::SetAuthCompleteResponse(long result)
{
    return setFailure(TYPE_USERAUTH_AUTH_COMPLETE, result);
}

// The certificates are placed in a description through setCertPKCS7, unlike the raw bytes of
// setCertDER, and GetServerCertRequest takes them out the same way.
long UserAuthenticationTlv::SetServerCertRequest(const std::string& serverAddress,
                                                 const std::vector<unsigned char>& pkcs7)
{
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setUserAuthType", begin(TYPE_USERAUTH_SERVER_CERT));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCertServerAddress", addStringValue(TLV_TYPE_CERT_SERVER_ADDRESS, serverAddress));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::setCertPKCS7", setCertPKCS7(pkcs7));
    return 0;
}

long UserAuthenticationTlv::SetServerCertResponse(long status) { return setFailure(TYPE_USERAUTH_SERVER_CERT, status); }

// ---------------------------------------------------------------- readers

long UserAuthenticationTlv::GetAggAuthRequest(std::string& xml) const
{
    // The kind is tested before the XML is touched, so a message of another kind leaves the
    // caller's string as it was.
    USERAUTH_KIND(TYPE_USERAUTH_EAP_AGGAUTH, AGGAUTH_TEXT);
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getAggAuthMessage", getStringValue(TLV_TYPE_AGGAUTH_XML, xml));
    return 0;
}

// Decodes the flags that SetAggAuthResponse expresses by presence. A message with only the kind
// and the XML gives false, true, false: no certificate asked for, banner accepted.
long UserAuthenticationTlv::GetAggAuthResponse(std::string& xml, bool& bCertThumbprintRequested, bool& bBannerAccepted,
                                               bool& bAggAuthCertThumbprintRequested) const
{
    // All outputs are set before the first possible return, so a message that cannot be read never
    // looks like an accepted banner.
    bCertThumbprintRequested = false;
    bBannerAccepted = false;
    bAggAuthCertThumbprintRequested = false;
    USERAUTH_KIND(TYPE_USERAUTH_EAP_AGGAUTH, AGGAUTH_TEXT);
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getAggAuthMessage", getStringValue(TLV_TYPE_AGGAUTH_XML, xml));

    // A request for a certificate is a description that has a thumbprint.
    const unsigned short certTypes[] = {TLV_TYPE_CERTINFO, TLV_TYPE_AGGAUTHCERTINFO};
    // Entry i here belongs to entry i of certTypes; keep both arrays in the same order and adjust
    // the loop bound when adding a pair.
    bool* const flags[] = {&bCertThumbprintRequested, &bAggAuthCertThumbprintRequested};
    for (size_t i = 0; i < 2; ++i) {
        // Declared inside the loop so that the second lookup starts from an empty description and
        // cannot see the thumbprint of the first.
        CCertificateInfoTlv certInfo;
        const long status = getCertificateInfo(certTypes[i], certInfo);
        if (status == 0) {
            *flags[i] = certInfo.HasThumbprint();
        } else if (status != TLV_ERROR_NO_ATTRIBUTE) {
            // Absence leaves the flag false, but a description that is there and cannot be read
            // fails the whole call, so a damaged request is not mistaken for no request.
            CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCertificateInfo", status);
        }
    }

    const long status = getUserAcceptedBannerResult(bBannerAccepted);
    // This test must come before the logging return below, which would otherwise turn the normal
    // accepted case into an error.
    if (status == TLV_ERROR_NO_ATTRIBUTE) {
        bBannerAccepted = true;  // only a refusal is sent
        return 0;
    }
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getUserAcceptedBannerResult", status);
    return 0;
}

// Succeeds only when a status code is present, so it fails on an answer built by
// SetAggAuthResponse.
long UserAuthenticationTlv::GetAggAuthFailureResponse(long& status) const
{
    return getFailure(TYPE_USERAUTH_EAP_AGGAUTH, AGGAUTH_TEXT, status);
}

// The outputs are filled one after the other, so after a failure the earlier ones may already hold
// new text. Use them only when 0 is returned.
long UserAuthenticationTlv::GetEapCredentialsRequest(std::string& message, std::string& identityPrompt,
                                                     std::string& passwordPrompt,
                                                     std::string& verifyPasswordPrompt) const
{
    USERAUTH_KIND(TYPE_USERAUTH_EAP_CREDENTIALS, "Trying to process GetEapCredentialsRequest with a non-AggAuth Tlv");
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCredentialsMessage", getStringValue(TLV_TYPE_CREDENTIALS_MESSAGE, message));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCredentialsIdentity", getStringValue(TLV_TYPE_CREDENTIALS_IDENTITY, identityPrompt));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCredentialsPassword", getStringValue(TLV_TYPE_CREDENTIALS_PASSWORD, passwordPrompt));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCredentialsVerifyPassword", getStringValue(TLV_TYPE_CREDENTIALS_VERIFY_PASSWORD, verifyPasswordPrompt));
    return 0;
}

// Reads the same two attributes as the request reader, here holding what the user entered. A
// request would pass this reader too and yield its prompts, so the caller must know that it has an
// answer.
long UserAuthenticationTlv::GetEapCredentialsResponse(std::string& identity, std::string& password) const
{
    USERAUTH_KIND(TYPE_USERAUTH_EAP_CREDENTIALS, "Trying to process GetEapCredentialsResponse with a non-AggAuth Tlv");
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCredentialsIdentity", getStringValue(TLV_TYPE_CREDENTIALS_IDENTITY, identity));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCredentialsPassword", getStringValue(TLV_TYPE_CREDENTIALS_PASSWORD, password));
    return 0;
}

long UserAuthenticationTlv::GetCertThumbprintRequest(USER_AUTH_METHOD& method) const
{
    method = USER_AUTH_UNKNOWN;
    // Calls isType directly instead of USERAUTH_KIND because a wrong kind gives
    // TLV_ERROR_UNEXPECTED here, not TLV_ERROR_UNKNOWN. The output is USER_AUTH_UNKNOWN in that
    // case.
    if (!isType(TYPE_USERAUTH_CERT_THUMBPRINT)) {
        CAPPLOG_RC(DBG_Error, "UserAuthenticationTlv::isType", TLV_ERROR_UNEXPECTED, "%s",
                   "Trying to process GetCertThumbprintRequest with a non-CertThumbprint Tlv");
        return TLV_ERROR_UNEXPECTED;
    }
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCertType", getBasicAs(TLV_TYPE_CERT_TYPE, method));
    return 0;
}

// certInfo is not cleared here, and an empty attribute value changes nothing in it, so pass a
// fresh object. A missing description is an error for this reader.
long UserAuthenticationTlv::GetCertThumbprintResponse(CCertificateInfoTlv& certInfo) const
{
    USERAUTH_KIND(TYPE_USERAUTH_CERT_THUMBPRINT, CERT_THUMBPRINT_TEXT);
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCertificateInfo", getCertificateInfo(TLV_TYPE_CERTINFO, certInfo));
    return 0;
}

long UserAuthenticationTlv::GetCertThumbprintFailureResponse(long& status) const
{
    return getFailure(TYPE_USERAUTH_CERT_THUMBPRINT, CERT_THUMBPRINT_TEXT, status);
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& certInfo) const
{
    // Cleared ahead of the kind test, so on a wrong kind or a missing attribute the caller is not
    // left with an earlier certificate.
    certInfo.Clear();
    USERAUTH_KIND(TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT,
                  "GetAggAuthCertThumbprintResponse not valid for non agg auth cert thumbprint Tlv");
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getAggAuthCertificateInfo", getCertificateInfo(TLV_TYPE_AGGAUTHCERTINFO, certInfo));
    return 0;
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintFailureResponse(long& status) const
{
    // The preset keeps a caller that looks only at the output from taking an unread status for 0.
    status = TLV_ERROR_UNKNOWN;
    return getFailure(TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT,
                      "GetAggAuthCertThumbprintFailureResponse not valid for non agg auth cert thumbprint Tlv", status);
}

// Counterpart of SetCertSigningRequest, with all four values required. The numbers are read at the
// width of unsigned int, which has to match the uint32_t used when they were added.
long UserAuthenticationTlv::GetCertSigningRequest(std::string& thumbprint, unsigned int& certStoreType,
                                                  std::vector<unsigned char>& dataToSign, unsigned int& hashAlg) const
{
    USERAUTH_KIND(TYPE_USERAUTH_CERT_SIGNING, "GetCertSigningRequest not valid for non Cert Signing Tlv");
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCertThumbprint", getCertThumbprint(thumbprint));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCertStoreType", getFixedValue(TLV_TYPE_CERT_STORE_TYPE, certStoreType));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getHashData", getVectorAttribute(dataToSign, TLV_TYPE_HASH_DATA));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getHashAlg", getFixedValue(TLV_TYPE_CERT_HASH_ALG, hashAlg));
    return 0;
}

// Takes the signature from TLV_TYPE_HASH_DATA. A request has that attribute and a description too,
// so it would be read without an error and return the data to sign; the kind does not protect
// against the mix-up.
long UserAuthenticationTlv::GetCertSigningResponse(std::vector<unsigned char>& signature,
                                                   CCertificateInfoTlv& certInfo) const
{
    USERAUTH_KIND(TYPE_USERAUTH_CERT_SIGNING, CERT_SIGNING_TEXT);
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getHashData", getVectorAttribute(signature, TLV_TYPE_HASH_DATA));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCertificateInfo", getCertificateInfo(TLV_TYPE_CERTINFO, certInfo));
    return 0;
}

long UserAuthenticationTlv::GetCertSigningFailureResponse(long& status) const
{
    return getFailure(TYPE_USERAUTH_CERT_SIGNING, CERT_SIGNING_TEXT, status);
}

// Reads the long form. The short form has the same kind but no token, so it fails at the first
// string and not at the kind test.
long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& authToken, std::string& authId,
                                                   std::vector<unsigned char>& authData, std::string& profileUri,
                                                   std::string& profileHash, std::string& primaryAddress,
                                                   std::string& secondaryAddress, std::string& banner) const
{
    USERAUTH_KIND(TYPE_USERAUTH_AUTH_COMPLETE, AUTH_COMPLETE_REQUEST_TEXT);
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getAuthToken", getStringValue(TLV_TYPE_AUTH_TOKEN, authToken));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getAuthID", getStringValue(TLV_TYPE_AUTH_ID, authId));
    const long status = getVectorAttribute(authData, TLV_TYPE_AUTH_DATA);
    // The sender leaves out empty data, so absence is accepted and reading goes on; any other
    // failure ends the call.
    if (status != TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getAuthData", status);
    }
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getProfileURI", getStringValue(TLV_TYPE_PROFILE_URI, profileUri));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getProfileHash", getStringValue(TLV_TYPE_PROFILE_HASH, profileHash));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getPrimarySGIPAddress", getStringValue(TLV_TYPE_SERVER_PRIMARY_IP_ADDRESS, primaryAddress));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getSecondarySGIPAddress", getStringValue(TLV_TYPE_SERVER_SECONDARY_IP_ADDRESS, secondaryAddress));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getBanner", getStringValue(TLV_TYPE_BANNER, banner));
    return 0;
}

// Reads only the addresses and ignores what else is there, so it accepts messages from either
// SetAuthCompleteRequest.
long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const
{
    USERAUTH_KIND(TYPE_USERAUTH_AUTH_COMPLETE, AUTH_COMPLETE_REQUEST_TEXT);
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getPrimarySGIPAddress", getStringValue(TLV_TYPE_SERVER_PRIMARY_IP_ADDRESS, primaryAddress));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getSecondarySGIPAddress", getStringValue(TLV_TYPE_SERVER_SECONDARY_IP_ADDRESS, secondaryAddress));
    return 0;
}

// The output is the peer's result and may be 0 or an error code; the return value concerns only
// the reading.
long UserAuthenticationTlv::GetAuthCompleteResponse(long& result) const
{
    return getFailure(TYPE_USERAUTH_AUTH_COMPLETE, "GetAuthCompleteResponse not valid for non Auth  Complete Tlv",
                      result);
}

// The address is a string attribute of its own, while the certificates come out of the
// description, so a missing description fails the call with pkcs7 already emptied.
long UserAuthenticationTlv::GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const
{
    USERAUTH_KIND(TYPE_USERAUTH_SERVER_CERT, "Trying to process GetServerCertRequest with a non-Server Cert Tlv");
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCertServerAddress", getStringValue(TLV_TYPE_CERT_SERVER_ADDRESS, serverAddress));
    CAPPLOG_RETURN_IF_FAILED("UserAuthenticationTlv::getCertPKCS7", getCertPKCS7(pkcs7));
    return 0;
}

// As with the completion answer, the status delivered may be a success, so both the return value
// and the output need checking.
long UserAuthenticationTlv::GetServerCertResponse(long& status) const
{
    return getFailure(TYPE_USERAUTH_SERVER_CERT, "Trying to process GetServerCertResponse with a non-Server Cert Tlv",
                      status);
}
