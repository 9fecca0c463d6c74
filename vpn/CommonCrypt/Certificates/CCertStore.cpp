/*
 * Selects client certificates from a store and turns verification results into reason bits, status
 * codes and text. Selection enumerates the store into a list of owned pointers, tests each
 * certificate against the caller's criteria, hands over what was accepted and deletes the rest, so
 * a pointer belongs to one list at a time. The result side revolves around the reason bits: a
 * status is mapped to a reason, reasons gathered by a caller are reduced to one status by
 * priority, and each bit can be looked up for a message to show or log.
 */
#include "CommonCrypt/Certificates/CCertStore.h"

#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Utility/CBinHex.h"
#include "Common/i18n/UITranslator.h"
#include "CommonCrypt/Certificates/CCertDistName.h"
#include "CommonCrypt/Certificates/CCertNameList.h"
#include "CommonCrypt/Certificates/CCertificate.h"

namespace {

const uint32_t kDetailMask = 0x9DF;

std::string details(CCertificate* pCert)
{
    return pCert->ToString(kDetailMask);
}

// Skip leaves a certificate in the working list, which is deleted at the end. Front and Back both
// accept it, but Back marks one that lacks a usage extension the caller asked for and places it
// after those marked Front.
enum class Placement { Skip, Front, Back };

}  // namespace

CCertStore::~CCertStore() = default;

// Encodes the intermediates on the first call and returns the cached list from then on, so a later
// change to intermediateCerts is not picked up. A null certificate or one that cannot be encoded
// is left out, which means that positions in the two lists need not agree.
const std::vector<std::vector<uint8_t>>& CVerificationRequest::IntermediateCertsDer() const
{
    if (!m_bIntermediateCertsEncoded) {
        m_bIntermediateCertsEncoded = true;
        for (X509* pCert : intermediateCerts) {
            unsigned char* pDer = nullptr;
            // With pDer null, i2d_X509 allocates the buffer itself. It is copied and freed in the
            // same round, and OPENSSL_free accepts the null that remains when nothing was encoded.
            const int length = pCert != nullptr ? i2d_X509(pCert, &pDer) : 0;
            if (length > 0) {
                m_intermediateCertsDer.emplace_back(pDer, pDer + length);
            }
            OPENSSL_free(pDer);
        }
    }
    return m_intermediateCertsDer;
}

// Reports success together with false, so the caller reads it as a definite "do not check" and not
// as a failed query.
long CCertStore::GetSystemCertRevocationFlag(bool& rbCheckRevocation)
{
    rbCheckRevocation = false;
    return 0;
}

// Replaces the whole list; pins set by an earlier call are not kept.
void CCertStore::SetCertificatePinList(const std::list<std::string>& rlCertificatePins)
{
    m_lCertificatePins = rlCertificatePins;
}

// Deletes the certificates as well as the list nodes, so a pointer the caller wants to keep must
// be taken out of the list first. The count includes null entries, which delete ignores.
unsigned int CCertStore::FreeCertList(std::list<CCertificate*>& rCertList) const
{
    const unsigned int count = static_cast<unsigned int>(rCertList.size());
    for (CCertificate* pCert : rCertList) {
        delete pCert;
    }
    rCertList.clear();
    return count;
}

// Algorithm and length must agree before any bytes are compared. Since the lengths are equal by
// then, the one check against the array size keeps memcmp inside both arrays.
bool CCertStore::compareCertHash(const CERT_HASH& rHash1, const CERT_HASH& rHash2)
{
    return rHash1.hashAlg == rHash2.hashAlg && rHash1.uiHashLen == rHash2.uiHashLen &&
           rHash1.uiHashLen <= sizeof rHash1.hashData &&
           std::memcmp(rHash1.hashData, rHash2.hashData, rHash1.uiHashLen) == 0;
}

