/*
 * Wraps one certificate, borrowed, shared, opened by thumbprint or imported, and answers questions
 * about it through a single raw pointer, mop_Certificate, whatever the ownership. That pointer may
 * be null, and the methods that use it test it first. Store work goes through a helper that is
 * created on first need and then kept. Many operations leave their result in mi_Status, so it must
 * be read before another call replaces it, while signing and the certificate description return
 * their status directly.
 */
#include "Api/CertObj.h"

#include <sstream>

#include "Api/CertStoreAccess.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/Utility/lBase64.h"
#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {
constexpr time_t kSecondsPerDay = 86400;
}

// Leaves m_ownedCertificate empty, so the destructor does not delete the certificate; the caller
// must keep it alive.
CertObj::CertObj(CCertificate* cert, CertType type, bool acceptedIfServer)
    : me_CertType(type),
      mb_AcceptServerCert(acceptedIfServer),
      mop_Certificate(cert),
      m_bCertReadOnly(true),
      mi_Status(0)
{
}

CertObj::CertObj(std::shared_ptr<CCertificate> cert, CertType type, bool acceptedIfServer)
    : CertObj(cert.get(), type, acceptedIfServer)
{
    // The raw pointer was taken in the delegated constructor, before this move empties the
    // parameter. From here the shared pointer keeps its target valid.
    m_spSharedCertificate = std::move(cert);
}

// A type other than ClientCertificate leaves the pointer null and the status 0, so a zero status
// alone does not prove that a certificate is present.
CertObj::CertObj(std::string thumbprint, CertType type, bool acceptedIfServer)
    : me_CertType(type),
      mb_AcceptServerCert(acceptedIfServer),
      mop_Certificate(nullptr),
      m_bCertReadOnly(false),
      mi_Status(0)
{
    if (type == ClientCertificate) {
        CCertHelper* pHelper = getCertHelperInstance();
        // The mask excludes no store at this step, but the helper itself was created with the
        // policy's exclusions.
        mi_Status = pHelper->OpenClientCertificate(thumbprint, mop_Certificate, 0xFFFFFFFF);
        // Ownership is taken before the status is examined, so anything the lookup put in the
        // pointer is released with this object.
        m_ownedCertificate.reset(mop_Certificate);
        if (mi_Status != 0) {
            CAPPLOG_RC(DBG_Error, "CCertHelper::OpenClientCertificate", mi_Status,
                       "Failed lookup of client certificate.");
        }
    }
    // The parameter is this constructor's own string. It is not kept as ms_Thumbprint, which
    // getCertThumbprint fills from the certificate itself.
    SecureString<std::string>::Reset(thumbprint);
}

// The object is typed ClientCertificate, not PKCS12, since after the import it stands for the
// certificate and no longer for the bundle.
CertObj::CertObj(unsigned char* pkcs12Cert, unsigned int pkcs12CertLength, std::string& OTP, std::string& storePswd,
                 unsigned int uiCertStoreAllowed)
    : me_CertType(ClientCertificate),
      mb_AcceptServerCert(false),
      mop_Certificate(nullptr),
      m_bCertReadOnly(false),
      mi_Status(0)
{
    CCertHelper* pHelper = getCertHelperInstance();
    // This status replaces the one getCertHelperInstance may have stored just before.
    mi_Status =
        pHelper->ImportPKCS12(pkcs12CertLength, pkcs12Cert, OTP, storePswd, mop_Certificate, uiCertStoreAllowed);
    m_ownedCertificate.reset(mop_Certificate);
    if (mi_Status != 0) {
        CAPPLOG_ERROR_RC("CCertHelper::ImportPKCS12", mi_Status);
    }
}

CertObj::~CertObj()
{
    // The helper goes before the certificate, as it always has.
    mop_CertHelper.reset();
    // For a borrowed or shared certificate the reset that follows has nothing to delete; a shared
    // one is released afterwards, with the members.
    mop_Certificate = nullptr;
    m_ownedCertificate.reset();
    // The PIN and the thumbprint wipe themselves.
}

