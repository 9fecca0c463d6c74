/*
 * Implements a certificate store on the NSS database: it lists client certificates, opens and
 * verifies server certificates, builds chains and imports plain certificates and PKCS#12
 * containers. The NSS function table and the database's open and read-only state are reached
 * through static CNSSCertUtils calls, so operations first check that the database is open.
 * Verification looks for a kept issuer walk first and opens the certificate only when there is
 * none. Both imports drop the kept walks on every exit, refuse a read-only or closed database,
 * prepare it for writing, and report the write through NoteDatabaseWritten before they succeed.
 */
#include "CommonCrypt/Certificates/CNSSCertStore.h"

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <openssl/crypto.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CNSSCertificate.h"
#include "CommonCrypt/Certificates/CNSSChainCache.h"
#include "CommonCrypt/Certificates/NssApi.h"

namespace {

// Drops the kept issuer walks when the scope ends.
struct ChainCacheInvalidation {
    // Being a destructor, this runs on every return path, including failed imports, which may have
    // changed the database before they failed.
    ~ChainCacheInvalidation() { CNSSChainCache::Invalidate(); }
};

// Call this right after the failing NSS call: PORT_GetError returns the thread's last error, which
// another NSS call may replace. The status is only logged; the caller still has to return it.
void logNssFailure(const char* callee, long status)
{
    const int code = CNSSCertUtils::Api().PORT_GetError();
    CAPPLOG_RC(DBG_Error, callee, status, "%d %s", code, CNSSCertUtils::GetErrorAsString(code));
}

// The verdicts a caller expects and handles itself; anything else is logged.
bool expectedVerdict(long status) { return status == 0 || CCertStore::IsRecoverableStatus(status); }

// The UCS-2 form of a PKCS#12 password, wiped when it goes.
struct Ucs2Password {
    // Holds at most 511 two-byte characters plus a two-byte terminator: 511 * 2 + 2 = 1024. The
    // zero fill supplies the terminator, as the conversion's result is used with two more bytes
    // after it.
    unsigned char bytes[1024] = {};
    // A plain memset on memory about to go out of use may be optimized away; OPENSSL_cleanse is
    // not.
    ~Ucs2Password() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// The ids (CKA_ID) of the private keys the slot holds.
std::set<std::string> privateKeyIds(PK11SlotInfo* pSlot)
{
    const NssApi& nss = CNSSCertUtils::Api();
    std::set<std::string> ids;
    SECKEYPrivateKeyList* pKeys = nss.PK11_ListPrivKeysInSlot(pSlot, nullptr, nullptr);
    if (pKeys == nullptr) {
        return ids;
    }
    for (SECKEYPrivateKeyListNode* pNode = PRIVKEY_LIST_HEAD(pKeys); !PRIVKEY_LIST_END(pNode, pKeys);
         pNode = PRIVKEY_LIST_NEXT(pNode)) {
        if (SECItem* pId = nss.PK11_GetLowLevelKeyIDForPrivateKey(pNode->key)) {
            // A key id is binary and may contain zero bytes, so the length is passed instead of
            // relying on a C string.
            ids.emplace(reinterpret_cast<const char*>(pId->data), pId->len);
            nss.SECITEM_FreeItem(pId, PR_TRUE);
        }
    }
    nss.SECKEY_DestroyPrivateKeyList(pKeys);
    return ids;
}

// An import that fails once NSS stored the key (its certificate did not
// fit) leaves a key no certificate leads to: nothing could use or remove it
// later. Each key that was not there before the import and has no
// certificate is removed; a key with its certificate is left.
void removeKeysLeftAlone(PK11SlotInfo* pSlot, const std::set<std::string>& before)
{
    const NssApi& nss = CNSSCertUtils::Api();
    SECKEYPrivateKeyList* pKeys = nss.PK11_ListPrivKeysInSlot(pSlot, nullptr, nullptr);
    if (pKeys == nullptr) {
        return;
    }
    for (SECKEYPrivateKeyListNode* pNode = PRIVKEY_LIST_HEAD(pKeys); !PRIVKEY_LIST_END(pNode, pKeys);
         pNode = PRIVKEY_LIST_NEXT(pNode)) {
        SECItem* pId = nss.PK11_GetLowLevelKeyIDForPrivateKey(pNode->key);
        // A key whose id cannot be read is not counted as new and so is left in place.
        const bool bNew =
            pId != nullptr && before.count(std::string(reinterpret_cast<const char*>(pId->data), pId->len)) == 0;
        if (pId != nullptr) {
            nss.SECITEM_FreeItem(pId, PR_TRUE);
        }
        if (!bNew) {
            continue;
        }
        // The deletion consumes a reference of its own: the list keeps its.
        SECKEYPrivateKey* pKey = nss.SECKEY_CopyPrivateKey(pNode->key);
        if (pKey == nullptr) {
            continue;
        }
        // PR_FALSE means no forced deletion: if NSS finds a certificate for the key, it keeps the
        // key and returns SECWouldBlock, which is why that result is not logged as a failure
        // below.
        const SECStatus rc = nss.PK11_DeleteTokenPrivateKey(pKey, PR_FALSE);
        if (rc == SECSuccess) {
            CAPPLOG_DEBUG(DBG_Warning, "Removed the private key the failed import stored without its certificate");
        } else if (rc != SECWouldBlock) {
            logNssFailure("PK11_DeleteTokenPrivateKey", CERTSTORE_ERROR_PROVIDER_ERROR);
        }
    }
    nss.SECKEY_DestroyPrivateKeyList(pKeys);
}

}  // namespace

// Failure is reported through rStatus, so a caller must check it before using the store.
// m_NSSCertUtils is constructed first and sets it; the database is then opened only if it is not
// open already. Missing NSS libraries are passed on without an error in the log.
CNSSCertStore::CNSSCertStore(long& rStatus, std::string sUserName)
    : CCertStore(0), m_NSSCertUtils(rStatus), m_sUserName(std::move(sUserName))
{
    if (rStatus != 0) {
        if (rStatus != CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND) {
            CAPPLOG_ERROR_RC("CNSSCertUtils", rStatus);
        }
        return;
    }
    m_uiCertStore = CERT_STORE_FIREFOX;
    if (!CNSSCertUtils::IsApiInitialized()) {
        rStatus = CERTIFICATE_ERROR_PROVIDER_ERROR;
        return;
    }
    if (!CNSSCertUtils::IsDatabaseOpen()) {
        rStatus = m_NSSCertUtils.InitNSS(m_sUserName);
        if (rStatus != 0) {
            if (rStatus != CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND) {
                CAPPLOG_ERROR_RC("CNSSCertUtils::InitNSS", rStatus);
            }
            return;
        }
    }
    // These settings live inside NSS, so they can be made only once it is open.
    enableCiphers();
    m_bCheckRevocation = true;
}

// The store owns the certificates added by AddVerificationCertificate.
CNSSCertStore::~CNSSCertStore() { FreeCertList(m_verifyCACerts); }

void CNSSCertStore::enableCiphers()
{
    const NssApi& nss = CNSSCertUtils::Api();
    for (long cipher : {PKCS12_RC4_40, PKCS12_RC4_128, PKCS12_RC2_CBC_40, PKCS12_RC2_CBC_128, PKCS12_DES_56,
                        PKCS12_DES_EDE3_168}) {
        nss.SEC_PKCS12EnableCipher(cipher, PR_TRUE);
    }
    nss.SEC_PKCS12SetPreferredCipher(PKCS12_DES_EDE3_168, PR_TRUE);
}

// Both imports call this after their refusal checks and before they fetch handles or slots, since
// NSS may be opened anew in here and older ones would not carry over.
long CNSSCertStore::makeDatabase()
{
    const long status = CNSSCertUtils::MakeDatabaseForImport();
    if (status == 0) {
        enableCiphers();  // NSS may have opened again
    }
    return status;
}

// Returns 0 when writing is allowed. Callers use the result as a condition, so any nonzero value
// ends the operation and becomes its status.
long CNSSCertStore::refuseReadOnly() const
{
    if (!CNSSCertUtils::IsDatabaseReadOnly()) {
        return 0;
    }
    CAPPLOG_DEBUG(DBG_Warning, "The NSS database belongs to another program and is not written");
    return CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED;
}

// The counterpart for a closed database, used before NSS handles are asked for; it covers the time
// after construction, when the database may have been closed again.
long CNSSCertStore::refuseClosed()
{
    if (CNSSCertUtils::IsDatabaseOpen()) {
        return 0;
    }
    CAPPLOG_RC(DBG_Error, "CNSSCertStore", CERTSTORE_ERROR_NOT_INITIALIZED, "NSS is not open");
    return CERTSTORE_ERROR_NOT_INITIALIZED;
}

// Adds a new wrapper for each user certificate usable for TLS client authentication; the requested
// type is ignored. The caller owns what is added, and an empty result is reported as
// CERTSTORE_ERROR_CERT_NOT_FOUND rather than 0.
long CNSSCertStore::Enumerate(eCertType /*certType*/, std::list<CCertificate*>& rCertList)
{
    if (const long closed = refuseClosed()) {
        return closed;
    }
    const NssApi& nss = CNSSCertUtils::Api();
    CERTCertDBHandle* pDb = nss.CERT_GetDefaultCertDB();
    if (pDb == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // The first PR_FALSE keeps several certificates of one name, the second keeps those outside
    // their validity period, so the caller has to judge the dates itself.
    CERTCertList* pList = nss.CERT_FindUserCertsByUsage(pDb, certUsageSSLClient, PR_FALSE, PR_FALSE, nullptr);
    if (pList == nullptr || CERT_LIST_EMPTY(pList)) {
        const int code = nss.PORT_GetError();
        // These two codes just mean that the user has no matching certificate or key, so they
        // return the same status without an error in the log.
        if (code != SEC_ERROR_NO_KEY && code != -12285 /* SSL_ERROR_NO_CERTIFICATE */) {
            CAPPLOG_RC(DBG_Error, "CERT_FindUserCertsByUsage", CERTSTORE_ERROR_CERT_NOT_FOUND, "%d %s", code,
                       CNSSCertUtils::GetErrorAsString(code));
        }
        if (pList != nullptr) {
            nss.CERT_DestroyCertList(pList);
        }
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    long status = 0;
    for (CERTCertListNode* pNode = CERT_LIST_HEAD(pList); !CERT_LIST_END(pNode, pList) && status == 0;
         pNode = CERT_LIST_NEXT(pNode)) {
        // The constructor writes status, which is also in the loop condition: the first failure
        // ends the loop. Wrappers added before it stay in the caller's list.
        CNSSCertificate* pCert = new (std::nothrow) CNSSCertificate(status, pNode->cert);
        if (pCert == nullptr) {
            status = CERTSTORE_ERROR_MEMALLOC_FAILED;
        } else if (status != 0) {
            CAPPLOG_ERROR_RC("CNSSCertificate", status);
            delete pCert;
        } else {
            rCertList.push_back(pCert);
        }
    }
    nss.CERT_DestroyCertList(pList);
    return status;
}

// Parses the DER into a new certificate that the caller must delete. After the parameter check
// rpCert is null until everything has succeeded, so a failure there never leaves a half-opened
// object in it.
long CNSSCertStore::OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCert)
{
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    rpCert = nullptr;
    if (const long closed = refuseClosed()) {
        return closed;
    }
    long status = 0;
    CNSSCertificate* pCert = new (std::nothrow) CNSSCertificate(status);
    if (pCert == nullptr) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNSSCertificate", status);
        delete pCert;
        return status;
    }
    status = pCert->Open(nCertLen, pCertDER);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNSSCertificate::Open", status);
        delete pCert;
        return status;
    }
    rpCert = pCert;
    return 0;
}

