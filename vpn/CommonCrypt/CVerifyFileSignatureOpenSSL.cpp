/*
 * Checks a signed file's embedded signature block with OpenSSL and the machine certificate store.
 * IsValid loads the file once into a CSignFile, takes certificate and signature from its TLV
 * block, verifies the signature over the signed bytes, and then applies the caller's name
 * requirements, the chain check and the signing-time checks. The first failing step ends the check
 * with its code, and zero is returned only after the last one. The smaller queries each open the
 * file for themselves and verify nothing. The methods keep nothing in the object between calls.
 */
#include "CommonCrypt/CVerifyFileSignatureOpenSSL.h"

#include <cstring>
#include <functional>
#include <memory>
#include <strings.h>

#include "Common/CSignFile.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CCodeSignTlv.h"
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "errors/GLOBALErrors.h"

// The one shared instance, with static storage. The class declares no fields of its own, so
// successive checks through it leave nothing behind for one another.
CVerifyFileSignatureOpenSSL CVerifyFileSignatureOpenSSL::s_opensslVerifyFileSignature;

namespace {

// A required attribute of the block: its size query must report a non-empty
// value, which is then read. An attribute that is present but empty proves
// nothing and makes the block invalid.
long readRequiredAttribute(const std::function<long(unsigned char*, unsigned int&)>& read,
                           std::vector<unsigned char>& rValue)
{
    // Two calls are needed because the size is unknown: the first passes no buffer and is expected
    // to fail with TLV_ERROR_INSUFFICIENT_BUFFER while setting length. Success without a buffer
    // means there was nothing to copy, and any other code is a real error handed on unchanged.
    unsigned int length = 0;
    long rc = read(nullptr, length);
    if (rc == 0) {
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    rValue.assign(length, 0);
    return read(rValue.data(), length);
}

long readCertificate(CCodeSignTlv& rTlv, std::vector<unsigned char>& rValue)
{
    return readRequiredAttribute(
        [&rTlv](unsigned char* p, unsigned int& len) { return rTlv.GetCert(p, len); }, rValue);
}

long readSignature(CCodeSignTlv& rTlv, std::vector<unsigned char>& rValue)
{
    return readRequiredAttribute(
        [&rTlv](unsigned char* p, unsigned int& len) {
            // Only the SHA-256 signature type is requested; there is no fallback to another type
            // when the block lacks it.
            return rTlv.GetSignature(nullptr, p, len, CCodeSignTlv::TYPE_SIGNATURE_SHA256);
        },
        rValue);
}

}  // namespace

// A null pszMatchSubjectName or pszOriginalName skips that comparison, while the signature, chain
// and date checks run regardless. Signature failures are therefore reported before name failures,
// and name failures before an untrusted chain.
long CVerifyFileSignatureOpenSSL::IsValid(const char* pszFile, const char* pszMatchSubjectName,
                                          unsigned long uKillEarlierDate, const char* pszOriginalName,
                                          const char* pSupportedVersion)
{
    // Used for log output only, since printing a null pointer through %s is undefined. Open still
    // receives the caller's pszFile as it came.
    const char* pszPath = pszFile ? pszFile : "(null)";
    CCodeSignTlv codeSignTlv;
    long rc = 0;
    COpenSSLCertificate certificate(rc);
    CAPPLOG_RETURN_IF_FAILED("COpenSSLCertificate", rc);

    // The file is opened and read once: the container, the signed part, the
    // signing time and the original name all come from the same bytes, even
    // when the path is pointed elsewhere while the check runs.
    CSignFile signFile;
    ISignFileInterface& rSignFile = signFile;
    rc = rSignFile.Open(pszFile);
    if (rc == 0) {
        rc = rSignFile.GetTlv(codeSignTlv);
    }
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "ExtractTLV_File", rc, "File (%s)", pszPath);
        return rc;
    }
    // The structure of the block is checked before any attribute is read from it. The detailed
    // code goes to the log, and the caller gets the single code for an invalid block.
    rc = codeSignTlv.IsValid();
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CCodeSignTlv::IsValid", rc, "%s does not contain a valid code sign TLV", pszPath);
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }

    std::vector<unsigned char> signature;
    rc = readSignature(codeSignTlv, signature);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CCodeSignTlv::GetSignature", rc, "File (%s)", pszPath);
        return rc;
    }
    std::vector<unsigned char> certDer;
    rc = readCertificate(codeSignTlv, certDer);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CCodeSignTlv::GetCert", rc, "File (%s)", pszPath);
        return rc;
    }
    rc = certificate.Open(static_cast<unsigned int>(certDer.size()), certDer.data());
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "COpenSSLCertificate::Open", rc, "File (%s)", pszPath);
        return rc;
    }

    // The signed part is borrowed from signFile: nothing here frees pBinary, and signFile stays in
    // scope until the verification has used it.
    const unsigned char* pBinary = nullptr;
    unsigned int uiBinaryLen = 0;
    rc = rSignFile.GetBinary(pBinary, uiBinaryLen);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "ISignFileInterface::GetBinary", rc, "File (%s)", pszPath);
        return rc;
    }
    // This proves only that the key in the embedded certificate signed these bytes. Whether that
    // certificate deserves trust is settled later by VerifyCodeSigningCertificate, so neither step
    // can stand in for the other.
    rc = certificate.VerifyBufferSignature(pBinary, uiBinaryLen, signature.data(),
                                           static_cast<unsigned int>(signature.size()));
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "COpenSSLCertificate::VerifyBufferSignature", rc, "File (%s)", pszPath);
        return rc;
    }

    CERT_PROPERTIES* pProps = nullptr;
    rc = certificate.GetProperties(pProps);
    std::unique_ptr<CERT_PROPERTIES> props(pProps);  // handed out also when it could not be filled
    if (rc == CERTIFICATE_ERROR_VERIFY_INVALID_NAME && pszMatchSubjectName != nullptr) {
        // A name that cannot be read whole (a NUL inside) is no signer's name.
        CAPPLOG_DEBUG(DBG_Error, "Common name does not match.  Expect(%s) Actual(unreadable)", pszMatchSubjectName);
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // Without a requested name, a certificate whose name cannot be read still ends here, with the
    // code from GetProperties instead of the name mismatch code.
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "COpenSSLCertificate::GetProperties", rc, "File (%s)", pszPath);
        return rc;
    }
    // The whole name must match: a NUL inside the certificate's name would
    // end a C-string comparison early and hide what follows it.
    const std::string& actualName = props->tstrSubjCommonName;
    // Lengths are compared first, then the text without regard to case. For a certificate name of
    // "Good", a NUL and "Evil", size() is 9 while strlen("Good") is 4, so it is refused although
    // strcasecmp alone would call the two equal.
    if (pszMatchSubjectName != nullptr && (actualName.size() != ::strlen(pszMatchSubjectName) ||
                                           ::strcasecmp(pszMatchSubjectName, actualName.c_str()) != 0)) {
        CAPPLOG_DEBUG(DBG_Error, "Common name does not match.  Expect(%s) Actual(%s)", pszMatchSubjectName,
                      props->tstrSubjCommonName.c_str());
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (pszOriginalName != nullptr) {
        rc = checkObjname(signFile, pszPath, pszOriginalName);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "checkObjname failed", rc, "Original name (%s)", pszOriginalName);
            return rc;
        }
    }
    // A version request is refused, not ignored, so no caller can take a success for a version
    // check that never ran. Callers must pass null here to get a zero result.
    if (pSupportedVersion != nullptr) {
        CAPPLOG_RC(DBG_Error, "File version check not implemented on this platform.",
                   VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED, "File (%s)", pszPath);
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    // The TLV object already in memory is passed on, so the chain check reads the same certificate
    // that verified the signature above.
    rc = VerifyCodeSigningCertificate(codeSignTlv);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "VerifyCodeSignCertificate", rc, "File (%s)", pszPath);
        return rc;
    }

    unsigned long uTimestamp = 0;
    rc = rSignFile.GetTimestamp(uTimestamp);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "ISignFileInterface::GetTimestamp", rc, "File (%s)", pszPath);
        return rc;
    }
    // The bound is inclusive: with uKillEarlierDate 1000, a timestamp of 999 is refused and 1000
    // passes. A bound of 0 refuses nothing, because the values are unsigned.
    if (uTimestamp < uKillEarlierDate) {
        CAPPLOG_RC(DBG_Error, "Timestamp predates valid epoch", CERTIFICATE_ERROR_INVALID_TIMESTAMP, "File (%s)",
                   pszPath);
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    // The signing time is what gets tested against the certificate here, not the current time.
    rc = certificate.VerifySignDate(uTimestamp);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "COpenSSLCertificate::VerifySignDate", rc, "File (%s)", pszPath);
        return rc;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Code-signing verification succeeded. File (%s)", pszPath);
    return 0;
}

