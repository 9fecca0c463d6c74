/*
 * Puts the NSS store and the user and machine PEM stores behind one shared, counted object that
 * passes each request to the open stores a mask selects and merges their answers. AcquireStore
 * creates the object or widens it, and records which stores serve each verification context;
 * releaseInstance deletes it with the last reference. One lock guards the store list and is
 * entered again by the thread that holds it, so a public method may call another. Server
 * verification alone asks the stores without that lock, working on a snapshot and a count of
 * running verifications that keeps stores from being deleted. The NSS store is often only noted at
 * first and opened when a request needs it.
 */
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <memory>
#include <new>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CBinHex.h"
#include "CommonCrypt/Certificates/CCertPKCS12OpenSSL.h"
#include "CommonCrypt/Certificates/CFileCertStore.h"
#include "CommonCrypt/Certificates/CNSSCertStore.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/CTrustAnchorCache.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "TestSeams.h"

// Guards the two statics below, which change together: outside this lock a set instance pointer
// goes with a count of at least one. Where both locks are needed, this one is taken before the
// instance's m_lock; the opposite order could deadlock.
CManualLock CCollectiveCertStore::sm_instanceLock(500);
CCollectiveCertStore* CCollectiveCertStore::sm_pInstance = nullptr;
unsigned int CCollectiveCertStore::sm_uiAcquisitionCount = 0;

namespace {

// Drops the one reference the list holds on each certificate. Clearing the list as well lets
// ClearVerificationCertificates use it on a living object without leaving dangling pointers.
void freeCertificates(std::vector<X509*>& rCerts)
{
    for (X509* pCert : rCerts) {
        X509_free(pCert);
    }
    rCerts.clear();
}

// Asks whether the certificate could be its own issuer, from its names and extensions. No
// signature is verified, so a yes says nothing about trust.
bool isSelfIssued(X509* pCert)
{
    return X509_check_issued(pCert, pCert) == X509_V_OK;
}

}  // namespace

// The base gets no store bits, since the collective is not itself one of the stores a mask can
// name. The policy starts with all stores allowed until SetPolicyAllowedCertStores narrows it.
CCollectiveCertStore::CCollectiveCertStore()
    : CCertStore(0), m_lock(500), m_uiOpenStores(0), m_uiPolicyAllowedCertStores(CERT_STORE_ALL)
{
}

// The stores belong to the collective, so pointers obtained through GetCertStoreWithCollectiveLock
// end with it.
CCollectiveCertStore::~CCollectiveCertStore()
{
    freeCertificates(m_verificationCerts);
    for (CCertStore* pStore : m_stores) {
        delete pStore;
    }
}