// Converts the given certificate to an NSS one by way of its DER, lets NSS build the chain, and
// opens each link as a separate wrapper owned by the caller. If no chain can be built, the list
// gets the converted certificate alone and the call succeeds.
long CNSSCertStore::GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList)
{
    if (pFirstCert == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (const long closed = refuseClosed()) {
        return closed;
    }
    uint32_t nDer = 0;
    uint8_t* pDer = nullptr;
    long status = pFirstCert->GetCertDERAlloc(nDer, pDer);
    CNSSCertificate* pConverted = nullptr;
    if (status == 0) {
        pConverted = new (std::nothrow) CNSSCertificate(status, m_uiCertStore);
        if (pConverted == nullptr) {
            status = CERTSTORE_ERROR_MEMALLOC_FAILED;
        } else if (status == 0) {
            status = pConverted->Open(nDer, pDer);
        }
    }
    // Freed on success and failure alike; the pointer starts as null, and delete[] accepts that.
    delete[] pDer;
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertStore::ConvertToCertSubClass", status);
        delete pConverted;
        return status;
    }

    CERTCertificateList* pChain = nullptr;
    const long chainStatus = m_NSSCertUtils.BuildCertChain(pConverted->GetCertContext(), pChain);
    if (chainStatus != 0 || pChain == nullptr) {
        CAPPLOG_ERROR_RC("CNSSCertUtil::BuildCertChain", chainStatus);
        // Ownership of the converted certificate passes to the caller here, so it is not deleted
        // on this path.
        rCertList.push_back(pConverted);
        return 0;
    }
    // Links are collected in a local list first, so that an error halfway leaves the caller's list
    // as it was.
    std::list<CCertificate*> chain;
    for (int i = 0; i < pChain->len && status == 0; ++i) {
        CNSSCertificate* pCert = new (std::nothrow) CNSSCertificate(status, m_uiCertStore);
        if (pCert == nullptr) {
            status = CERTSTORE_ERROR_MEMALLOC_FAILED;
            break;
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC("CNSSCertificate", status);
        } else if ((status = pCert->Open(pChain->certs[i].len, pChain->certs[i].data)) != 0) {
            CAPPLOG_ERROR_RC("CNSSCertificate::Open", status);
        }
        if (status != 0) {
            delete pCert;
        } else {
            chain.push_back(pCert);
        }
    }
    CNSSCertUtils::Api().CERT_DestroyCertificateList(pChain);
    delete pConverted;
    if (status != 0) {
        FreeCertList(chain);
        return status;
    }
    // splice moves the entries and empties the local list, so each pointer keeps exactly one
    // owner.
    rCertList.splice(rCertList.end(), chain);
    return 0;
}