// Accepts the file if one of the names matches. Each name costs a complete IsValid run, including
// opening the file again, and the loop stops at the first success. When none succeeds, the caller
// gets the code of the last name tried.
long CVerifyFileSignatureOpenSSL::IsValid(const char* pszFile, std::vector<const char*> commonNames,
                                          unsigned long uKillEarlierDate, const char* pszOriginalName,
                                          const char* pSupportedVersion)
{
    // An empty list places no requirement on the name. Without this branch the loop would not run
    // and the initial error would refuse the file.
    if (commonNames.empty()) {
        return IsValid(pszFile, static_cast<const char*>(nullptr), uKillEarlierDate, pszOriginalName,
                       pSupportedVersion);
    }
    long rc = CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    for (const char* pszName : commonNames) {
        rc = IsValid(pszFile, pszName, uKillEarlierDate, pszOriginalName, pSupportedVersion);
        if (rc == 0) {
            break;
        }
    }
    return rc;
}

// Reads the time out of the file without verifying a signature. The output is zeroed first, so a
// failed Open leaves 0 and not the caller's old value.
long CVerifyFileSignatureOpenSSL::GetTimestamp(const char* pszFile, unsigned long& uTimestamp)
{
    uTimestamp = 0;
    CSignFile signFile;
    long rc = signFile.Open(pszFile);
    CAPPLOG_RETURN_IF_FAILED("CSignFile::Open", rc);
    rc = signFile.GetTimestamp(uTimestamp);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSignFile::GetTimestamp", rc);
    }
    return rc;
}