// Takes another reference on an instance that already exists and never creates one: null means
// that AcquireStore has not succeeded yet, or that the last reference is gone. Each non-null
// result needs its own releaseInstance.
CCollectiveCertStore* CCollectiveCertStore::acquireInstance()
{
    CAutoLock guard(sm_instanceLock);
    if (sm_pInstance == nullptr) {
        return nullptr;
    }
    ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

void CCollectiveCertStore::releaseInstance()
{
    CAutoLock guard(sm_instanceLock);
    // An object that is not the shared instance has no count, so it is deleted at once and the
    // shared one is left untouched.
    if (this != sm_pInstance) {
        CAPPLOG_DEBUG(DBG_Warning, "Releasing a collective cert store instance that does not match the instance pointer");
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 1) {
        --sm_uiAcquisitionCount;
        return;
    }
    if (sm_uiAcquisitionCount == 0) {
        CAPPLOG_DEBUG(DBG_Error, "Releasing a collective cert store instance with an acquisition count of zero");
    }
    // The statics are reset before the delete, within the same lock, so no other thread can pick
    // up a pointer to an object being destroyed. The guard itself is on a static lock and outlives
    // this object. A count of zero is logged and then handled like the last reference.
    sm_pInstance = nullptr;
    sm_uiAcquisitionCount = 0;
    delete this;
}

// The first call creates the shared instance, and later calls add stores to it and change the
// context's mask, for all holders. A failure leaves the reference count and the context masks as
// they were.
long CCollectiveCertStore::AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& rispCertStore,
                                        unsigned int uiCertStores, const std::string& tstrUserName,
                                        eCertContextID certContextID)
{
    CAutoLock guard(sm_instanceLock);
    CCollectiveCertStore* pStore = sm_pInstance;
    const bool bCreate = pStore == nullptr;
    if (bCreate) {
        pStore = new (std::nothrow) CCollectiveCertStore();
        if (pStore == nullptr) {
            CAPPLOG_ERROR_RC("CCollectiveCertStore", CERTSTORE_ERROR_MEMALLOC_FAILED);
            return CERTSTORE_ERROR_MEMALLOC_FAILED;
        }
    } else if (sm_uiAcquisitionCount == 0) {
        CAPPLOG_RC(DBG_Error, "CCollectiveCertStore", CERTSTORE_ERROR_UNEXPECTED,
                   "Attempt to acquire a collective cert store instance that already exists but with a zero acquisition count");
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    // A new object is opened before it is published in sm_pInstance, so a failure can delete it
    // without anybody having seen it. An existing instance is kept on failure because others still
    // hold references.
    long rc = pStore->OpenStores(uiCertStores, tstrUserName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC(bCreate ? "CCollectiveCertStore" : "CCollectiveCertStore::OpenStores", rc);
        if (bCreate) {
            delete pStore;
        }
        return rc;
    }
    if (bCreate) {
        sm_pInstance = pStore;
        sm_uiAcquisitionCount = 0;
    }
    ++sm_uiAcquisitionCount;
    {
        CAutoLock storeGuard(pStore->m_lock);
        auto it = pStore->m_contextStores.find(certContextID);
        if (it != pStore->m_contextStores.end() && it->second != uiCertStores) {
            CAPPLOG_DEBUG(DBG_Informational, "Changing cert stores for context ID %d from 0x%x to 0x%x",
                          static_cast<int>(certContextID), it->second, uiCertStores);
        }
        // One mask for each context, and the last caller wins. VerifyServerCertificate reads it to
        // choose the stores to ask, and falls back to the mask of CERT_CONTEXT_ANY for a context
        // without its own.
        pStore->m_contextStores[certContextID] = uiCertStores;
    }
    rispCertStore.AttachInstance(pStore);
    return 0;
}

// Opens the requested stores that are not open yet. The result is 0 as soon as one requested store
// is open or noted for later, so asking for both PEM stores succeeds when just the machine store
// opens. Calling it again with the same mask opens nothing twice.
long CCollectiveCertStore::OpenStores(unsigned int uiCertStores, const std::string& tstrUserName)
{
    CAutoLock guard(m_lock);
    long result = CERTSTORE_ERROR_NO_STORE;
    const bool bBesidePem = (uiCertStores & (CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE)) != 0;
    // The opening is put off only if a PEM store is requested too, no NSS database is open yet and
    // the libraries are present. In the other cases waiting gains nothing or would hide a failure,
    // so the branch below opens the store now.
    if ((uiCertStores & CERT_STORE_FIREFOX) != 0 && (m_uiOpenStores & CERT_STORE_FIREFOX) == 0 && bBesidePem &&
        !CNSSCertUtils::IsDatabaseOpen() && CNSSCertUtils::LibrariesPresent()) {
        // Loading NSS, opening (or making) the user's database and loading
        // the root module cost more than a whole command's own work, and a
        // chain a PEM store vouches for never needs them: the store opens
        // when something first asks it.
        if (!m_bNssDeferred) {
            m_bNssDeferred = true;
            m_tstrNssUserName = tstrUserName;
            CAPPLOG_DEBUG(DBG_Informational, "The Firefox Certificate store opens when it is first needed");
        }
        // A noted store counts as available: the call succeeds even if neither PEM store opens
        // below, and a failure to open NSS shows up only at first use.
        result = 0;
    } else if ((uiCertStores & CERT_STORE_FIREFOX) != 0 && (m_uiOpenStores & CERT_STORE_FIREFOX) == 0) {
        long rc = 0;
        CNSSCertStore* pStore = new (std::nothrow) CNSSCertStore(rc, tstrUserName);
        if (pStore != nullptr && rc == 0) {
            m_stores.push_back(pStore);
            m_uiOpenStores |= CERT_STORE_FIREFOX;
            m_bNssDeferred = false;
            m_tstrNssUserName = tstrUserName;
            result = 0;
        } else {
            delete pStore;
            if (rc == CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND) {
                CAPPLOG_DEBUG(DBG_Informational, "The Firefox Certificate store was not found");
            } else {
                CAPPLOG_RC(DBG_Warning, "CNSSCertStore", rc, nullptr);
            }
            // Without NSS the PEM stores still serve; only an NSS-only
            // request fails.
            if ((uiCertStores & (CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE)) == 0) {
                return rc != 0 ? rc : CERTSTORE_ERROR_MEMALLOC_FAILED;
            }
        }
    } else if ((m_uiOpenStores & uiCertStores & CERT_STORE_FIREFOX) != 0) {
        result = 0;
    }
    // User and machine are two separate store objects, each with its own bit, so that a mask can
    // address them singly. One that fails to open is logged and passed over, and the other can
    // still make the call succeed.
    for (unsigned int bit : {static_cast<unsigned int>(CERT_STORE_PEM_USER), static_cast<unsigned int>(CERT_STORE_PEM_MACHINE)}) {
        if ((uiCertStores & bit) == 0) {
            continue;
        }
        if ((m_uiOpenStores & bit) != 0) {
            result = 0;
            continue;
        }
        long rc = 0;
        CFileCertStore* pStore = new (std::nothrow) CFileCertStore(rc, tstrUserName, bit);
        if (pStore == nullptr || rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CFileCertStore", rc, "store 0x%x", bit);
            delete pStore;
            continue;
        }
        m_stores.push_back(pStore);
        m_uiOpenStores |= bit;
        if (bit == CERT_STORE_PEM_USER) {
            m_tstrUserName = tstrUserName;
        }
        result = 0;
    }
    return result;
}

// Expects m_lock to be held, since it changes the store list without taking the lock. It returns
// null both when nothing was waiting and when the opening failed, so null does not mean that no
// NSS store is open. Inserting at the front invalidates iterators, which is why callers do this
// before their loop over m_stores.
CCertStore* CCollectiveCertStore::openDeferredNssStore()
{
    if (!m_bNssDeferred) {
        return nullptr;
    }
    // Cleared before the attempt, so a store that cannot open is tried once and not again at each
    // request. OpenStores can note it anew.
    m_bNssDeferred = false;
    CAPPLOG_DEBUG(DBG_Informational, "Opening the Firefox Certificate store");
    long rc = 0;
    CNSSCertStore* pStore = new (std::nothrow) CNSSCertStore(rc, m_tstrNssUserName);
    if (pStore != nullptr && rc == 0) {
        // First, where opening it with the others would have put it: the
        // stores are asked, and their answers merged, in this order.
        m_stores.insert(m_stores.begin(), pStore);
        m_uiOpenStores |= CERT_STORE_FIREFOX;
        return pStore;
    }
    delete pStore;
    if (rc == CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND) {
        CAPPLOG_DEBUG(DBG_Informational, "The Firefox Certificate store was not found");
    } else {
        CAPPLOG_RC(DBG_Warning, "CNSSCertStore", rc, nullptr);
    }
    return nullptr;
}

// Whether a store's answer to an import fails the whole import. A store
// that takes no imports of this kind (not implemented, or another program's
// database opened read-only) is no part of it.
static bool isFailedPart(long rc)
{
    // A refusal of this kind does not stop the loop over the stores. If no other store takes the
    // certificate, the import still does not report success.
    return rc != 0 && rc != CERTSTORE_ERROR_NOT_IMPLEMENTED && rc != CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED;
}

// Runs with m_lock held, and after the importing loop has ended, because it erases from the list
// that loop walks. It does nothing unless NSS reports a database that was newly made and is still
// empty, so a database with content is not touched.
void CCollectiveCertStore::discardNssDatabaseMadeForNothing()
{
    if (!CNSSCertUtils::IsDatabaseMadeEmpty() ||
        (m_pCurrLockedStore != nullptr && m_pCurrLockedStore->GetStoreBits() == CERT_STORE_FIREFOX)) {
        return;  // a caller holding the store keeps it
    }
    if (m_uiVerificationsInFlight > 0) {
        // A verification may be calling the store right now, without the
        // lock: the store and NSS stay until the last one is done.
        CAPPLOG_DEBUG(DBG_Informational, "The NSS database made for nothing goes once the verifications end");
        m_bNssDiscardPending = true;
        return;
    }
    m_bNssDiscardPending = false;
    // The user had no NSS database and the import that made one stored
    // nothing in it: the store lets go of NSS and the database goes, so a
    // failed import leaves the user as before; asked again, the store opens anew.
    for (auto it = m_stores.begin(); it != m_stores.end(); ++it) {
        if ((*it)->GetStoreBits() == CERT_STORE_FIREFOX) {
            // The store goes before the database: its hold on NSS has to end before
            // DiscardMadeDatabase is called.
            delete *it;
            m_stores.erase(it);
            break;
        }
    }
    m_uiOpenStores &= ~static_cast<unsigned int>(CERT_STORE_FIREFOX);
    // Back to the noted state: everyStore includes NSS again, and the next request that needs it
    // goes through openDeferredNssStore with the user name kept from before.
    m_bNssDeferred = true;
    const long rc = CNSSCertUtils::DiscardMadeDatabase();
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNSSCertUtils::DiscardMadeDatabase", rc);
    }
}