long CNSSCertStore::AddVerificationCertificate(unsigned int nCertLen, const unsigned char* pCertDER)
{
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CCertificate* pCert = nullptr;
    const long status = OpenCertificate(nCertLen, pCertDER, pCert);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNSSCertStore::OpenCertificate", status);
        return status;
    }
    m_verifyCACerts.push_back(pCert);
    return 0;
}

// Verifies a server certificate given as DER, from a kept walk if there is one, otherwise by
// opening it and running the full verification. Reasons are ORed into ruiConfirmReason on both
// paths, so bits the caller already had stay.
long CNSSCertStore::VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                            eCertContextID certContextID, const char* pServerName,
                                            unsigned int& ruiConfirmReason,
                                            eCertVerifyRevocationType verifyRevocationType, bool /*bCheckAll*/,
                                            const CVerificationRequest* pRequest)
{
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (const long closed = refuseClosed()) {
        return closed;
    }
    // With a request, its pins replace the store's own list, even when the request has none; the
    // two are not merged.
    const std::list<std::string>& pins = pRequest != nullptr ? pRequest->pins : m_lCertificatePins;
    // The revocation type asked for is honoured: only an explicit request
    // makes the verification contact a responder.
    const bool bCheckRevocation = m_bCheckRevocation && verifyRevocationType == CERT_VERIFY_REVOCATION_TRUE;
    // The caller's intermediates: DER, or the parsed ones when it sent those.
    const std::vector<std::vector<uint8_t>>* pIntermediates = nullptr;
    // The pointer stays null without a request, which the key and the verification below receive
    // as no intermediates given.
    if (pRequest != nullptr && pRequest->pLeaf != nullptr) {
        pIntermediates = &pRequest->IntermediateCertsDer();
    } else if (pRequest != nullptr) {
        pIntermediates = &pRequest->intermediates;
    }
    // The same chain verified before in this process, against the database
    // as it still is, needs neither NSS's decoding nor its lookups again.
    const std::string key = CNSSChainCache::KeyOf(certContextID, pCertDER, nCertLen, pIntermediates);
    // The key covers the context, the leaf and the intermediates, but not the server name, the
    // pins or the revocation choice. Those are passed to VerifyWalk on each call, so one walk can
    // serve requests that differ in them. The shared pointer keeps the walk alive even if an
    // import drops the cache meanwhile.
    if (std::shared_ptr<const CNssWalk> walk = CNSSChainCache::Find(key)) {
        uint32_t reasons = 0;
        const long status = CNSSCertificate::VerifyWalk(*walk, m_uiCertStore, certContextID, bCheckRevocation,
                                                        pServerName != nullptr ? pServerName : "", pins, reasons);
        ruiConfirmReason |= reasons;
        // Success and recoverable verdicts are for the caller to handle; only the rest is logged
        // as an error.
        if (!expectedVerdict(status)) {
            CAPPLOG_ERROR_RC("CNSSCertificate::Verify", status);
        }
        return status;
    }
    CCertificate* pOpened = nullptr;
    long status = OpenCertificate(nCertLen, pCertDER, pOpened);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNSSCertStore::OpenCertificate", status);
        return status;
    }
    // The downcast holds because OpenCertificate creates nothing but CNSSCertificate objects.
    CNSSCertificate* pCert = static_cast<CNSSCertificate*>(pOpened);
    // The pins must be in place before the verification starts, as they are not among its
    // arguments.
    pCert->SetCertificatePinList(pins);
    uint32_t reasons = 0;
    status = pCert->verifyUsingFileStore(certContextID, bCheckRevocation, pServerName != nullptr ? pServerName : "",
                                         reasons, pIntermediates);
    ruiConfirmReason |= reasons;
    if (!expectedVerdict(status)) {
        CAPPLOG_ERROR_RC("CNSSCertificate::Verify", status);
    }
    delete pCert;
    return status;
}