// The arguments are not interchangeable: rEntry1 holds the criteria and rEntry2 the certificate's
// details. An empty name in rEntry1 accepts any name, while an empty name in rEntry2 fails against
// a criterion that is set.
bool CCertStore::compareCertEntry(const CERT_ENTRY& rEntry1, const CERT_ENTRY& rEntry2)
{
    if (rEntry1.serialHash.hashAlg != HASH_NONE && rEntry1.serialHash.hashAlg == rEntry2.serialHash.hashAlg &&
        rEntry1.serialHash.uiHashLen == rEntry2.serialHash.uiHashLen && !compareCertHash(rEntry1.serialHash, rEntry2.serialHash)) {
        return false;
    }
    // strnlen stops at the end of the array, so a name that fills it without a terminator is still
    // read within bounds. Comparing the lengths too keeps "vpn" from matching "vpn2"; the match is
    // exact, case included.
    const size_t cnLength = strnlen(rEntry1.szCommonName, sizeof rEntry1.szCommonName);
    if (cnLength != 0 && (cnLength != strnlen(rEntry2.szCommonName, sizeof rEntry2.szCommonName) ||
                          std::memcmp(rEntry1.szCommonName, rEntry2.szCommonName, cnLength) != 0)) {
        return false;
    }
    const size_t subjLength = strnlen(rEntry1.szSubjName, sizeof rEntry1.szSubjName);
    return subjLength == 0 || (subjLength == strnlen(rEntry2.szSubjName, sizeof rEntry2.szSubjName) &&
                               std::memcmp(rEntry1.szSubjName, rEntry2.szSubjName, subjLength) == 0);
}

// Moves the matching certificates to rCertList, whose owner must then free them. When both
// criteria are given, a certificate has to satisfy both. If none was added, the status of the last
// certificate examined is returned. That can be 0, for example when the store is empty, so a
// caller must also look at the list.
long CCertStore::GetCertificates(CERT_ENTRY* pCertEntry, CCertNameList* pCertNameList,
                                 std::list<CCertificate*>& rCertList)
{
    if (pCertEntry == nullptr && pCertNameList == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> working;
    long rc = Enumerate(CERT_TYPE_ENDENTITY, working);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertStore::Enumerate", rc);
        FreeCertList(working);
        return rc;
    }
    bool bAdded = false;
    std::list<CCertificate*> backs;
    auto it = working.begin();
    while (it != working.end()) {
        CCertificate* pCert = *it;
        // A null entry ends the search, but certificates accepted before it stay in rCertList and
        // the call then still returns 0.
        if (pCert == nullptr) {
            rc = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }
        Placement placement = Placement::Front;
        long checkRc = 0;
        if (pCertEntry != nullptr) {
            CERT_ENTRY* pEntry = nullptr;
            long entryRc = pCert->GetEntry(pEntry);
            // Ownership is taken before the status is tested, so an entry that arrives together
            // with an error is freed as well.
            std::unique_ptr<CERT_ENTRY> entry(pEntry);
            if (entryRc != 0 || !entry) {
                // One certificate that cannot be read whole (a name holding a
                // NUL, an issuer without entries) says nothing about the
                // others: it is left out and the selection goes on.
                rc = entryRc != 0 ? entryRc : CERTSTORE_ERROR_NULL_POINTER;
                CAPPLOG_RC(DBG_Warning, "CCertificate::GetEntry", rc,
                           "Ignoring client certificate whose details cannot be read.");
                ++it;
                continue;
            }
            // An empty criterion is not tested. A certificate without any KU extension is treated
            // differently from one whose KU is wrong: the first is merely placed last unless
            // bMatchOnlyCertsWithKU is set, the second is dropped in either case. The EKU test
            // below follows the same rule with its own flag.
            if (pCertEntry->szCertMatchKU[0] != '\0') {
                checkRc = pCert->VerifyKeyUsage(pCertEntry->szCertMatchKU);
                if (checkRc == CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND) {
                    if (pCertEntry->bMatchOnlyCertsWithKU) {
                        CAPPLOG_DEBUG(DBG_Informational,
                                      "Ignoring client certificate because it does not have KU extension. "
                                      "Certificate details:\n %s", details(pCert).c_str());
                        placement = Placement::Skip;
                    } else {
                        placement = Placement::Back;
                    }
                } else if (checkRc != 0) {
                    CAPPLOG_DEBUG(DBG_Informational,
                                  "Ignoring client certificate because it does not contain the required KU "
                                  "extension. Certificate details:\n%s", details(pCert).c_str());
                    placement = Placement::Skip;
                }
            }
            // Each later test runs only while the certificate is still accepted; without that
            // condition a missing EKU could turn Skip back into Back. Back is kept too: a
            // certificate without KU stays there even when its EKU matches.
            if (placement != Placement::Skip && pCertEntry->szCertMatchEKU[0] != '\0') {
                checkRc = pCert->VerifyExtKeyUsage(pCertEntry->szCertMatchEKU);
                if (checkRc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
                    if (pCertEntry->bMatchOnlyCertsWithEKU) {
                        CAPPLOG_DEBUG(DBG_Informational,
                                      "Ignoring client certificate because it does not have EKU extension. "
                                      "Certificate details:\n%s", details(pCert).c_str());
                        placement = Placement::Skip;
                    } else {
                        placement = Placement::Back;
                    }
                } else if (checkRc != 0) {
                    CAPPLOG_DEBUG(DBG_Informational,
                                  "Ignoring client certificate because it does not contain the required EKU "
                                  "extension. Certificate details:\n%s", details(pCert).c_str());
                    placement = Placement::Skip;
                }
            }
            if (placement != Placement::Skip && pCertEntry->szCertMatchDN[0] != '\0') {
                checkRc = pCert->VerifyDistName(pCertEntry->szCertMatchDN);
                if (checkRc != 0) {
                    CAPPLOG_DEBUG(DBG_Informational, "Certificate does not match criteria: %s\n\nCertificate details:\n%s",
                                  pCertEntry->szCertMatchDN, details(pCert).c_str());
                    placement = Placement::Skip;
                } else {
                    CAPPLOG_DEBUG(DBG_Informational, "Certificate matches criteria: %s\n\nCertificate details:\n%s",
                                  pCertEntry->szCertMatchDN, details(pCert).c_str());
                }
            }
            // compareCertEntry yields no status, so a certificate refused here keeps the checkRc
            // of the tests before it, which may be 0.
            if (placement != Placement::Skip && !compareCertEntry(*pCertEntry, *entry)) {
                placement = Placement::Skip;
            }
        }
        // A candidate stays only when its issuer is found in the list: an
        // issuer known to be missing excludes it, and so does any other
        // failure of the check, since a check that could not run proves
        // nothing.
        if (placement != Placement::Skip && pCertNameList != nullptr) {
            checkRc = certFromIssuerList(pCert, pCertNameList);
            if (checkRc != 0) {
                placement = Placement::Skip;
            }
        }
        // Overwritten for each certificate that gets this far, including accepted ones placed at
        // the back with a "not found" status. That is why bAdded, and not rc, decides whether the
        // call succeeded.
        rc = checkRc;
        if (placement == Placement::Skip) {
            ++it;
            continue;
        }
        // The pointer has to leave working before the end, or FreeCertList would delete a
        // certificate the caller now holds. erase also returns the next position, so the loop must
        // not advance it again.
        it = working.erase(it);
        bAdded = true;
        if (placement == Placement::Front) {
            // push_front reverses the order of enumeration. If A, B and C are listed, B is marked
            // Back and rCertList starts empty, the result is C, A, B.
            rCertList.push_front(pCert);
        } else {
            backs.push_back(pCert);
        }
    }
    rCertList.splice(rCertList.end(), backs);
    FreeCertList(working);
    return bAdded ? 0 : rc;
}

