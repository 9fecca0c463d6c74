/*
 * Holds the proxy details exchanged with a user or the agent and keeps user, password and
 * authority only in protected form. Setters encrypt through m_pCrypto into byte vectors; getters
 * decrypt into an UnprotectedCredential, which wipes its old text whenever it is changed. An empty
 * vector stands for a credential that was not set. If no protection object can be made, the object
 * still works, but setters return an error and getters give empty text.
 */
#include "Common/Proxy/ProxyIfc.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

#include "Common/Logging/CAppLog.h"
#include "DataCryptFactory.h"
#include "errors/GLOBALErrors.h"
#include "errors/OBFUSCATIONMGRErrors.h"

const std::string ProxyIfc::HostDataTag = "proxyhostdata";
const std::string ProxyIfc::UserTag = "proxyuser";
const std::string ProxyIfc::PswdTag = "proxypswd";
const std::string ProxyIfc::AuthorityTag = "proxyauthority";
const std::string ProxyIfc::RealmTag = "proxyrealm";
const std::string ProxyIfc::ContinueTag = "Continue";
const std::string ProxyIfc::UserLabel = "Proxy User:";
const std::string ProxyIfc::PswdLabel = "Proxy Password:";
const std::string ProxyIfc::AuthorityLabel = "Domain/Authority:";
const std::string ProxyIfc::RealmLabel = "Authentication Realm:";

// --- the plain holder -------------------------------------------------------

void ProxyIfc::UnprotectedCredential::wipe()
{
    // The bytes are overwritten before clear(), which only resets the length and would leave the
    // text in the buffer.
    OPENSSL_cleanse(&m_tstrValue[0], m_tstrValue.size());
    m_tstrValue.clear();
}

// Builds the longer text in a second buffer reserved at full size, so no growth step leaves a
// stray copy of the plain text. The old value is wiped only after it has been copied.
void ProxyIfc::UnprotectedCredential::append(const char* pValue, size_t length)
{
    std::string grown;
    grown.reserve(m_tstrValue.size() + length);
    grown.append(m_tstrValue);
    grown.append(pValue, length);
    wipe();
    m_tstrValue.swap(grown);
    // What the swap handed back is the old, now empty, buffer.
}

ProxyIfc::UnprotectedCredential& ProxyIfc::UnprotectedCredential::operator=(const UnprotectedCredential& other)
{
    // Without this test a self-assignment would wipe the value before reading it.
    if (this != &other) {
        wipe();
        append(other.m_tstrValue.data(), other.m_tstrValue.size());
    }
    return *this;
}

ProxyIfc::UnprotectedCredential& ProxyIfc::UnprotectedCredential::operator=(const char* pValue)
{
    // The text may be this holder's own (c_str()): it is copied before the
    // old value is wiped.
    std::string replacement(pValue != nullptr ? pValue : "");
    wipe();
    m_tstrValue.swap(replacement);
    return *this;
}

ProxyIfc::UnprotectedCredential& ProxyIfc::UnprotectedCredential::operator+=(const UnprotectedCredential& other)
{
    if (this == &other) {
        const UnprotectedCredential copy(other);
        append(copy.m_tstrValue.data(), copy.m_tstrValue.size());
    } else {
        append(other.m_tstrValue.data(), other.m_tstrValue.size());
    }
    return *this;
}

ProxyIfc::UnprotectedCredential& ProxyIfc::UnprotectedCredential::operator+=(const char* pValue)
{
    // Null appends nothing, whereas assigning null empties the holder.
    if (pValue != nullptr) {
        append(pValue, strlen(pValue));
    }
    return *this;
}

// --- the object ---------------------------------------------------------------

ProxyIfc::ProxyIfc(ProxyType eProxyType, bool bAgentRequest)
    : me_ProxyType(eProxyType),
      mb_AgentRequest(bAgentRequest),
      ms_ProxyMessage("Please enter the requested proxy credentials.")
{
    // A failure here does not fail construction; it shows up as an error from the first setter.
    createCrypto();
}

ProxyIfc::ProxyIfc(const ProxyIfc& rOther) : me_ProxyType(NoProxy), mb_AgentRequest(false)
{
    *this = rOther;
}

ProxyIfc& ProxyIfc::operator=(const ProxyIfc& rOther)
{
    if (this == &rOther) {
        return *this;
    }
    // Each object owns its own protection object. The credentials below are copied in encrypted
    // form and are not decrypted on the way, so this object's m_pCrypto has to be able to read
    // them.
    createCrypto();
    ms_ProxyRealm = rOther.ms_ProxyRealm;
    ms_ProxyMessage = rOther.ms_ProxyMessage;
    m_encryptedProxyUser = rOther.m_encryptedProxyUser;
    m_encryptedProxyPassword = rOther.m_encryptedProxyPassword;
    m_encryptedProxyAuthority = rOther.m_encryptedProxyAuthority;
    ms_ProxyHost = rOther.ms_ProxyHost;
    ms_ProxyPort = rOther.ms_ProxyPort;
    me_ProxyType = rOther.me_ProxyType;
    mb_AgentRequest = rOther.mb_AgentRequest;
    return *this;
}