// Expects m_lock to be held. If an import fails while two verifications run, the discard is left
// pending; the first to end lowers the count from 2 to 1 and nothing happens, the second brings it
// to 0 and the discard is tried again, with its conditions checked anew.
void CCollectiveCertStore::endVerificationInFlight()
{
    if (m_uiVerificationsInFlight > 0) {
        --m_uiVerificationsInFlight;
    }
    if (m_uiVerificationsInFlight == 0 && m_bNssDiscardPending) {
        m_bNssDiscardPending = false;
        discardNssDatabaseMadeForNothing();
    }
}

// Takes effect for verifications that choose their stores after this call; one already running
// keeps its choice. A call with its own request applies this mask to the TLS and IKEv2 contexts,
// while a call without one carries it in the request for any context.
void CCollectiveCertStore::SetPolicyAllowedCertStores(unsigned int uiStores)
{
    CAutoLock guard(m_lock);
    m_uiPolicyAllowedCertStores = uiStores;
}

// The list serves one verification: the next VerifyServerCertificate without a request takes it
// away, and the one after that runs without pins unless they are set again.
long CCollectiveCertStore::SetCertificatePinList(const std::list<std::string>& rlCertificatePins)
{
    CAutoLock guard(m_lock);
    m_lCertificatePins = rlCertificatePins;
    return 0;
}

long CCollectiveCertStore::OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                           CCertificate*& rpCertificate, unsigned int uiStores)
{
    rpCertificate = nullptr;
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CAutoLock guard(m_lock);
    // With the user's PEM store open (and the caller's), the certificate is
    // that store's.
    const bool bUserPem = (m_uiOpenStores & uiStores & CERT_STORE_PEM_USER) != 0;
    // NSS is loaded only when no requested store is open already. A PEM store that is open
    // therefore answers alone, and NSS stays closed.
    if ((m_uiOpenStores & uiStores) == 0 && (uiStores & CERT_STORE_FIREFOX) != 0) {
        openDeferredNssStore();
    }
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertStore* pStore : m_stores) {
        if ((pStore->GetStoreBits() & uiStores) == 0 ||
            (bUserPem && (pStore->GetStoreBits() & CERT_STORE_PEM_USER) == 0)) {
            continue;
        }
        CCertificate* pCert = nullptr;
        // The status of the last store asked is what the caller gets if none succeeds. Success
        // without a certificate is turned into not found below, so a result of 0 comes with a
        // non-null pointer.
        result = pStore->OpenCertificate(nCertLen, pCertDER, pCert);
        if (result == 0 && pCert != nullptr) {
            rpCertificate = pCert;
            return 0;
        }
        delete pCert;  // a store may leave its half-opened object behind
        if (result == 0) {
            result = CERTSTORE_ERROR_CERT_NOT_FOUND;
        }
        CAPPLOG_RC(DBG_Warning, "CCertStore::OpenCertificate", result, nullptr);
    }
    return result;
}

long CCollectiveCertStore::OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                           CCertificate*& rpCertificate)
{
    return OpenCertificate(nCertLen, pCertDER, rpCertificate, everyStore());
}

// The mask behind the overloads that take none. It includes an NSS store still waiting to be
// opened, which would otherwise be skipped because its bit is not in m_uiOpenStores yet.
unsigned int CCollectiveCertStore::everyStore()
{
    CAutoLock guard(m_lock);
    return m_uiOpenStores | (m_bNssDeferred ? static_cast<unsigned int>(CERT_STORE_FIREFOX) : 0u);
}

long CCollectiveCertStore::GetStatusCodeFromConfirmReasons(unsigned int uiReasons)
{
    return CCertStore::GetStatusCodeFromConfirmReasons(uiReasons);
}

// Collects intermediates for later verifications without a request. Bytes that do not parse are
// refused here, so the list holds parsed certificates only. Duplicates are not looked for.
long CCollectiveCertStore::AddVerificationCertificate(unsigned int nCertLen, const unsigned char* pCertDER)
{
    long rc = 0;
    COpenSSLCertificate cert(rc);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::COpenSSLCertificate", rc);
        return rc;
    }
    rc = cert.Open(nCertLen, pCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::Open", rc);
        return rc;
    }
    X509* pX509 = cert.GetX509();
    if (isSelfIssued(pX509)) {
        return 0;  // a root only counts when a store trusts it
    }
    // The local certificate object releases its own reference when this method returns. Without
    // the extra one the list would keep a pointer to freed memory.
    if (X509_up_ref(pX509) != 1) {
        CAPPLOG_RC(DBG_Warning, "CCertStore::AddVerificationCertificate", CERTSTORE_ERROR_PROVIDER_ERROR, nullptr);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    CAutoLock guard(m_lock);
    m_verificationCerts.push_back(pX509);
    return 0;
}

long CCollectiveCertStore::ClearVerificationCertificates()
{
    CAutoLock guard(m_lock);
    freeCertificates(m_verificationCerts);
    return 0;
}

long CCollectiveCertStore::VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                                   eCertContextID certContextID, const char* pServerName,
                                                   unsigned int& ruiConfirmReason,
                                                   eCertVerifyRevocationType verifyRevocationType, bool bCheckAll)
{
    // Callers that fed the store itself: their pins and intermediates are
    // taken over by this one call.
    CVerificationRequest request;
    {
        // The lock is held just for gathering. The block ends before the verification starts, so
        // other threads can use the stores while the chain is checked.
        CAutoLock guard(m_lock);
        // The swap empties the member, so these pins cannot leak into a later verification of
        // another server. The intermediates are copied instead and stay until
        // ClearVerificationCertificates.
        request.pins.swap(m_lCertificatePins);
        for (X509* pCert : m_verificationCerts) {
            std::vector<uint8_t> der;
            // A certificate that cannot be encoded is left out. The chain may then fail to build,
            // which shows up as a finding of the stores.
            if (COpenSSLCertUtils::X509ToDER(pCert, der) == 0) {
                request.intermediates.push_back(std::move(der));
            }
        }
        request.uiAllowedStores = m_uiPolicyAllowedCertStores;
    }
    return VerifyServerCertificate(nCertLen, pCertDER, certContextID, pServerName, ruiConfirmReason,
                                   verifyRevocationType, bCheckAll, request);
}