// Accepts a certificate when the issuer of any member of its chain is on the list, not just its
// direct issuer. With a chain of a leaf issued by Sub and Sub issued by Root, a list naming only
// Root matches at the second member. An empty chain gives CERTSTORE_ERROR_CERT_NOT_FOUND.
long CCertStore::certFromIssuerList(CCertificate* pSubjCert, CCertNameList* pCANameList)
{
    if (pSubjCert == nullptr || pCANameList == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> chain;
    long rc = GetCertChain(pSubjCert, chain);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertStore::GetCertChain", rc);
        FreeCertList(chain);
        return rc;
    }
    rc = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertificate* pMember : chain) {
        if (pMember == nullptr) {
            rc = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }
        CCertDistName* pIssuer = nullptr;
        long nameRc = pMember->GetIssuerDistName(pIssuer);
        std::unique_ptr<CCertDistName> issuer(pIssuer);
        if (nameRc != 0) {
            CAPPLOG_ERROR_RC("CCertificate::GetIssuerDistName", nameRc);
            // An issuer name that cannot be read ends the search with its error, and
            // GetCertificates then excludes the certificate.
            rc = nameRc;
            break;
        }
        // After a miss the loop goes on with FindName's status in rc, so when no member matches,
        // the status of the last lookup is returned.
        rc = pCANameList->FindName(issuer.get());
        if (rc == 0) {
            break;
        }
    }
    FreeCertList(chain);
    return rc;
}