ProxyIfc::~ProxyIfc() = default;

// Lets the smart pointer hand the object back through its own destroy call, not through delete.
void ProxyIfc::CryptoRelease::operator()(IDataCrypt* pCrypto) const
{
    pCrypto->DestroyDataCrypt();
}

namespace {

// A new protection object; with no maker offered yet there is no key store.
long makeCrypto(IDataCrypt*& rpCrypto)
{
    // Set first, so the caller sees null when there is no maker to call.
    rpCrypto = nullptr;
    const IDataCrypt::PFDataCryptCreate pfCreate = DataCryptFactory::Get();
    return pfCreate != nullptr ? pfCreate(rpCrypto) : static_cast<long>(OBFUSCATIONMGR_ERROR_NULL_POINTER);
}

}  // namespace

void ProxyIfc::createCrypto()
{
    // The old object goes first, so after a failure m_pCrypto is null, which is what the other
    // methods test for.
    m_pCrypto.reset();
    IDataCrypt* pCrypto = nullptr;
    const long status = makeCrypto(pCrypto);
    if (status != 0) {
        // No key store yet: the object works without credentials; the
        // setters say so when they are called.
        CAPPLOG_RC(DBG_Informational, "CDataCrypt", status, "proxy credentials cannot be protected yet");
        return;
    }
    m_pCrypto.reset(pCrypto);
}

void ProxyIfc::setProxyHostData(const std::string& host, const std::string& port)
{
    ms_ProxyHost = host;
    ms_ProxyPort = port;
}

// Host "pxa" with port "3128" gives "pxa:3128"; without a port the host stands alone, with no
// trailing colon.
std::string ProxyIfc::getProxyHostData() const
{
    return ms_ProxyPort.empty() ? ms_ProxyHost : ms_ProxyHost + ":" + ms_ProxyPort;
}

long ProxyIfc::setEncrypted(const std::string& text, std::vector<unsigned char>& rEncrypted)
{
    // The old value is dropped before anything can fail, so a failed call never leaves the
    // previous credential in place.
    rEncrypted.clear();
    if (m_pCrypto == nullptr) {
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    // The protected form covers the terminating zero: the agent reads it
    // back as a C text.
    const unsigned char* pPlain = reinterpret_cast<const unsigned char*>(text.c_str());
    // "bob" is protected as 4 bytes and the empty text as 1, so even an empty credential has
    // something to encrypt.
    const unsigned int plainLength = static_cast<unsigned int>(text.size() + 1);
    unsigned int needed = 0;
    // The first call passes no buffer and only asks for the size.
    // DATACRYPT_ERROR_INSUFFICIENT_BUFFER is therefore the expected answer, and any other status,
    // even 0, counts as unexpected.
    long status = m_pCrypto->EncryptData(pPlain, plainLength, nullptr, needed);
    if (status != DATACRYPT_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_ERROR_RC("CDataCrypt::EncryptData", status);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    rEncrypted.resize(needed);
    status = m_pCrypto->EncryptData(pPlain, plainLength, rEncrypted.data(), needed);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDataCrypt::EncryptData", status);
        std::fill(rEncrypted.begin(), rEncrypted.end(), 0);
        return status;
    }
    return 0;
}

long ProxyIfc::getDecrypted(const std::vector<unsigned char>& rEncrypted, UnprotectedCredential& rPlain) const
{
    if (m_pCrypto == nullptr) {
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    char* pText = nullptr;
    unsigned int length = 0;
    // The text is allocated by the protection object and has to go back through its CryptMemFree.
    const long status = m_pCrypto->DecryptStringAlloc(rEncrypted.data(), static_cast<unsigned int>(rEncrypted.size()),
                                                      pText, length);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDataCrypt::DecryptStringAlloc", status);
        return status;
    }
    // Up to the first zero byte, and never past what was decrypted: a value
    // made by someone else need not carry its terminator.
    const size_t textLength = strnlen(pText, length);
    rPlain = "";
    // Gives the bounded text a terminator, which the assignment from a char pointer needs. This
    // extra plain copy is wiped two lines further on.
    const std::string holder(pText, textLength);
    rPlain = holder.c_str();
    OPENSSL_cleanse(const_cast<char*>(holder.data()), holder.size());
    const long freeStatus = m_pCrypto->CryptMemFree(pText, true);
    // rPlain is already filled at this point, but getCredential replaces it with empty text for
    // any status other than 0.
    if (freeStatus != 0) {
        CAPPLOG_ERROR_RC("CDataCrypt::CryptMemFree", freeStatus);
        return freeStatus;
    }
    return 0;
}

long ProxyIfc::setCredential(const std::string& text, std::vector<unsigned char>& rEncrypted)
{
    // Tested here, ahead of setEncrypted, so that the caller gets a status and a log line that
    // name the real cause. The log carries the proxy host and not the credential.
    if (m_pCrypto == nullptr) {
        // Nothing to protect it with: refusing is better than pretending it
        // was kept.
        rEncrypted.clear();
        CAPPLOG_RC(DBG_Error, "CDataCrypt", OBFUSCATIONMGR_ERROR_NULL_POINTER,
                   "proxy credentials for %s not kept: nothing to protect them with", ms_ProxyHost.c_str());
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    const long status = setEncrypted(text, rEncrypted);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "ProxyIfc::setEncrypted", status, "proxy credentials for %s not kept",
                   ms_ProxyHost.c_str());
    }
    return status;
}