// Works in three stages: the certificate's own checks, the stores in a fixed order, and the
// merging of their findings into one verdict. With bCheckAll the first stage collects its findings
// and goes on; without it the first finding ends the call. Errors that are not findings, such as a
// null server name in a TLS context, return at once with no reasons set.
long CCollectiveCertStore::VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                                   eCertContextID certContextID, const char* pServerName,
                                                   unsigned int& ruiConfirmReason,
                                                   eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                                   const CVerificationRequest& rRequest)
{
    ruiConfirmReason = 0;
    if (certContextID == CERT_CONTEXT_ANY) {
        CAPPLOG_DEBUG(DBG_Error, "CERT_CONTEXT_ANY is not supported for verification.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    COpenSSLCertificate leaf(rc);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate", rc);
        return rc;
    }
    // No certificate (none, or no bytes of one) is a certificate that does
    // not parse: the parse step's status and finding, as for damaged bytes.
    rc = rRequest.pLeaf != nullptr ? leaf.Open(rRequest.pLeaf)
                                   : leaf.Open(nCertLen, nCertLen == 0 ? nullptr : pCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::Open", rc);
        ruiConfirmReason = CERT_CONFIRM_NOT_FIPS;
        return rc;
    }
    // A failure here ends the call even with bCheckAll, and with no confirm reason, so the caller
    // sees an error and not a finding a user could be asked about.
    rc = leaf.AnalyzeForSecurityThreat();
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::AnalyzeForSecurityThreat", rc);
        return rc;
    }
    X509* pLeaf = leaf.GetX509();
    unsigned int merged = 0;
    bool bNameVerified = false;
    // A finding of the certificate's own checks: collected with bCheckAll,
    // else the verdict at once.
    auto finding = [&](unsigned int bit, long status) -> bool {
        merged |= bit;
        if (!bCheckAll) {
            ruiConfirmReason = merged;
            return true;
        }
        (void)status;
        return false;
    };
    // These two contexts name a server, so name, dates, pins and the policy mask apply to them.
    // For other contexts the dates are not checked here.
    const bool bTls = certContextID == CERT_CONTEXT_SSL || certContextID == CERT_CONTEXT_IKEv2;
    if (bTls) {
        if (pServerName == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Server name is NULL and a policy check is required");
            return CERTSTORE_ERROR_BAD_PARAMETER;
        }
        rc = COpenSSLCertUtils::VerifyCertName(pLeaf, pServerName);
        // Remembered so that the stores can be told which name was already matched. With bCheckAll
        // a mismatch leaves it false, and the name is then passed on as not verified.
        bNameVerified = rc == 0;
        if (rc == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            if (finding(CERT_CONFIRM_NAME_MISMATCH, rc)) {
                return rc;
            }
        } else if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::VerifyCertName", rc);
            return rc;
        }
        rc = COpenSSLCertUtils::VerifyCertDate(pLeaf);
        if (rc == CERTIFICATE_ERROR_EXPIRED || rc == CERTIFICATE_ERROR_NOT_VALID_YET) {
            if (finding(rc == CERTIFICATE_ERROR_EXPIRED ? CERT_CONFIRM_EXPIRED : CERT_CONFIRM_NOT_YET_VALID, rc)) {
                return rc;
            }
        } else if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::VerifyCertDate", rc);
            return rc;
        }
    }
    // Runs for each context, unlike the name and date checks above, since a certificate's
    // permitted purposes matter for code signing too.
    rc = leaf.VerifyUsagePolicy(certContextID);
    if (rc == CERTIFICATE_ERROR_VERIFY_POLICY_FAILED) {
        if (finding(CERT_CONFIRM_WRONG_PURPOSE, rc)) {
            return rc;
        }
    } else if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::VerifyIPSecPolicy", rc);
        return rc;
    }

    // The stores to ask, snapshotted under the lock; none of them is
    // removed while this verification is counted in flight.
    std::vector<CCertStore*> stores;
    unsigned int toAsk = 0;
    // Lowers the count of running verifications on whichever return is taken. The owner is set
    // only once the count was raised, so the return for an unknown context below lowers nothing.
    // It is declared outside the locked block and takes the lock itself when the method ends.
    struct InFlight {
        CCollectiveCertStore* pOwner = nullptr;
        ~InFlight()
        {
            if (pOwner != nullptr) {
                CAutoLock guard(pOwner->m_lock);
                pOwner->endVerificationInFlight();
            }
        }
    } inFlight;
    {
        CAutoLock guard(m_lock);
        auto it = m_contextStores.find(certContextID);
        if (it == m_contextStores.end()) {
            it = m_contextStores.find(CERT_CONTEXT_ANY);
        }
        if (it == m_contextStores.end()) {
            CAPPLOG_DEBUG(DBG_Error, "No store type defined for context ID %d", static_cast<int>(certContextID));
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        // A store is asked only if the context's mask and the request both allow it, and in a TLS
        // or IKEv2 context the local policy as well. If nothing remains, the loop asks nobody and
        // the certificate ends up untrusted.
        toAsk = it->second & rRequest.uiAllowedStores & (bTls ? m_uiPolicyAllowedCertStores : CERT_STORE_ALL);
        // The list is copied because the stores are called without the lock, while another thread
        // may open a store and so move the list's elements. The raised count keeps the pointers
        // valid.
        stores = m_stores;
        ++m_uiVerificationsInFlight;
        inFlight.pOwner = this;
    }
    // A private copy, since the pins are dropped as soon as one store settles them and the
    // caller's request is const. The allowed-stores mask is not carried over: it was already
    // applied to toAsk.
    CVerificationRequest request;
    request.intermediates = rRequest.intermediates;
    request.pLeaf = rRequest.pLeaf;
    request.intermediateCerts = rRequest.intermediateCerts;
    if (bTls) {
        request.pins = rRequest.pins;  // no pins for code signing
    }
    if (bNameVerified) {
        request.verifiedServerName = pServerName;
    }
    // The order of asking is fixed here and does not depend on the order of m_stores. It matters
    // because the loop stops early on a settled verdict: a store listed later may never be asked,
    // and a store whose bit is not listed is not asked at all.
    static const unsigned int kPriority[] = {CERT_STORE_MS_USER,   CERT_STORE_MS_SMARTCARD_USER,
                                             CERT_STORE_MS_MACHINE, CERT_STORE_MS_SMARTCARD_MACHINE,
                                             CERT_STORE_MAC_USER,  CERT_STORE_MAC_SYSTEM,
                                             CERT_STORE_MAC_SMARTCARD, CERT_STORE_PEM_USER,
                                             CERT_STORE_PEM_MACHINE, CERT_STORE_FIREFOX,
                                             CERT_STORE_MAC_NONSTANDARD, CERT_STORE_WINDOWS_PHONE,
                                             CERT_STORE_OPENSSL,   CERT_STORE_OPENSSL_P12,
                                             CERT_STORE_THIRD_PARTY, CERT_STORE_OTHER};
    bool bAsked = false;
    bool bUntrustedEverywhere = true;
    bool bPinFailedEverywhere = true;
    bool bUserPemUntrusted = false;
    for (unsigned int bit : kPriority) {
        if (toAsk == 0) {
            break;
        }
        if ((toAsk & bit) == 0) {
            continue;
        }
        // Each bit is removed once it is handled, so the loop ends with the last allowed store
        // instead of running through the rest of the table.
        toAsk &= ~bit;
        CCertStore* pStore = nullptr;
        for (CCertStore* pCandidate : stores) {
            if (pCandidate->GetStoreBits() == bit) {
                pStore = pCandidate;
            }
        }
        if (pStore == nullptr && bit == CERT_STORE_FIREFOX) {
            // No earlier store settled the verdict: NSS is asked now.
            CAutoLock guard(m_lock);
            openDeferredNssStore();
            for (CCertStore* pCandidate : m_stores) {
                if (pCandidate->GetStoreBits() == bit) {
                    pStore = pCandidate;
                }
            }
        }
        // An allowed store that is not open has no say. It does not count as asked, so it neither
        // vouches for the chain nor marks it untrusted.
        if (pStore == nullptr) {
            continue;
        }
        // The user's PEM store takes the machine's anchors too, with the same
        // chain walk: a chain it found untrusted the machine store cannot
        // trust, and its walk would find nothing else.
        if (bit == CERT_STORE_PEM_MACHINE && bUserPemUntrusted) {
            continue;
        }
        bAsked = true;
        unsigned int own = 0;
        // Called without the lock. The store gets false for bCheckAll whatever the caller chose,
        // and its findings come back in their own variable so that they can be weighed before they
        // join the merged ones.
        const long status = pStore->VerifyServerCertificate(nCertLen, pCertDER, certContextID, pServerName, own,
                                                            verifyRevocationType, false, &request);
        // Set anew in each round, so it speaks only of the store just asked. That is enough
        // because the machine's PEM store follows the user's directly in the table; putting
        // another store between them would lose the information.
        bUserPemUntrusted = bit == CERT_STORE_PEM_USER && (own & CERT_CONFIRM_UNTRUSTED) != 0 &&
                            (status == 0 || CCertStore::IsRecoverableStatus(status));
        // The name was judged above, where a mismatch is already merged, so a store's opinion on
        // it is dropped.
        own &= ~static_cast<unsigned int>(CERT_CONFIRM_NAME_MISMATCH);
        merged |= own;
        // Untrusted stays only if each store asked says so. If the user's PEM store reports it and
        // NSS does not, the bit enters the merged findings in the first round and leaves them in
        // the second. In the reverse order it leaves at once, since the flag is already false and
        // cannot turn true again.
        bUntrustedEverywhere = bUntrustedEverywhere && (own & CERT_CONFIRM_UNTRUSTED) != 0;
        if (!bUntrustedEverywhere) {
            merged &= ~static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED);
        }
        // The same rule holds for pins: one store whose chain did not fail them is enough. With an
        // empty pin list a store has nothing to report here, so the first one settles it.
        bPinFailedEverywhere = bPinFailedEverywhere && (own & CERT_CONFIRM_PIN_FAILED) != 0;
        if (!bPinFailedEverywhere) {
            merged &= ~static_cast<unsigned int>(CERT_CONFIRM_PIN_FAILED);
            request.pins.clear();  // settled: later stores get no pins
        }
        // A store that does not report missing revocation information takes back what an earlier
        // store reported.
        if ((own & CERT_CONFIRM_NO_REVOCATION_INFO) == 0) {
            merged &= ~static_cast<unsigned int>(CERT_CONFIRM_NO_REVOCATION_INFO);
        }
        // Tested before the final statuses: another store may build a different chain to the same
        // certificate, and that one may contain a pinned key.
        if (status == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
            continue;
        }
        // These findings condemn the certificate itself or its chain, and no other store could
        // overrule them, so the search ends. The verdict is still made from the merged findings
        // below.
        if (status == CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT || status == CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE ||
            status == CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED || status == CERTIFICATE_ERROR_VERIFY_REVOKED ||
            status == CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED ||
            status == CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED || status == CERTIFICATE_ERROR_VERIFY_MALFORMED ||
            status == CERTIFICATE_ERROR_VERIFY_SIGNATURE || status == CERTIFICATE_ERROR_VERIFY_INVALID_NAME ||
            status == CERTIFICATE_ERROR_VERIFY_INVALID_POLICY || (own & CERT_CONFIRM_UNRECOVERABLE_MASK) != 0) {
            break;
        }
        if (status == 0) {
            // Success ends the search only when nothing is left to clear up. If the store accepted
            // the chain but a finding remains, such as a name mismatch collected with bCheckAll,
            // the later stores are asked too.
            if (merged == 0) {
                break;
            }
            continue;
        }
        if (CCertStore::IsRecoverableStatus(status)) {
            continue;
        }
        // The store could not do its work, which is no judgement on the certificate. The reasons
        // are emptied so that a half-finished set of findings is not shown as the result.
        CAPPLOG_ERROR_RC("CCertStore::VerifyServerCertificate", status);
        ruiConfirmReason = 0;
        return status;
    }
    // Nobody vouched for the chain: it is not trusted, whatever else held.
    if (!bAsked) {
        merged |= CERT_CONFIRM_UNTRUSTED;
    }
    // The precise finding replaces the general one, so a user is not told about the same date
    // twice.
    if ((merged & (CERT_CONFIRM_EXPIRED | CERT_CONFIRM_NOT_YET_VALID)) != 0) {
        merged &= ~static_cast<unsigned int>(CERT_CONFIRM_INVALID_DATE);
    }
    ruiConfirmReason = merged;
    // The verdict follows from the merged findings and not from the status of the last store,
    // which may have failed although an earlier one vouched for the chain.
    return CCertStore::GetStatusCodeFromConfirmReasons(merged);
}