// Finds a certificate by fingerprint, computed with the algorithm named in pCertHash. On success
// the caller owns rpCert; on failure it is left as it was.
long CCertStore::OpenCertificate(CERT_HASH* pCertHash, CCertificate*& rpCert)
{
    if (pCertHash == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> certs;
    long rc = Enumerate(CERT_TYPE_ENDENTITY, certs);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertStore::Enumerate", rc);
        FreeCertList(certs);
        return rc;
    }
    rc = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (auto it = certs.begin(); it != certs.end(); ++it) {
        if (*it == nullptr) {
            break;
        }
        CERT_HASH hash;
        long hashRc = (*it)->GetFingerprint(hash, pCertHash->hashAlg);
        if (hashRc != 0) {
            CAPPLOG_ERROR_RC("CCertificate::GetFingerprint", hashRc);
            break;
        }
        if (compareCertHash(hash, *pCertHash)) {
            rpCert = *it;
            // The match is taken out of the list so that FreeCertList below does not delete it.
            // erase invalidates the iterator, so the loop has to end here.
            certs.erase(it);
            rc = 0;
            break;
        }
    }
    FreeCertList(certs);
    return rc;
}

// Takes the fingerprint as hexadecimal text, two digits to a byte, and searches with the binary
// form. Half the text length is checked against hashData first, so the converted bytes fit.
long CCertStore::OpenCertificate(std::string tstrCertTp, CCertificate*& rpCert, eHashAlg hashAlg)
{
    if (tstrCertTp.empty() || tstrCertTp.size() / 2 > sizeof(CERT_HASH{}.hashData)) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CERT_HASH hash;
    unsigned length = sizeof hash.hashData;
    // Rounds down to whole bytes: 40 digits give 20 bytes, the size of a SHA-1 hash, and a 41st
    // digit would be ignored.
    const unsigned evenLength = static_cast<unsigned>(tstrCertTp.size() / 2 * 2);
    long rc = CBinHex::hex2bin(tstrCertTp.c_str(), evenLength, hash.hashData, length);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CBinHex::hex2bin", rc);
        return rc;
    }
    hash.uiHashLen = evenLength / 2;
    // The text does not say which algorithm produced it, so the caller must name the right one;
    // the fingerprints it is compared with are computed with this algorithm.
    hash.hashAlg = hashAlg;
    return OpenCertificate(&hash, rpCert);
}

// Hands over the first certificate of the selection and deletes the others, so one with the
// requested usage extensions wins over one that merely lacks them.
long CCertStore::OpenCertificate(CERT_ENTRY* pCertEntry, CCertificate*& rpCert)
{
    if (pCertEntry == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> certs;
    long rc = GetCertificates(pCertEntry, nullptr, certs);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("GetCertifcates", rc);
        FreeCertList(certs);
        return rc;
    }
    // GetCertificates can return 0 without having added anything, and calling front() on an empty
    // list is undefined.
    if (certs.empty()) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    rpCert = certs.front();
    certs.pop_front();
    FreeCertList(certs);
    return 0;
}

// First step from an OCSP result to a message: a timeout becomes
// CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT, which GetConfirmReasonFromStatusCode turns into
// CERT_CONFIRM_OCSP_UNAVAILABLE, which has a text in the map below. Success has no case and would
// come out as the general client error, so this is for failures only.
long CCertStore::GetCertificateStatusCode(long lOcspStatus)
{
    switch (lOcspStatus) {
    case CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND:
        return lOcspStatus;
    case OCSPCLIENT_ERROR_TIMEOUT:
        return CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT;
    case OCSPCLIENT_ERROR_RESPONSE_STATUS_MALFORMEDREQUEST:
    case OCSPCLIENT_ERROR_RESPONSE_STATUS_INTERNALERROR:
    case OCSPCLIENT_ERROR_RESPONSE_STATUS_TRYLATER:
    case OCSPCLIENT_ERROR_RESPONSE_STATUS_SIGREQUIRED:
    case OCSPCLIENT_ERROR_RESPONSE_STATUS_UNAUTHORIZED:
        return CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR;
    case OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED:
        return CERTIFICATE_ERROR_VERIFY_REVOKED;
    case OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN:
        return CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO;
    case OCSPCLIENT_ERROR_PARSING_URL:
        return CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL;
    case OCSPCLIENT_ERROR_SIGNER_CERTIFICATE_NOT_FOUND:
    case OCSPCLIENT_ERROR_ISSUER_CERTIFICATE_NOT_FOUND:
        return CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND;
    case OCSPCLIENT_ERROR_CERTIFICATE_VERIFY_ERROR:
    case OCSPCLIENT_ERROR_ROOT_CA_NOT_TRUSTED:
    case OCSPCLIENT_ERROR_NO_CERTIFICATES_IN_CHAIN:
    case OCSPCLIENT_ERROR_UNKNOWN_MESSAGE_DIGEST:
    case OCSPCLIENT_ERROR_MISSING_OCSPSIGNING_USAGE:
        return CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR;
    default:
        return CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR;
    }
}