long ProxyIfc::setProxyUser(const std::string& user)
{
    return setCredential(user, m_encryptedProxyUser);
}

long ProxyIfc::setProxyPswd(const std::string& password)
{
    return setCredential(password, m_encryptedProxyPassword);
}

long ProxyIfc::setProxyAuthority(const std::string& authority)
{
    return setCredential(authority, m_encryptedProxyAuthority);
}

// Errors are logged and not returned: a credential that was not set and one that cannot be read
// both come back empty.
ProxyIfc::UnprotectedCredential ProxyIfc::getCredential(const std::vector<unsigned char>& rEncrypted) const
{
    UnprotectedCredential plain;
    if (rEncrypted.empty()) {
        return plain;
    }
    const long status = getDecrypted(rEncrypted, plain);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "ProxyIfc::getDecrypted", status, "proxy credentials for %s unreadable",
                   ms_ProxyHost.c_str());
        plain = "";
    }
    return plain;
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyUser() const
{
    return getCredential(m_encryptedProxyUser);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyPswd() const
{
    return getCredential(m_encryptedProxyPassword);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyAuthority() const
{
    return getCredential(m_encryptedProxyAuthority);
}

// For an NTLMProxy with authority "CORP" and user "bob" the result is "CORP\bob". Other proxy
// types, or an empty authority, give just the user.
ProxyIfc::UnprotectedCredential ProxyIfc::getProxyQualifiedUser() const
{
    UnprotectedCredential user = getProxyUser();
    if (me_ProxyType != NTLMProxy) {
        return user;
    }
    UnprotectedCredential qualified = getProxyAuthority();
    if (qualified.empty()) {
        return user;
    }
    // The literal is a single backslash.
    qualified += "\\";
    qualified += user;
    return qualified;
}

// The result points into the member vector, so it is valid only until that credential is set again
// or the object is assigned or destroyed. The method is not const because it may store a value for
// an absent credential.
const uint8_t* ProxyIfc::getEncrypted(std::vector<unsigned char>& rEncrypted)
{
    if (m_pCrypto == nullptr) {
        return nullptr;
    }
    if (rEncrypted.empty()) {
        // The agent expects a value: an absent credential travels as the
        // protected empty text.
        const long status = setEncrypted(std::string(), rEncrypted);
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "ProxyIfc::setEncrypted", status, "empty proxy credential for %s",
                       ms_ProxyHost.c_str());
            // setEncrypted can fail after it has sized the vector, and a leftover there would pass
            // for a real credential on the next call.
            rEncrypted.clear();
            return nullptr;
        }
    }
    return rEncrypted.data();
}

const uint8_t* ProxyIfc::getEncryptedProxyUser()
{
    return getEncrypted(m_encryptedProxyUser);
}

const uint8_t* ProxyIfc::getEncryptedProxyPswd()
{
    return getEncrypted(m_encryptedProxyPassword);
}

const uint8_t* ProxyIfc::getEncryptedProxyAuthority()
{
    return getEncrypted(m_encryptedProxyAuthority);
}

// Decrypts bytes that come from outside the object, with a protection object made for this one
// call and not with m_pCrypto. rOut is emptied first, so it holds no old text when an early step
// fails.
long ProxyIfc::getUnencryptedProxyString(unsigned int length, const uint8_t* pData, std::string& rOut)
{
    rOut.clear();
    if (length == 0 || pData == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    IDataCrypt* pMade = nullptr;
    long status = makeCrypto(pMade);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDataCrypt", status);
        return status;
    }
    // Owns the object from here on, so each return below destroys it.
    const std::unique_ptr<IDataCrypt, CryptoRelease> crypto(pMade);
    char* pText = nullptr;
    unsigned int textLength = 0;
    status = crypto->DecryptStringAlloc(pData, length, pText, textLength);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDataCrypt::DecryptStringAlloc", status);
        return status;
    }
    // Has to copy before CryptMemFree releases the text, and stops at the first zero byte or at
    // textLength.
    rOut.assign(pText, strnlen(pText, textLength));
    status = crypto->CryptMemFree(pText, true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDataCrypt::CryptMemFree", status);
    }
    // If only the release failed, the status is an error although rOut already holds the text.
    return status;
}