// Imports into each selected store in list order and hands back one certificate, which the caller
// owns. The container is split and encoded again before the lock is taken, so a bad password costs
// other threads no waiting and does not open NSS.
long CCollectiveCertStore::ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER,
                                        const std::string& tstrImportPass, const std::string& tstrStorePass,
                                        CCertificate*& rpCert, unsigned int uiCertStore)
{
    rpCert = nullptr;
    if (pImportDER == nullptr || nImportLen == 0) {
        CAPPLOG_DEBUG(DBG_Error, "DER is empty");
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // The container's own root never reaches a store: it is parsed with the
    // import password, stripped of its self-signed certificates and encoded
    // again. A container that cannot be split (a wrong password, no private
    // key) fails here, before any store could take part of it.
    std::vector<unsigned char> stripped;
    {
        long rc = 0;
        std::vector<unsigned char> copy(pImportDER, pImportDER + nImportLen);
        CCertPKCS12OpenSSL container(rc, copy, CCertPKCS12Base::Password(tstrImportPass.c_str(), tstrImportPass.size()));
        // The copy may carry private key material, so it is wiped right after the parse and before
        // the status is looked at, which covers the failing path too.
        OPENSSL_cleanse(copy.data(), copy.size());
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertPKCS12OpenSSL", rc);
            return rc;
        }
        rc = container.StripRoot();
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertPKCS12Base::StripRoot", rc);
            return rc;
        }
        rc = container.GetPKCS12Der(stripped);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertPKCS12OpenSSL::GetPKCS12Der", rc);
            return rc;
        }
    }
    CAutoLock guard(m_lock);
    if ((uiCertStore & CERT_STORE_FIREFOX) != 0) {
        openDeferredNssStore();
    }
    CAPPLOG_DEBUG(DBG_Informational, "Importing PKCS12 certificate...");
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    bool bNssFailed = false;
    for (CCertStore* pStore : m_stores) {
        // A store takes part only if its bit is in the fixed mask as well as in the caller's. One
        // outside either is passed over and does not make the import fail.
        if ((pStore->GetStoreBits() & 0x540Fu & uiCertStore) == 0) {
            continue;
        }
        CCertificate* pCert = nullptr;
        long rc = pStore->ImportPKCS12(static_cast<unsigned int>(stripped.size()), stripped.data(), tstrImportPass,
                                       tstrStorePass, pCert);
        if (rc == 0 && pCert == nullptr) {
            // Success with no certificate would be announced as an import
            // that left the user holding nothing.
            CAPPLOG_DEBUG(DBG_Error, "The store imported no certificate");
            rc = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
        }
        bNssFailed = bNssFailed || (rc != 0 && pStore->GetStoreBits() == CERT_STORE_FIREFOX);
        if (isFailedPart(rc)) {
            // A part that failed fails the import; the stores after it are
            // not asked, so they are left as they were (NSS, the first, left
            // itself as it was).
            CAPPLOG_RC(DBG_Error, "CCertStore::ImportPKCS12", rc, "store 0x%x", pStore->GetStoreBits());
            delete pCert;
            delete rpCert;
            rpCert = nullptr;
            result = rc;
            break;
        }
        if (rc == 0) {
            // The user PEM store's certificate is kept, whichever store came first.
            if (rpCert == nullptr || pStore->GetStoreBits() == CERT_STORE_PEM_USER) {
                delete rpCert;
                rpCert = pCert;
            } else {
                delete pCert;
            }
            result = 0;
        } else if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            CAPPLOG_RC(DBG_Warning, "CCertStore::ImportPKCS12", rc, nullptr);
            if (rc == CERTSTORE_ERROR_BAD_PASSWORD || rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD ||
                rc == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET || rc == CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED) {
                result = rc;
            }
        }
    }
    // The re-encoded container holds the private key. The loop is left by break and not by return,
    // so this line is reached after a failed store too.
    OPENSSL_cleanse(stripped.data(), stripped.size());
    // Waits until the loop is over, because the discard may delete the NSS store and erase it from
    // the list being walked.
    if (bNssFailed) {
        discardNssDatabaseMadeForNothing();
    }
    return result;
}