// The user name and the local policy are read once, when the helper is made, so a later policy
// change does not reach this object. Creating it overwrites mi_Status; returning the existing one
// does not.
CCertHelper* CertObj::getCertHelperInstance()
{
    if (mop_CertHelper != nullptr) {
        return mop_CertHelper.get();
    }
    const std::string userName = certstoreaccess::realUserLoginName();
    const LocalQVPolicyInfo policy = certstoreaccess::localPolicy();
    long status = 0;
    // The policy lists exclusions and the helper takes the allowed stores, hence the inversion:
    // excluding 0x2 allows 0xFFFFFFFD.
    mop_CertHelper.reset(new CCertHelper(status, ~policy.ExcludeCertStores(), userName));
    mi_Status = status;
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertHelper::CCertHelper", status);
    }
    return mop_CertHelper.get();
}

// Computes the thumbprint on first use and keeps it. The reference points at the member, so it is
// valid no longer than this object; an empty string means no certificate or a failed computation.
const std::string& CertObj::getCertThumbprint()
{
    std::string& thumbprint = ms_Thumbprint;
    if (thumbprint.empty() && mop_Certificate != nullptr) {
        mi_Status = mop_Certificate->GetFingerprint(thumbprint, HASH_SHA1);
        if (mi_Status != 0) {
            CAPPLOG_ERROR_RC("CCertificate::GetFingerprint", mi_Status);
            // Clearing a partial result keeps it from being returned as the thumbprint and lets
            // the next call try again.
            SecureString<std::string>::Reset(thumbprint);
        }
    }
    return ms_Thumbprint;
}

uint32_t CertObj::GetStoreType() const
{
    return mop_Certificate != nullptr ? mop_Certificate->GetStoreType() : 0;
}

std::string CertObj::getStoreText()
{
    return mop_Certificate != nullptr ? mop_Certificate->GetStoreTypeText() : std::string();
}

// Having no certificate is not an error here: the call succeeds and the flag is false.
long CertObj::isSmartCardCert(bool& rbFromSmartcard)
{
    rbFromSmartcard = false;
    if (mop_Certificate == nullptr) {
        return 0;
    }
    const long rc = mop_Certificate->FromSmartcard(rbFromSmartcard);
    CAPPLOG_RETURN_IF_FAILED("CCertificate::FromSmartcard", rc);
    return 0;
}

VPNError CertObj::getCertificateError() { return getCertificateError(time(nullptr)); }

// Unlike getDaysUntilExpired, this leaves mi_Status alone and reports through its result. With
// NotBefore 1000 and NotAfter 2000, time 999 is not yet valid, 1000 to 1999 succeed and 2000 is
// expired.
VPNError CertObj::getCertificateError(time_t now)
{
    if (mop_Certificate == nullptr) {
        return VPNError_ClientCertificate_Missing;
    }
    CERT_PROPERTIES* pProps = nullptr;
    const long rc = mop_Certificate->GetProperties(pProps);
    VPNError result = VPNSuccess;
    if (rc != 0 || pProps == nullptr) {
        CAPPLOG_ERROR_RC("CCertificate::GetProperties", rc);
        result = VPNError_ClientCertificate_UnknownError;
    } else {
        // Both sides are compared as signed 64-bit values, so differing widths or signedness of
        // the time types cannot change the outcome.
        const auto t = static_cast<int64_t>(now);
        // One rule for validity everywhere: the chain check's, under which
        // the certificate has expired at its NotAfter second.
        if (t < static_cast<int64_t>(pProps->ulValidNotBefore)) {
            result = VPNError_ClientCertificate_NotYetValid;
        } else if (t >= static_cast<int64_t>(pProps->ulValidNotAfter)) {
            result = VPNError_ClientCertificate_Expired;
        }
    }
    // Both the failed and the successful read come through here, so a new early return above would
    // skip the release.
    mop_Certificate->FreeProperties(pProps);
    return result;
}

time_t CertObj::getDaysUntilExpired() { return getDaysUntilExpired(time(nullptr)); }