// Stores one DER certificate permanently and, when ppCert is given, returns a wrapper for it that
// the caller owns. The store password and the type are not used. The checks run before anything is
// written.
long CNSSCertStore::ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& /*tstrStorePass*/,
                                      eCertType /*certType*/, CCertificate** ppCert)
{
    const ChainCacheInvalidation invalidation;  // the database changes under any walk kept
    if (vCertDer.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (const long refused = refuseReadOnly()) {
        return refused;
    }
    if (const long closed = refuseClosed()) {
        return closed;
    }
    if (const long made = makeDatabase()) {
        return made;
    }
    const NssApi& nss = CNSSCertUtils::Api();
    CERTCertDBHandle* pDb = nss.CERT_GetDefaultCertDB();
    if (pDb == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "CERT_GetDefaultCertDB returned NULL");
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // SECItem has no const data pointer, hence the cast. NSS takes an array of item pointers, here
    // with a single entry.
    SECItem item{siDERCertBuffer, const_cast<unsigned char*>(vCertDer.data()),
                 static_cast<unsigned int>(vCertDer.size())};
    SECItem* pItem = &item;
    CERTCertificate** ppReturned = nullptr;
    // PR_TRUE asks NSS to keep the certificate in the database rather than just in memory, and
    // PR_FALSE does not limit the import to CA certificates. The result array is requested only if
    // the caller wants the certificate back.
    if (nss.CERT_ImportCerts(pDb, certUsageUserCertImport, 1, &pItem, ppCert != nullptr ? &ppReturned : nullptr,
                             PR_TRUE, PR_FALSE, nullptr) != SECSuccess) {
        logNssFailure("CERT_ImportCerts", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // The import counts as done only after this succeeds. On failure the certificate and the array
    // NSS returned are released separately, since freeing the array does not drop the reference
    // inside it.
    if (const long placed = CNSSCertUtils::NoteDatabaseWritten()) {
        if (ppReturned != nullptr) {  // one certificate was asked for
            if (ppReturned[0] != nullptr) {
                nss.CERT_DestroyCertificate(ppReturned[0]);
            }
            nss.PORT_Free(ppReturned);
        }
        return placed;
    }
    if (ppCert == nullptr) {
        return 0;
    }
    *ppCert = nullptr;
    if (ppReturned == nullptr || ppReturned[0] == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "unexpected NULL pointer");
        if (ppReturned != nullptr) {
            nss.PORT_Free(ppReturned);
        }
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    long status = 0;
    CNSSCertificate* pCert = new (std::nothrow) CNSSCertificate(status, ppReturned[0]);
    // NSS's reference and array are released before the results are checked, so each exit below
    // has only the wrapper to deal with.
    nss.CERT_DestroyCertificate(ppReturned[0]);
    nss.PORT_Free(ppReturned);
    if (pCert == nullptr) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNSSCertificate", status);
        delete pCert;
        return status;
    }
    *ppCert = pCert;
    return 0;
}

// Looks for exactly this DER. Errors also give false, so false does not prove that the certificate
// is absent.
bool CNSSCertStore::FindCertInStore(const std::vector<unsigned char>& vCertDer, eCertType /*certType*/)
{
    if (vCertDer.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Bad Parameter");
        return false;
    }
    if (refuseClosed() != 0) {
        return false;
    }
    CNSSCertUtils::EnsureRootModule();  // a root of the module is in the store too
    const NssApi& nss = CNSSCertUtils::Api();
    CERTCertDBHandle* pDb = nss.CERT_GetDefaultCertDB();
    if (pDb == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "CERT_GetDefaultCertDB failed");
        return false;
    }
    SECItem item{siDERCertBuffer, const_cast<unsigned char*>(vCertDer.data()),
                 static_cast<unsigned int>(vCertDer.size())};
    CERTCertificate* pFound = nss.CERT_FindCertByDERCert(pDb, &item);
    if (pFound == nullptr) {
        return false;
    }
    // NSS also finds certificates it merely holds in memory, for example one just decoded; only a
    // permanent one counts as stored.
    const bool bPermanent = pFound->isperm != 0;
    nss.CERT_DestroyCertificate(pFound);
    return bPermanent;
}

// NSS calls this while checking the bags, when a certificate's nickname clashes with one in use;
// arg is that certificate. The answer is its SHA-1 fingerprint as the new nickname, which tells it
// apart from others with the same friendly name. Null means that no name could be made.
SECItem* CNSSCertStore::pkcs12NicknameCollisionCB(SECItem* /*oldNickname*/, int* cancel, void* arg)
{
    // Lets the import go on with the replacement name instead of being cancelled.
    if (cancel != nullptr) {
        *cancel = PR_FALSE;
    }
    long status = 0;
    CNSSCertificate cert(status, static_cast<CERTCertificate*>(arg));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNSSCertificate", status);
        return nullptr;
    }
    std::string thumbprint;
    status = cert.GetFingerprint(thumbprint, HASH_SHA1);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertificate::GetFingerprint", status);
        return nullptr;
    }
    // NSS owns and frees the item, so NSS allocates it. NSS reads the name
    // as a C string: it ends in a NUL that its length does not count.
    SECItem* pNickname =
        CNSSCertUtils::Api().SECITEM_AllocItem(nullptr, nullptr, static_cast<unsigned int>(thumbprint.size() + 1));
    if (pNickname == nullptr) {
        return nullptr;
    }
    pNickname->type = siAsciiString;
    std::memcpy(pNickname->data, thumbprint.data(), thumbprint.size());
    pNickname->data[thumbprint.size()] = 0;
    // The allocation set the length with the terminator included. For a fingerprint text of 40
    // characters, 41 bytes are allocated and the length goes back to 40.
    pNickname->len = static_cast<unsigned int>(thumbprint.size());
    return pNickname;
}