long CCollectiveCertStore::VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                                   eCertContextID certContextID, const char* pServerName,
                                                   unsigned int& ruiConfirmReason,
                                                   eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                                   const CVerificationRequest* pRequest)
{
    // This form comes from the base class, where the request is optional. Null means that the
    // caller fed pins and intermediates to the collective itself, so the form that gathers them is
    // used.
    if (pRequest == nullptr) {
        return VerifyServerCertificate(nCertLen, pCertDER, certContextID, pServerName, ruiConfirmReason,
                                       verifyRevocationType, bCheckAll);
    }
    return VerifyServerCertificate(nCertLen, pCertDER, certContextID, pServerName, ruiConfirmReason,
                                   verifyRevocationType, bCheckAll, *pRequest);
}

long CCollectiveCertStore::Enumerate(eCertType certType, std::list<CCertificate*>& rCertList)
{
    return Enumerate(certType, rCertList, everyStore());
}

// Appends to the caller's list and then filters it. The filters run over the whole list and delete
// what they drop, so certificates the caller had in it before are judged as well.
long CCollectiveCertStore::Enumerate(eCertType certType, std::list<CCertificate*>& rCertList, unsigned int uiStores)
{
    CAutoLock guard(m_lock);
    // A user without an NSS database has no certificates there: NSS is not
    // loaded for nothing, and a read never makes a database.
    if (m_bNssDeferred && (uiStores & CERT_STORE_FIREFOX) != 0) {
        if (CNSSCertUtils::HasDatabase(m_tstrNssUserName)) {
            openDeferredNssStore();
        } else {
            CAPPLOG_DEBUG(DBG_Informational, "No NSS database for %s: nothing to enumerate there",
                          m_tstrNssUserName.c_str());
        }
    }
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertStore* pStore : m_stores) {
        if ((pStore->GetStoreBits() & uiStores) == 0) {
            continue;
        }
        const long rc = pStore->Enumerate(certType, rCertList);
        // A store that holds nothing of this type has still answered, so an empty list can come
        // with a result of 0. Not found is returned when no selected store gave a usable answer.
        if (rc == 0 || rc == CERTSTORE_ERROR_CERT_NOT_FOUND) {
            result = 0;
        } else if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            CAPPLOG_RC(DBG_Warning, "CCertStore::Enumerate", rc, "Cert store type: %i", static_cast<int>(certType));
        }
    }
    // Only certificates of the role asked for; a key type we cannot use goes too.
    for (auto it = rCertList.begin(); it != rCertList.end();) {
        CERT_PROPERTIES* pProps = nullptr;
        const long rc = *it == nullptr ? CERTSTORE_ERROR_NULL_POINTER : (*it)->GetProperties(pProps);
        // A certificate whose properties cannot be read is left out, and the
        // others are still filtered: one odd file never hides the rest.
        const bool bDrop = rc != 0 || pProps->certType != certType;
        if (*it != nullptr) {
            (*it)->FreeProperties(pProps);
        }
        if (rc != 0 && rc != CERTIFICATE_ERROR_BAD_KEYTYPE) {
            CAPPLOG_ERROR_RC("CCertificate::GetProperties", rc);
        }
        if (bDrop) {
            delete *it;
            it = rCertList.erase(it);
        } else {
            ++it;
        }
    }
    if (COpenSSLCertificate::InFipsMode()) {
        CAPPLOG_DEBUG(DBG_Informational, "Filtering FIPS compliant client certificates");
        for (auto it = rCertList.begin(); it != rCertList.end();) {
            uint32_t reasons = 0;
            // Null entries were removed by the loop above, so they need no test here. A
            // certificate whose compliance cannot be determined is dropped like one that fails.
            if ((*it)->IsFIPSCompliant(reasons) != 0 || (reasons & CERT_CONFIRM_NOT_FIPS) != 0) {
                delete *it;
                it = rCertList.erase(it);
            } else {
                ++it;
            }
        }
        CAPPLOG_DEBUG(DBG_Informational, "Filtering FIPS compliant certificates complete");
    }
    return result;
}