// Several statuses share a reason, so the original status cannot be recovered from it.
// CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER counts as untrusted, not as revoked, and so does not
// select the revoked row in GetStatusCodeFromConfirmReasons.
unsigned int CCertStore::GetConfirmReasonFromStatusCode(long lStatus)
{
    switch (lStatus) {
    case 0:
        return 0;
    case CERTIFICATE_ERROR_VERIFY_REVOKED:
        return CERT_CONFIRM_REVOKED;
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_BUILD_CHAIN_FAILED:
        return CERT_CONFIRM_UNTRUSTED;
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND:
        return CERT_CONFIRM_NAME_MISMATCH;
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
        return CERT_CONFIRM_WRONG_PURPOSE;
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
        return CERT_CONFIRM_NOT_FIPS;
    case CERTIFICATE_ERROR_EXPIRED:
        return CERT_CONFIRM_EXPIRED;
    case CERTIFICATE_ERROR_NOT_VALID_YET:
        return CERT_CONFIRM_NOT_YET_VALID;
    case CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        return CERT_CONFIRM_PIN_FAILED;
    case CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT:
        return CERT_CONFIRM_OCSP_UNAVAILABLE;
    case CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR:
        return CERT_CONFIRM_OCSP_BAD_REQUEST;
    case CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO:
        return CERT_CONFIRM_NO_REVOCATION_INFO;
    case CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL:
        return CERT_CONFIRM_OCSP_BAD_RESPONDER;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND:
        return CERT_CONFIRM_OCSP_ISSUER_NOT_FOUND;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR:
        return CERT_CONFIRM_OCSP_UNTRUSTED;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR:
        return CERT_CONFIRM_OCSP_CLIENT_ERROR;
    default:
        CAPPLOG_DEBUG(DBG_Informational, "unhandled status code conversion 0x%08lx", static_cast<unsigned long>(lStatus));
        return CERT_CONFIRM_UNSPECIFIED;
    }
}