// Unlocks the key slot, decodes and checks the container, imports its contents and returns the
// first certificate that has a private key; the caller owns it. A container whose contents are
// already stored skips the remaining import steps but still goes through the search for that
// certificate.
long CNSSCertStore::ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER,
                                 const std::string& tstrImportPass, const std::string& tstrStorePass,
                                 CCertificate*& rpCert)
{
    const ChainCacheInvalidation invalidation;  // the database changes under any walk kept
    if (pImportDER == nullptr || nImportLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (const long refused = refuseReadOnly()) {
        return refused;
    }
    if (const long closed = refuseClosed()) {
        return closed;
    }
    if (const long made = makeDatabase()) {
        return made;
    }
    const NssApi& nss = CNSSCertUtils::Api();
    // From here on each failure breaks out of the do block rather than returning, so that the
    // decoder, leftover keys and the slot are dealt with in one place.
    PK11SlotInfo* pSlot = nss.PK11_GetInternalKeySlot();
    if (pSlot == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    long status = 0;
    SEC_PKCS12DecoderContext* pContext = nullptr;
    Ucs2Password ucs2;
    std::set<std::string> keysBefore;
    // Tells a slot that held no keys before from one that was not listed yet; only after listing
    // may leftover keys be removed.
    bool bKeysNoted = false;
    do {
        // Must come before PK11_Authenticate, which may need the password to unlock the slot.
        if (!tstrStorePass.empty()) {
            status = CNSSCertUtils::SetPassword(tstrStorePass.c_str());
            if (status != 0) {
                CAPPLOG_ERROR_RC("CNSSCertUtils::SetPassword", status);
                break;
            }
        }
        // A new database has no PIN yet and must be initialized before it can be authenticated to.
        if (nss.PK11_NeedUserInit(pSlot) && nss.PK11_InitPin(pSlot, nullptr, nullptr) != SECSuccess) {
            logNssFailure("PK11_InitPin", CERTSTORE_ERROR_BAD_PASSWORD);
            status = CERTSTORE_ERROR_BAD_PASSWORD;
            break;
        }
        if (nss.PK11_Authenticate(pSlot, PR_TRUE, nullptr) != SECSuccess) {
            logNssFailure("PK11_Authenticate", CERTSTORE_ERROR_BAD_PASSWORD);
            status = CERTSTORE_ERROR_BAD_PASSWORD;
            break;
        }
        unsigned int ucs2Length = 0;
        if (!nss.PORT_UCS2_UTF8Conversion(PR_TRUE,
                                          reinterpret_cast<unsigned char*>(const_cast<char*>(tstrImportPass.data())),
                                          static_cast<unsigned int>(tstrImportPass.size()), ucs2.bytes,
                                          sizeof ucs2.bytes, &ucs2Length)) {
            // Tells a password that is too long from one that cannot be converted. With 600 ASCII
            // characters, 600 * 2 + 2 = 1202 exceeds 1024, so the parameter is at fault.
            status = tstrImportPass.size() * 2 + 2 > sizeof ucs2.bytes ? CERTSTORE_ERROR_BAD_PARAMETER
                                                                       : CERTSTORE_ERROR_PROVIDER_ERROR;
            CAPPLOG_ERROR_RC("PORT_UCS2_UTF8Conversion", status);
            break;
        }
        // The conversion can fill the buffer and leave no room for the terminator: 512 ASCII
        // characters give 1024 bytes, and 1026 is refused, while 511 give 1022 and just fit.
        if (ucs2Length + 2 > sizeof ucs2.bytes) {
            status = CERTSTORE_ERROR_BAD_PARAMETER;
            break;
        }
        // PKCS#12 derives its keys from the password including the two-byte terminator, so the
        // length counts it; without it a correct password would not match.
        SECItem password{siBuffer, ucs2.bytes, ucs2Length + 2};
        pContext = nss.SEC_PKCS12DecoderStart(&password, pSlot, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (pContext == nullptr) {
            logNssFailure("SEC_PKCS12DecoderStart", CERTSTORE_ERROR_PROVIDER_ERROR);
            status = CERTSTORE_ERROR_PROVIDER_ERROR;
            break;
        }
        if (nss.SEC_PKCS12DecoderUpdate(pContext, const_cast<unsigned char*>(pImportDER), nImportLen) != SECSuccess) {
            // A MAC that does not match is a wrong container password; the
            // caller asks for it again.
            const int code = nss.PORT_GetError();
            status = code == SEC_ERROR_BAD_PASSWORD || code == SEC_ERROR_PKCS12_INVALID_MAC
                         ? CERTSTORE_ERROR_BAD_PKCS12_PASSWORD
                         : CERTSTORE_ERROR_PROVIDER_ERROR;
            CAPPLOG_RC(DBG_Error, "SEC_PKCS12DecoderUpdate", status, "%d %s", code,
                       CNSSCertUtils::GetErrorAsString(code));
            break;
        }
        // Any of the three following stages may find that the contents are already stored. Once
        // set, the later stages are skipped and the code goes straight to fetching the
        // certificates.
        bool bDuplicate = false;
        if (nss.SEC_PKCS12DecoderVerify(pContext) != SECSuccess) {
            const int code = nss.PORT_GetError();
            status = code == SEC_ERROR_BAD_PASSWORD || code == SEC_ERROR_PKCS12_INVALID_MAC
                         ? CERTSTORE_ERROR_BAD_PKCS12_PASSWORD
                         : CERTSTORE_ERROR_PROVIDER_ERROR;
            // status already holds an error at this point, even for a duplicate; it is set back to
            // 0 before the certificates are fetched.
            bDuplicate = code == SEC_ERROR_PKCS12_DUPLICATE_DATA;
            if (!bDuplicate) {
                CAPPLOG_RC(DBG_Error, "SEC_PKCS12DecoderVerify", status, "%d %s", code,
                           CNSSCertUtils::GetErrorAsString(code));
                break;
            }
        }
        // This resolves nickname clashes through the callback and has to come before the import,
        // which writes the bags as validated.
        if (!bDuplicate && nss.SEC_PKCS12DecoderValidateBags(pContext, &CNSSCertStore::pkcs12NicknameCollisionCB) !=
                               SECSuccess) {
            bDuplicate = nss.PORT_GetError() == SEC_ERROR_PKCS12_DUPLICATE_DATA;
            if (!bDuplicate) {
                logNssFailure("SEC_PKCS12DecoderValidateBags", CERTSTORE_ERROR_PROVIDER_ERROR);
                status = CERTSTORE_ERROR_PROVIDER_ERROR;
                break;
            }
        }
        if (!bDuplicate) {
            // Taken right before the import, so that any key missing from this set can have
            // appeared only since then.
            keysBefore = privateKeyIds(pSlot);
            bKeysNoted = true;
        }
        if (!bDuplicate && nss.SEC_PKCS12DecoderImportBags(pContext) != SECSuccess) {
            // A duplicate found this late is still handled as success.
            bDuplicate = nss.PORT_GetError() == SEC_ERROR_PKCS12_DUPLICATE_DATA;
            if (!bDuplicate) {
                logNssFailure("SEC_PKCS12DecoderImportBags", CERTSTORE_ERROR_PROVIDER_ERROR);
                status = CERTSTORE_ERROR_PROVIDER_ERROR;
                break;
            }
        }
        if (bDuplicate) {
            // Already in the database: the caller still gets the certificate
            // it asked to import, never success with nothing.
            CAPPLOG_DEBUG(DBG_Informational, "The PKCS12 contents are already in the database");
        }
        status = 0;
        CERTCertList* pCerts = nss.SEC_PKCS12DecoderGetCerts(pContext);
        if (pCerts == nullptr) {
            logNssFailure("SEC_PKCS12DecoderGetCerts", CERTSTORE_ERROR_PROVIDER_ERROR);
            status = CERTSTORE_ERROR_PROVIDER_ERROR;
            break;
        }
        if (CERT_LIST_EMPTY(pCerts)) {
            CAPPLOG_DEBUG(DBG_Error, "Empty imported cert list");
            status = CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        // A container often carries CA certificates beside the user's own. Those without a private
        // key are passed over, and the first one with a key ends the search.
        for (CERTCertListNode* pNode = CERT_LIST_HEAD(pCerts); status == 0 && !CERT_LIST_END(pNode, pCerts);
             pNode = CERT_LIST_NEXT(pNode)) {
            SECKEYPrivateKey* pKey = nss.PK11_FindKeyByAnyCert(pNode->cert, nullptr);
            if (pKey == nullptr) {
                continue;
            }
            // Only the key's existence matters, so the reference the search returned is given back
            // at once.
            nss.SECKEY_DestroyPrivateKey(pKey);
            CNSSCertificate* pCert = new (std::nothrow) CNSSCertificate(status, pNode->cert);
            if (pCert == nullptr) {
                status = CERTSTORE_ERROR_MEMALLOC_FAILED;
            } else if (status != 0) {
                CAPPLOG_ERROR_RC("CNSSCertificate", status);
                delete pCert;
                rpCert = nullptr;
            } else {
                rpCert = pCert;
            }
            break;
        }
        nss.CERT_DestroyCertList(pCerts);
    } while (false);
    if (pContext != nullptr) {
        nss.SEC_PKCS12DecoderFinish(pContext);
    }
    // Runs while the slot is still held, and only if the import could have stored something; an
    // earlier failure, such as a wrong password, leaves the keys untouched.
    if (status != 0 && bKeysNoted) {
        removeKeysLeftAlone(pSlot, keysBefore);
    }
    nss.PK11_FreeSlot(pSlot);
    if (status == 0) {
        // Called only when the whole import succeeded; if it fails, the import fails with its
        // status and the caller gets no certificate.
        status = CNSSCertUtils::NoteDatabaseWritten();
        if (status != 0) {
            delete rpCert;  // it holds NSS, which the failed import's clean-up closes
            rpCert = nullptr;
        }
    }
    return status;
}