// Makes a subset of the collective look like a single store, so that the selection by criteria and
// issuers in the base class runs over just the stores of a mask. The mask is kept as the view's
// own store bits, and each supported call hands it to the owner's masked overload.
class CCollectiveCertStore::MaskedView final : public CCertStore {
public:
    MaskedView(CCollectiveCertStore& rOwner, unsigned int uiStores) : CCertStore(uiStores), m_rOwner(rOwner) {}

    using CCertStore::OpenCertificate;
    long Enumerate(eCertType certType, std::list<CCertificate*>& rCertList) override
    {
        return m_rOwner.Enumerate(certType, rCertList, m_uiCertStore);
    }
    long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCert) override
    {
        return m_rOwner.OpenCertificate(nCertLen, pCertDER, rpCert, m_uiCertStore);
    }
    long GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList) override
    {
        return m_rOwner.GetCertChain(pFirstCert, rCertList, m_uiCertStore);
    }
    // The selections use nothing else.
    long AddVerificationCertificate(unsigned int, const unsigned char*) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    // The reasons are cleared so that the refusal does not leave the caller with findings from
    // elsewhere.
    long VerifyServerCertificate(unsigned int, const unsigned char*, eCertContextID, const char*,
                                 unsigned int& ruiConfirmReason, eCertVerifyRevocationType, bool,
                                 const CVerificationRequest*) override
    {
        ruiConfirmReason = 0;
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    long ClearVerificationCertificates() override { return CERTSTORE_ERROR_NOT_IMPLEMENTED; }
    long ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&,
                      CCertificate*& rpCert) override
    {
        rpCert = nullptr;
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    long ImportCertificate(const std::vector<unsigned char>&, const std::string&, eCertType,
                           CCertificate** ppCert) override
    {
        if (ppCert != nullptr) {
            *ppCert = nullptr;
        }
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    bool FindCertInStore(const std::vector<unsigned char>&, eCertType) override { return false; }
    bool ExternalVerificationNeeded() override { return false; }

private:
    // A reference and not ownership: the view lives on the stack of GetCertificates and must not
    // outlast the collective.
    CCollectiveCertStore& m_rOwner;
};

long CCollectiveCertStore::GetCertificates(CERT_ENTRY* pCertEntry, CCertNameList* pCertNameList,
                                           std::list<CCertificate*>& rCertList, unsigned int uiStores)
{
    // Held over the whole selection, so that all its steps see the same stores. The view calls
    // back into methods that take the same lock, which works because the holding thread may enter
    // it again.
    CAutoLock guard(m_lock);
    MaskedView view(*this, uiStores);
    return view.GetCertificates(pCertEntry, pCertNameList, rCertList);
}

long CCollectiveCertStore::GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList)
{
    return GetCertChain(pFirstCert, rCertList, everyStore());
}

// Asks each selected store and keeps the longest chain. Of two equally long chains the earlier
// store's stays, because the comparison is strict: lengths 2, 3 and 3 give the second store's
// chain.
long CCollectiveCertStore::GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList,
                                        unsigned int uiStores)
{
    CAutoLock guard(m_lock);
    if ((uiStores & CERT_STORE_FIREFOX) != 0) {
        openDeferredNssStore();
    }
    // The list's former certificates are released before the search starts, so pFirstCert must not
    // be one of them.
    FreeCertList(rCertList);
    long rc = CERTSTORE_ERROR_NO_STORE;
    for (CCertStore* pStore : m_stores) {
        if ((pStore->GetStoreBits() & uiStores) == 0) {
            continue;
        }
        std::list<CCertificate*> chain;
        rc = pStore->GetCertChain(pFirstCert, chain);
        if (rc == 0 && chain.size() > rCertList.size()) {
            FreeCertList(rCertList);
            // The swap hands the certificates over without copying. A chain that was not longer
            // stays in the local list and is released below.
            rCertList.swap(chain);
        }
        FreeCertList(chain);
    }
    return rc;
}

long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& vCertDer,
                                             const std::string& tstrStorePass, eCertType storeType,
                                             CCertificate** ppCert)
{
    return ImportCertificate(vCertDer, tstrStorePass, everyStore(), storeType, ppCert);
}