// Gets the length by asking for the signed part and dropping the pointer, which is not valid once
// signFile is gone. No signature is verified.
long CVerifyFileSignatureOpenSSL::GetSignedLength(const char* pszFile, unsigned int& ruiSignedLength)
{
    ruiSignedLength = 0;
    CSignFile signFile;
    long rc = signFile.Open(pszFile);
    CAPPLOG_RETURN_IF_FAILED("CSignFile::Open", rc);
    const unsigned char* pBinary = nullptr;
    rc = signFile.GetBinary(pBinary, ruiSignedLength);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSignFile::GetBinary", rc);
    }
    return rc;
}

// Fills the caller's TLV from the file but does not call its IsValid, so the caller has to do that
// before relying on the contents.
long CVerifyFileSignatureOpenSSL::ExtractTLV_File(const char* pszFile, CCodeSignTlv& rFileCodeSignTlv)
{
    CSignFile signFile;
    long rc = signFile.Open(pszFile);
    CAPPLOG_RETURN_IF_FAILED("CSignFile::Open", rc);
    rc = signFile.GetTlv(rFileCodeSignTlv);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSignFile::GetTlv", rc);
    }
    return rc;
}

// Loads the file and hands over to the overload below. pszOriginalName must not be null, because
// it is turned into a std::string there; IsValid tests it before calling.
long CVerifyFileSignatureOpenSSL::checkObjname(const char* pszFile, const char* pszOriginalName)
{
    CSignFile signFile;
    long rc = signFile.Open(pszFile);
    CAPPLOG_RETURN_IF_FAILED("CSignFile::Open", rc);
    return checkObjname(signFile, pszFile, pszOriginalName);
}