// NotBefore is not considered, so a certificate that is not valid yet still gets a count. A
// remainder below one day gives 0, which is different from the -1 for expired.
time_t CertObj::getDaysUntilExpired(time_t now)
{
    if (mop_Certificate == nullptr) {
        return -1;
    }
    CERT_PROPERTIES* pProps = nullptr;
    mi_Status = mop_Certificate->GetProperties(pProps);
    time_t days = -1;
    if (mi_Status != 0 || pProps == nullptr) {
        CAPPLOG_RC(DBG_Warning, "CCertificate::GetProperties", mi_Status, nullptr);
    } else {
        const auto t = static_cast<int64_t>(now);
        const auto notAfter = static_cast<int64_t>(pProps->ulValidNotAfter);
        // Tested before dividing, because integer division rounds towards zero: 100 seconds past
        // expiry would give 0 days and look unexpired. With 86399 seconds left the result is 0,
        // and with 172800 it is 2.
        if (t < notAfter) {
            days = static_cast<time_t>((notAfter - t) / kSecondsPerDay);
        }
    }
    mop_Certificate->FreeProperties(pProps);
    return days;
}

// Tests presence and expiry, not the start of validity. It also has a side effect: a successful
// check can remove the PIN held by the certificate, so a later signature may need it again.
bool CertObj::isCertificateValid()
{
    if (mop_Certificate == nullptr || getDaysUntilExpired() < 0) {
        return false;
    }
    // Clearing is the default, so it also happens when the preferences are unavailable or the
    // value cannot be read.
    std::string clearPin = "true";
    PreferenceMgr* pPrefs = PreferenceMgr::acquireInstance();
    if (pPrefs != nullptr && PreferenceBase::isValidPreference(ClearSmartcardPin)) {
        std::string value;
        const STATUSCODE rc = pPrefs->getPreferenceValue(ClearSmartcardPin, value);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceValue", rc);
        } else {
            clearPin = value;
        }
    }
    // Pairs with acquireInstance above and is reached whether or not the value could be read.
    if (pPrefs != nullptr) {
        pPrefs->releaseInstance();
    }
    // The comparison is exact, so any other text keeps the PIN. The copy in ms_CertPin is not
    // touched either way.
    if (clearPin == "true") {
        mop_Certificate->SetPassword(nullptr);
    }
    return true;
}

// An empty text means that there is no certificate; properties that cannot be read give a fixed
// message, with the cause in mi_Status.
std::string CertObj::toString()
{
    if (mop_Certificate == nullptr) {
        return std::string();
    }
    CERT_PROPERTIES* pProps = nullptr;
    mi_Status = mop_Certificate->GetProperties(pProps);
    std::string text;
    if (mi_Status != 0 || pProps == nullptr) {
        text = "Failed getting properties";
    } else {
        text = "Subject Name: " + pProps->tstrSubjName + "\nIssuer Name : " + pProps->tstrIssuerName +
               "\nStore : " + getStoreText();
    }
    mop_Certificate->FreeProperties(pProps);
    return text;
}

// The PIN is stored even when there is no certificate to give it to.
void CertObj::setCertPin(std::string pin)
{
    ms_CertPin = pin;
    if (mop_Certificate != nullptr) {
        // Passes the member's characters rather than the parameter's, which are wiped just below.
        mop_Certificate->SetPassword(ms_CertPin.c_str());
    }
    SecureString<std::string>::Reset(pin);
}