// Follows the PKCS#12 import: stores are asked in list order, the first real failure ends the
// call, and the user's PEM store supplies the certificate handed back. The object is optional, and
// with a null ppCert just the status is of interest.
long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& vCertDer,
                                             const std::string& tstrStorePass, unsigned int uiCertStore,
                                             eCertType storeType, CCertificate** ppCert)
{
    if (ppCert != nullptr) {
        *ppCert = nullptr;
    }
    if (vCertDer.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Importing DER certificate...");
    CAutoLock guard(m_lock);
    if ((uiCertStore & CERT_STORE_FIREFOX) != 0) {
        openDeferredNssStore();
    }
    // This stays the result when no selected store took the certificate, including when all of
    // them declined the operation.
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    bool bNssFailed = false;
    for (CCertStore* pStore : m_stores) {
        if ((pStore->GetStoreBits() & 0x540Fu & uiCertStore) == 0) {
            continue;
        }
        CCertificate* pCert = nullptr;
        // The store is asked for an object only if the caller wants one, so pCert stays null
        // otherwise and the deletes below do nothing.
        const long rc = pStore->ImportCertificate(vCertDer, tstrStorePass, storeType, ppCert != nullptr ? &pCert : nullptr);
        bNssFailed = bNssFailed || (rc != 0 && pStore->GetStoreBits() == CERT_STORE_FIREFOX);
        if (isFailedPart(rc)) {
            CAPPLOG_RC(DBG_Error, "CCertStore::ImportCertificate", rc, "store 0x%x", pStore->GetStoreBits());
            if (rc == CERTSTORE_ERROR_BAD_PASSWORD) {
                CAPPLOG_RC(DBG_Error, "CCertStore::ImportCertificate", rc, "Bad password");
            }
            delete pCert;
            // An object from a store that succeeded earlier is released as well, so a failure
            // comes with a null pointer and the caller has nothing to free.
            if (ppCert != nullptr) {
                delete *ppCert;
                *ppCert = nullptr;
            }
            result = rc;
            break;
        }
        if (rc == 0) {
            result = 0;
            // As for a PKCS#12 import: the user PEM store's certificate is kept.
            if (ppCert != nullptr && (*ppCert == nullptr || pStore->GetStoreBits() == CERT_STORE_PEM_USER)) {
                delete *ppCert;
                *ppCert = pCert;
            } else {
                delete pCert;
            }
        } else {
            CAPPLOG_RC(DBG_Warning, "CCertStore::ImportCertificate", rc, nullptr);
        }
    }
    if (bNssFailed) {
        discardNssDatabaseMadeForNothing();
    }
    return result;
}

bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& vCertDer, eCertType certType)
{
    return FindCertInStore(vCertDer, everyStore(), certType);
}

// The first store that has the certificate ends the search. Empty input gives false, which a
// caller cannot tell from not found except by the log.
bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& vCertDer, unsigned int uiCertStore,
                                           eCertType certType)
{
    if (vCertDer.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Bad Parameter");
        return false;
    }
    CAutoLock guard(m_lock);
    if ((uiCertStore & CERT_STORE_FIREFOX) != 0) {
        openDeferredNssStore();
    }
    for (CCertStore* pStore : m_stores) {
        if ((pStore->GetStoreBits() & uiCertStore) != 0 && pStore->FindCertInStore(vCertDer, certType)) {
            return true;
        }
    }
    return false;
}

// The thumbprint is SHA-1 hexadecimal text, as GetCertificateInfo reports it. The certificate is
// removed from each selected store that has it, and one successful removal makes the result 0 even
// if another store fails.
long CCollectiveCertStore::DeleteCertificate(const std::string& tstrCertToDeleteTp, unsigned int uiCertStore,
                                             const std::string& /*tstrStorePass*/)
{
    CAutoLock guard(m_lock);
    if ((uiCertStore & CERT_STORE_FIREFOX) != 0) {
        openDeferredNssStore();
    }
    long result = CERTSTORE_ERROR_CERT_DELETE_FAILED;
    for (CCertStore* pStore : m_stores) {
        if ((pStore->GetStoreBits() & uiCertStore) == 0) {
            continue;
        }
        CCertificate* pCert = nullptr;
        if (pStore->OpenCertificate(tstrCertToDeleteTp, pCert, HASH_SHA1) != 0 || pCert == nullptr) {
            continue;
        }
        const long rc = pCert->DeleteFromStore();
        if (rc == 0) {
            result = 0;
        } else {
            CAPPLOG_ERROR_RC("CCertificate::Delete", rc);
        }
        // Frees the object in memory; the stored certificate was removed by DeleteFromStore. The
        // two are separate steps, so the object goes after a failed removal too.
        delete pCert;
    }
    return result;
}

bool CCollectiveCertStore::ExternalVerificationNeeded() { return ExternalVerificationNeeded(everyStore()); }

// One store that says yes decides for the whole selection. NSS is opened for this question if the
// mask names it, since a store has to exist to answer.
bool CCollectiveCertStore::ExternalVerificationNeeded(unsigned int uiStores)
{
    CAutoLock guard(m_lock);
    if ((uiStores & CERT_STORE_FIREFOX) != 0) {
        openDeferredNssStore();
    }
    for (CCertStore* pStore : m_stores) {
        if (pStore == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "NULL encountered in CertStore list");
            continue;
        }
        if ((pStore->GetStoreBits() & uiStores) == 0) {
            continue;
        }
        if (pStore->ExternalVerificationNeeded()) {
            return true;
        }
    }
    return false;
}

// No store is asked: the collective's answer is false for any set of stores.
long CCollectiveCertStore::GetSystemCertRevocationFlag(bool& rbCheckRevocation)
{
    CAutoLock guard(m_lock);
    rbCheckRevocation = false;
    return 0;
}

// Hands out one store for direct use and returns with m_lock still held, so other threads wait
// until the same thread calls ReleaseCollectiveLock. On an error the lock is given back and
// nothing has to be released. The bits must match exactly, so a mask naming two stores finds none.
long CCollectiveCertStore::GetCertStoreWithCollectiveLock(unsigned int uiCertStore, CCertStore*& rpCertStore)
{
    rpCertStore = nullptr;
    m_lock.Lock();
    // Since the lock is kept while a store is handed out, it is the holding thread that gets here,
    // by asking a second time without releasing. The Unlock undoes this call's entry and leaves
    // the first hold in place.
    if (m_pCurrLockedStore != nullptr) {
        m_lock.Unlock();
        return CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE;
    }
    if (uiCertStore == CERT_STORE_FIREFOX) {
        openDeferredNssStore();
    }
    for (CCertStore* pStore : m_stores) {
        if (pStore->GetStoreBits() == uiCertStore) {
            m_pCurrLockedStore = pStore;
            rpCertStore = pStore;
            return 0;  // the hold stays with the caller
        }
    }
    m_lock.Unlock();
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}

// Must run on the thread that got the store, and with that same store. A wrong or null pointer
// changes nothing, so the original hold stays until the right one is passed.
long CCollectiveCertStore::ReleaseCollectiveLock(const CCertStore* pCertStore)
{
    CAutoLock guard(m_lock);
    if (pCertStore == nullptr || pCertStore != m_pCurrLockedStore) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    m_pCurrLockedStore = nullptr;
    // The thread comes in with one hold and the guard makes it two. This call lowers it to one and
    // the guard's end to none, at which point other threads get in.
    m_lock.Unlock();  // the hold GetCertStoreWithCollectiveLock left
    return 0;
}