long CVerifyFileSignatureOpenSSL::checkObjname(CSignFile& rSignFile, const char* pszFile,
                                               const char* pszOriginalName)
{
    std::string embedded;
    long rc = rSignFile.GetObjname(embedded);
    CAPPLOG_RETURN_IF_FAILED("CSignFile::GetObjname", rc);
    const std::string expected(pszOriginalName);
    // For an expected "tool" the prefix is "tool.", five characters: "tool.sh" matches, while
    // "toolbox" starts with "toolb" and does not. An expected "tool.sh" already has a dot, so only
    // the exact name is accepted. Case matters here, unlike in the subject name comparison.
    bool match = embedded == expected;
    if (!match && expected.find('.') == std::string::npos) {
        // "tool" also accepts "tool.sh", "tool.bin", ...: the expected name
        // is a literal prefix, never a pattern ("*" matches only "*").
        const std::string prefix = expected + ".";
        match = embedded.compare(0, prefix.size(), prefix) == 0;
    }
    if (!match) {
        CAPPLOG_DEBUG(DBG_Error, "Embedded original filename (%s) in file %s does not match %s.", embedded.c_str(),
                      pszFile, pszOriginalName);
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    return 0;
}

// Builds a one-off verification request from the block's own certificates and gives it to the
// machine PEM store. The signer certificate is mandatory and the intermediate optional, but an
// intermediate that is present and cannot be read fails the check.
long CVerifyFileSignatureOpenSSL::VerifyCodeSigningCertificate(CCodeSignTlv& rCodeSignTlv)
{
    CInstanceSmartPtr<CCollectiveCertStore> ispCertStore;
    long rc = CCollectiveCertStore::AcquireStore(ispCertStore, CERT_STORE_PEM_MACHINE, std::string(),
                                                 CERT_CONTEXT_CODESIGN);
    CAPPLOG_RETURN_IF_FAILED("CCollectiveCertStore", rc);

    // The signer's intermediate serves this one check: it travels with it.
    CVerificationRequest request;
    std::vector<unsigned char> certDer;
    rc = readCertificate(rCodeSignTlv, certDer);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCodeSignTlv::GetCert", rc);
    }
    if (rc == 0) {
        unsigned int length = 0;
        long imRc = rCodeSignTlv.GetImCert(nullptr, length);
        if (imRc == TLV_ERROR_INSUFFICIENT_BUFFER) {
            std::vector<unsigned char> imDer(length);
            rc = rCodeSignTlv.GetImCert(imDer.data(), length);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CCodeSignTlv::GetImCert", rc);
            } else {
                request.intermediates.push_back(std::move(imDer));
            }
        } else if (imRc != 0 && imRc != TLV_ERROR_NO_ATTRIBUTE) {
            // A missing intermediate is no error: TLV_ERROR_NO_ATTRIBUTE falls through and the
            // store has to build the chain without it. Other failures stop the verification before
            // it starts.
            CAPPLOG_ERROR_RC("CCodeSignTlv::GetImCert", imRc);
            rc = imRc;
        }
    }
    if (rc == 0) {
        unsigned int uiConfirmReason = 0;
        long verifyRc = ispCertStore->VerifyServerCertificate(
            static_cast<unsigned int>(certDer.size()), certDer.data(), CERT_CONTEXT_CODESIGN, nullptr,
            uiConfirmReason, CERT_VERIFY_REVOCATION_SYSTEM, false, request);
        // The findings are tested before the return code, so a nonzero uiConfirmReason refuses the
        // certificate even when verifyRc is 0. There is nobody to confirm a finding here, so each
        // one counts as final.
        if (uiConfirmReason != 0) {
            CAPPLOG_RC(DBG_Error, "An unrecoverable error has been encountered with the code signing certificate",
                       CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, "Findings 0x%x", uiConfirmReason);
            rc = CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
        } else if (verifyRc != 0) {
            CAPPLOG_ERROR_RC("CCertHelper::VerifyServerCertificate", verifyRc);
            rc = verifyRc;
        }
    }
    return rc;
}

bool CVerifyFileSignatureOpenSSL::IsBASHFile(const char* pszFile)
{
    return CSignFile::IsBashFile(pszFile);
}

bool CVerifyFileSignatureOpenSSL::IsXmlFile(const char* pszFile)
{
    return CSignFile::IsXmlFile(pszFile);
}

long CVerifyFileSignatureOpenSSL::MakeCatFilePath(const char* pszSignFile, char* pszCatFilePath)
{
    if (pszSignFile == nullptr || pszCatFilePath == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Bad parameter to MakeCatFilePath");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::string path(pszSignFile);
    // Only the last dot is dropped before the suffix is added, which keeps the old extension as
    // part of the name: "app.xml" becomes "appxml.ctl".
    size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
        path.erase(dot, 1);
    }
    path += ".ctl";
    std::memcpy(pszCatFilePath, path.c_str(), path.size() + 1);
    return 0;
}