// Signs in two calls: the first passes no buffer and learns the length, the second fills a buffer
// of that length. A caller must check the status before using rvSignature, which has already been
// resized if the second call fails.
long CertObj::HashAndSignData(const std::vector<unsigned char>& vData, std::vector<unsigned char>& rvSignature,
                              eHashAlg hashAlg)
{
    if (mop_Certificate == nullptr) {
        CAPPLOG_ERROR_RC("CertObj::HashAndSignData", CERTIFICATE_ERROR_NULL_POINTER);
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const auto dataLength = static_cast<uint32_t>(vData.size());
    uint32_t length = 0;
    long status =
        mop_Certificate->HashAndSignData(vData.data(), dataLength, nullptr, length, hashAlg, PADDING_RSA_PKCS1);
    // A query without a buffer is expected to fail in exactly this way, with the length filled in;
    // a 2048-bit RSA key needs 256 bytes. Success would mean that no usable length is known, so it
    // becomes an error.
    if (status != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        if (status == 0) {
            status = CERTIFICATE_ERROR_UNEXPECTED;  // a size query that signs nothing
        }
        CAPPLOG_ERROR_RC("CCertificate::HashAndSignData", status);
        return status;
    }
    rvSignature.assign(length, 0);
    status = mop_Certificate->HashAndSignData(vData.data(), dataLength, rvSignature.data(), length, hashAlg,
                                              PADDING_RSA_PKCS1);
    CAPPLOG_RETURN_IF_FAILED("CCertificate::HashAndSignData", status);
    // The second call may need less than was reserved, as with DER-encoded ECDSA signatures: 72
    // bytes reserved and 70 written leaves 70, without trailing zeros.
    rvSignature.resize(length);
    return 0;
}

// Fills the description step by step and stops at the first failure, so an error can leave it
// partly filled.
long CertObj::GetCertificateInfo(CCertificateInfoTlv& rCertificateInfo, bool bGetPKCS7)
{
    if (mop_Certificate == nullptr) {
        CAPPLOG_RC(DBG_Error, "CertObj::GetCertificateInfo", CERTIFICATE_ERROR_NOT_INITIALIZED,
                   "CCertificate is NULL");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long rc = mop_Certificate->GetCertificateInfo(rCertificateInfo);
    CAPPLOG_RETURN_IF_FAILED("CCertificate::GetCertificateInfo", rc);
    if (!bGetPKCS7) {
        return 0;
    }
    std::string thumbprint;
    // The thumbprint comes from the description just filled in, so this must follow the
    // certificate's own GetCertificateInfo. The helper then uses it to find the certificate and
    // build the PKCS#7.
    rc = rCertificateInfo.GetThumbprint(thumbprint);
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::GetThumbprint", rc);
    std::vector<unsigned char> pkcs7;
    rc = getCertHelperInstance()->GetCertPKCS7(thumbprint, pkcs7);
    CAPPLOG_RETURN_IF_FAILED("CCertHelper::GetCertPKCS7", rc);
    rc = rCertificateInfo.SetCertPKCS7(pkcs7);
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetCertPKCS7", rc);
    return 0;
}

// Extends the shorter overload with the fields for a signature that has already been made; this
// method signs nothing itself.
long CertObj::GetCertificateInfo(CCertificateInfoTlv& rCertificateInfo, const std::string& tstrCertStoreId,
                                 const std::string& tstrHashAlg, const std::string& tstrMsgSignature, bool bGetPKCS7)
{
    if (mop_Certificate == nullptr) {
        CAPPLOG_RC(DBG_Error, "CertObj::GetCertificateInfo", CERTIFICATE_ERROR_NOT_INITIALIZED,
                   "CCertificate is NULL");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long rc = GetCertificateInfo(rCertificateInfo, bGetPKCS7);
    if (rc != 0) {
        return rc;
    }
    rc = rCertificateInfo.SetCertAuthSignatureHashAlg(tstrHashAlg);
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetCertAuthSignatureHashAlg", rc);
    rc = rCertificateInfo.SetCertStoreMultiCertAuth(tstrCertStoreId);
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetCertStoreMultiCertAuth", rc);
    // The signature is passed on as received, with no encoding here, so the caller supplies it in
    // Base64.
    rc = rCertificateInfo.SetCertAuthSignatureBase64(tstrMsgSignature);
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetCertAuthSignatureBase64", rc);
    rc = rCertificateInfo.SetCertFormat("pkcs7");
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetCertFormat", rc);

    std::vector<unsigned char> pkcs7;
    if (bGetPKCS7) {
        // Reads back the bytes the shorter overload stored, rather than building the PKCS#7 again.
        // When it was not requested, the vector stays empty and the encoder gets no input.
        rc = rCertificateInfo.GetCertPKCS7(pkcs7);
        CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::GetCertPKCS7", rc);
    }
    // The string is built from iterators because PKCS#7 is binary and may contain zero bytes,
    // which would end a string built from a plain character pointer.
    std::istringstream in(std::string(pkcs7.begin(), pkcs7.end()));
    std::ostringstream out;
    lBase64::Encode(in, out, 64);
    rc = rCertificateInfo.SetCertBase64(out.str());
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetCertBase64", rc);
    return 0;
}