// Reduces a set of reasons to one status, most severe first: an unrecoverable bit outranks an
// ask-user bit, which outranks the remaining ones. An ask-user reason beside an unrecoverable one
// therefore does not produce the ask-user status. No bits give 0.
long CCertStore::GetStatusCodeFromConfirmReasons(unsigned int uiReasons)
{
    if ((uiReasons & CERT_CONFIRM_UNRECOVERABLE_MASK) == 0) {
        if ((uiReasons & CERT_CONFIRM_ASK_USER_MASK) != 0) {
            return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
        }
        return uiReasons != 0 ? static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED) : 0L;
    }
    // The order of the rows is the priority, and the first bit found decides. If
    // CERT_CONFIRM_REVOKED and CERT_CONFIRM_PIN_FAILED are both set, the result is
    // CERTIFICATE_ERROR_VERIFY_REVOKED because its row comes earlier.
    static const struct {
        unsigned int bit;
        long status;
    } kPriority[] = {
        {CERT_CONFIRM_NOT_FIPS, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {CERT_CONFIRM_REVOKED, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {CERT_CONFIRM_KEY_SIZE, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {CERT_CONFIRM_DISTRUSTED, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
        {CERT_CONFIRM_SIGNATURE_ALGORITHM, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
        {CERT_CONFIRM_BAD_SIGNATURE, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
        {CERT_CONFIRM_INVALID_NAME, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
        {CERT_CONFIRM_INVALID_POLICY, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
        {CERT_CONFIRM_MALFORMED, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {CERT_CONFIRM_PIN_FAILED, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
    };
    for (const auto& entry : kPriority) {
        if ((uiReasons & entry.bit) != 0) {
            return entry.status;
        }
    }
    // Reached when an unrecoverable bit is set but no bit has a row in the table.
    return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE;
}

bool CCertStore::IsRecoverableStatus(long lStatus)
{
    switch (lStatus) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
        return true;
    default:
        // The OCSP statuses are tested as a numeric range, so the result depends on how the codes
        // are numbered: a new code placed between these two would count as recoverable without
        // being named here.
        return lStatus >= static_cast<long>(CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT) &&
               lStatus <= static_cast<long>(CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR);
    }
}

// The map is built on the first call and shared from then on; C++ guarantees that this
// initialisation is thread-safe. Each key must be a single bit, because GetConfirmReasonStrings
// looks up one bit at a time and would not find a combined value.
const std::map<unsigned int, std::string>& CCertStore::createCertErrorStringMap()
{
    static const std::map<unsigned int, std::string> kTexts = {
        {CERT_CONFIRM_NAME_MISMATCH, "Certificate does not match the server name."},
        {CERT_CONFIRM_EXPIRED, "Certificate has expired."},
        {CERT_CONFIRM_NOT_YET_VALID, "Certificate is not yet valid."},
        {CERT_CONFIRM_UNTRUSTED, "Certificate is from an untrusted source."},
        {CERT_CONFIRM_WRONG_PURPOSE, "Certificate is not identified for this purpose."},
        {CERT_CONFIRM_REVOKED, "Certificate has been revoked."},
        {CERT_CONFIRM_MALFORMED, "Certificate is malformed."},
        {CERT_CONFIRM_NOT_FIPS, "Certificate is not compliant with FIPS policy."},
        {CERT_CONFIRM_INVALID_DATE, "Certificate has an invalid date."},
        {CERT_CONFIRM_DISTRUSTED, "Certificate is explicitly distrusted."},
        {CERT_CONFIRM_NO_REVOCATION_INFO,
         "Certificate cannot be verified, unable to retrieve revocation information for certificate."},
        {CERT_CONFIRM_PIN_FAILED, "Certificate pin verification failed."},
        {CERT_CONFIRM_OCSP_UNAVAILABLE, "Certificate cannot be verified, OCSP service is unavailable."},
        {CERT_CONFIRM_OCSP_ISSUER_NOT_FOUND, "Certificate cannot be verified, signer or issuer CA not found."},
        {CERT_CONFIRM_OCSP_UNTRUSTED, "Certificate cannot be verified, OCSP response was untrusted."},
        {CERT_CONFIRM_OCSP_BAD_RESPONDER, "Certificate cannot be verified, source responder is invalid."},
        {CERT_CONFIRM_OCSP_BAD_REQUEST, "Certificate cannot be verified, invalid OCSP request."},
        {CERT_CONFIRM_OCSP_CLIENT_ERROR,
         "Certificate cannot be verified, currently OCSP client cannot validate the certificate for revocation."},
    };
    return kTexts;
}

// The texts come out in order of bit value, not of severity: for 0x5 the lookup tries 0x1 first
// and then 0x4.
std::list<std::string> CCertStore::GetConfirmReasonStrings(unsigned int uiConfirmReasons, bool bTranslate)
{
    const auto& texts = createCertErrorStringMap();
    std::list<std::string> result;
    for (unsigned int bit = 0; bit < 32; ++bit) {
        // The unsigned literal keeps the shift well defined up to bit 31.
        const unsigned int value = 1u << bit;
        if ((uiConfirmReasons & value) == 0) {
            continue;
        }
        auto it = texts.find(value);
        if (it == texts.end()) {
            // A bit without a text is logged and passed over, so the result can hold fewer strings
            // than there are bits set, or none.
            CAPPLOG_RC(DBG_Warning, "CTranslateFromMap::Translate", 0xFE000002L, "no text for finding 0x%x", value);
            continue;
        }
        result.push_back(it->second);
    }
    if (bTranslate) {
        UITranslator translator;
        for (std::string& text : result) {
            // The English text itself is what the translator receives, so rewording an entry in
            // the map also changes what it is asked to translate.
            text = translator.translate(text);
        }
    }
    return result;
}

// Reasons outside the mask are dropped before the lookup. The mask has three bits set, so at most
// three strings come back, and they are translated in every case.
std::list<std::string> CCertStore::GetFIPSReasonStrings(unsigned int uiConfirmReasons)
{
    return GetConfirmReasonStrings(uiConfirmReasons & 0x3100u, true);
}

// Zero is logged as success, under a message of its own. Otherwise the reasons form one message
// that starts with a newline and gives each reason its own line, indented by a tab.
void CCertStore::LogConfirmReasonStrings(unsigned int uiConfirmReasons, bool bTranslate)
{
    if (uiConfirmReasons == 0) {
        CAppLog::LogMessage(Logging::MID_PXNCOMMONCRYPT_I_SERVER_CERT_SUCCESS);
        return;
    }
    std::string text = "\n";
    for (const std::string& reason : GetConfirmReasonStrings(uiConfirmReasons, bTranslate)) {
        text += "\t" + reason + "\n";
    }
    CAppLog::LogMessage(Logging::MID_PXNCOMMONCRYPT_I_SERVER_CERT_ERRORS, text.c_str());
}
