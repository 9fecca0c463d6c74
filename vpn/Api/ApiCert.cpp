/*
 * Wraps a CCertHelper for listing client certificates and for checking, importing, finding and
 * deleting certificates. The constructor opens the helper under the local policy, and a null
 * mp_CertUtils afterwards means that this failed, so methods test it before use. Each listing
 * refills two member lists, which the thumbprint check later reads, so a listing has to come
 * first. Server certificates follow a separate path: one store mask names where imports go and
 * another names where searches look, both worked out once when the stores are opened.
 */
#include "Api/ApiCert.h"

#include <algorithm>

#include "Api/CertObj.h"
#include "Api/CertStoreAccess.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

// Listing, deletion and RemoveCertOfType share this mask, so changing a bit changes which stores
// all three reach.
constexpr uint32_t kUserStoreMask = 0xD74D;

struct StoreGroup {
    uint32_t mask;
    const char* logText;
};

StoreGroup storeGroupOf(const std::string& name)
{
    if (name == PreferenceBase::MachineStore) {
        return {CERT_STORE_MACHINE_MASK, " in the machine certificate store"};
    }
    if (name == PreferenceBase::UserStore) {
        return {kUserStoreMask, " in the user certificate store"};
    }
    if (name != PreferenceBase::AllStores) {
        CAPPLOG_DEBUG(DBG_Error, "Unknown certificate store type");
    }
    // AllStores and unknown names both end here with every bit set; an unknown name is logged but
    // widens the listing instead of failing it.
    return {0xFFFFFFFF, ""};
}

}  // namespace

// The order is a ranking: OpenCertStore takes the first store the policy permits as the import
// target.
const uint32_t ApiCert::sm_serverCertImportStoreList[2] = {CERT_STORE_PEM_USER, CERT_STORE_FIREFOX};

// Both masks must be zero before OpenCertStore runs, because it adds bits to one and treats zero
// in the other as "not chosen yet".
ApiCert::ApiCert() : m_uiImportServerCertStore(0), m_uiServerCertStores(0)
{
    OpenCertStore();
}

ApiCert::~ApiCert()
{
    // The certificates go before the helper that opened them.
    deleteCertList();
    mp_CertUtils.reset();
}

std::string ApiCert::getUserName() { return certstoreaccess::realUserLoginName(); }

void ApiCert::OpenCertStore()
{
    const std::string userName = getUserName();
    const LocalQVPolicyInfo policy = certstoreaccess::localPolicy();
    const uint32_t excluded = policy.ExcludeCertStores();
    long status = 0;
    // The policy names the stores to leave out while the helper takes those to use, hence the
    // inversion. The constructor reports failure through status, and a helper that failed is
    // dropped so that the null test in the other methods catches it.
    mp_CertUtils.reset(new CCertHelper(status, ~excluded, userName));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertHelper", status);
        mp_CertUtils.reset();
    }
    // With neither store excluded, searches cover both and imports go to CERT_STORE_PEM_USER. With
    // that one excluded, CERT_STORE_FIREFOX serves for both. With both excluded, the two masks
    // stay zero.
    for (const uint32_t store : sm_serverCertImportStoreList) {
        if ((excluded & store) != 0) {
            continue;
        }
        m_uiServerCertStores |= store;
        if (m_uiImportServerCertStore == 0) {
            m_uiImportServerCertStore = store;
        }
    }
    if (m_uiServerCertStores == 0) {
        CAPPLOG_DEBUG(DBG_Warning, "No certificate store available for server certificate import."
                                   "Untrusted server certificatre import feature will not function.");
        CAPPLOG_DEBUG(DBG_Error, "No certificate store available to find imported server certificate.");
    }
}

void ApiCert::deleteCertList()
{
    // Holders of objects from earlier lists keep them (and their
    // certificates) alive; this only drops our share.
    mlp_CertList.clear();
    mlp_EmbeddedCertList.clear();
}

ApiCert::CertObjList ApiCert::getCertList(const std::string& certStoreType)
{
    getCertList(nullptr, nullptr, certStoreType, PROTOCOL_TYPE_UNKNOWN, USER_AUTH_UNKNOWN);
    // The caller gets a copy of the list that shares its objects, so a later listing does not
    // change what it holds.
    return mlp_CertList;
}

// The issuer is ignored, so this gives the same result as the overload without it.
ApiCert::CertObjList ApiCert::getCertList(std::string /*issuer*/, const std::string& certStoreType)
{
    getCertList(nullptr, nullptr, certStoreType, PROTOCOL_TYPE_UNKNOWN, USER_AUTH_UNKNOWN);
    return mlp_CertList;
}

ApiCert::CertObjList ApiCert::getCertList(CERT_ENTRY* certMatch, const std::string& certStoreType,
                                          ConnectProtocolType protocol, USER_AUTH_METHOD authMethod)
{
    getCertList(certMatch, nullptr, certStoreType, protocol, authMethod);
    return mlp_CertList;
}

// Does the work for the public overloads and leaves its result in the member lists. It returns no
// status: after a failed lookup the lists are empty, which a caller cannot tell from finding no
// certificate. The protocol plays no part; only the authentication method narrows the result.
void ApiCert::getCertList(CERT_ENTRY* certMatch, CCertNameList* pIssuerList, const std::string& certStoreType,
                          ConnectProtocolType /*protocol*/, USER_AUTH_METHOD authMethod)
{
    if (mp_CertUtils == nullptr) {
        return;
    }
    deleteCertList();
    const StoreGroup group = storeGroupOf(certStoreType);

    CERTIFICATE_LIST found;
    const long rc = mp_CertUtils->GetClientCertificates(certMatch, pIssuerList, found, group.mask);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertHelper::GetClientCertificates", rc);
        mp_CertUtils->FreeCertificates(found);
        return;
    }

    // An IKE method tied to one key type drops the other: USER_AUTH_IKE_RSA removes ECDSA
    // certificates. For other methods the value stays CERT_KEY_INVALID, so RSA and ECDSA both
    // pass.
    eCertKeyType excludedKey = CERT_KEY_INVALID;
    if (authMethod == USER_AUTH_IKE_RSA) {
        excludedKey = CERT_KEY_ECDSA;
    } else if (authMethod == USER_AUTH_IKE_ECDSA) {
        excludedKey = CERT_KEY_RSA;
    }
    for (auto it = found.begin(); it != found.end();) {
        if (*it == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "NULL entry in embedded cert list");
            break;
        }
        CERT_PROPERTIES* pProps = nullptr;
        const long propRc = (*it)->GetProperties(pProps);
        bool bExclude = false;
        // A certificate whose properties cannot be read is kept, since its key type is unknown.
        if (propRc != 0 || pProps == nullptr) {
            CAPPLOG_RC(DBG_Warning, "CCertificate::GetProperties", propRc, nullptr);
        } else {
            bExclude = pProps->keyType == excludedKey;
        }
        (*it)->FreeProperties(pProps);
        // The list still holds raw owning pointers here, so a dropped certificate is deleted by
        // hand. erase() returns the next position, which is why only the other branch advances.
        if (bExclude) {
            delete *it;
            it = found.erase(it);
        } else {
            ++it;
        }
    }
    // Sorting comes before the wrapping below, so both member lists take over the sorted order.
    CCertHelper::SortCertList(found);

    for (CCertificate* pCert : found) {
        // Ownership passes to the shared pointer here; from now on nothing may delete pCert
        // directly.
        std::shared_ptr<CCertificate> shared(pCert);
        if (!shared) {
            continue;
        }
        // Stored before the validity test, so this list also keeps certificates that mlp_CertList
        // leaves out. If five are found, two have the excluded key type and one is not valid, this
        // list ends with three and mlp_CertList with two, which is the number logged.
        mlp_EmbeddedCertList.push_back(shared);
        auto object = std::make_shared<CertObj>(shared, CertObj::ClientCertificate, false);
        if (object->isCertificateValid()) {
            mlp_CertList.push_back(std::move(object));
        }
    }
    // Only the raw pointers are dropped. Calling FreeCertificates here, as the failure path does,
    // would free certificates the shared pointers now own.
    found.clear();
    CAPPLOG_DEBUG(DBG_Informational, "Number of certificates found%s: %u", group.logText,
                  static_cast<unsigned>(mlp_CertList.size()));
}

// Selection is not supported: the call fails every time and leaves the caller's pointer untouched.
long ApiCert::PromptUserToSelectCert(CertObj*& /*rpCert*/) { return GLOBAL_ERROR_NOT_IMPLEMENTED; }

BOOL ApiCert::isClientThumbprintValid(std::string clientThumbprint)
{
    if (mp_CertUtils == nullptr) {
        return false;
    }
    // Searches the latest listing, not the stores, so the answer depends on the store type and
    // method last asked for, and is false before any listing.
    for (const auto& object : mlp_CertList) {
        if (object && object->getCertThumbprint() == clientThumbprint) {
            return true;
        }
    }
    return false;
}

long ApiCert::GetServerCertificate(const std::vector<unsigned char>& vServerCertPKCS7,
                                   std::vector<unsigned char>& rvServerCertDER)
{
    if (mp_CertUtils == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiCert::GetServerCertificate", CERTIFICATE_ERROR_NOT_INITIALIZED,
                   "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // The helper function is static and needs no instance; the test above just makes this method
    // fail like its neighbours when opening failed.
    return CCertHelper::GetServerCertificate(vServerCertPKCS7, rvServerCertDER);
}

long ApiCert::GetFingerprintPKCS7(const std::vector<unsigned char>& vPKCS7, std::string& rtstrCertFp,
                                  eHashAlg hashAlg)
{
    if (mp_CertUtils == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiCert::GetFingerprintPKCS7", CERTIFICATE_ERROR_NOT_INITIALIZED,
                   "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    const long rc = mp_CertUtils->GetCertThumbprintPKCS7(vPKCS7, rtstrCertFp, hashAlg);
    CAPPLOG_RETURN_IF_FAILED("CCertHelper::GetCertThumbprintPKCS7", rc);
    return 0;
}

long ApiCert::GetFingerprint(const std::vector<unsigned char>& vCert, std::string& rtstrCertFp, eHashAlg hashAlg)
{
    if (mp_CertUtils == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiCert::GetFingerprint", CERTIFICATE_ERROR_NOT_INITIALIZED,
                   "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    const long rc = mp_CertUtils->GetCertThumbprint(vCert, rtstrCertFp, hashAlg);
    CAPPLOG_RETURN_IF_FAILED("CCertHelper::GetCertThumbprint", rc);
    return 0;
}

long ApiCert::VerifyServerCertificate(const std::vector<unsigned char>& vPKCS7, eCertContextID certContextID,
                                      const char* pServerName, unsigned int& ruiConfirmReason,
                                      eCertVerifyRevocationType verifyRevocationType, bool bCheckAll)
{
    if (mp_CertUtils == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiCert::VerifyServerCertificate", CERTIFICATE_ERROR_NOT_INITIALIZED,
                   "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Once the instance is acquired, each way out must release it, including the early return when
    // the pins cannot be set.
    PreferenceMgr* pPrefs = PreferenceMgr::acquireInstance();
    if (pPrefs == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    long rc = 0;
    if (certContextID == CERT_CONTEXT_SSL || certContextID == CERT_CONTEXT_IKEv2) {
        // Pins are looked up by server name and protocol and must reach the helper before it
        // verifies. A null name becomes an empty string for this lookup only; the verification
        // below receives the pointer as it came.
        const std::list<std::string> pins = pPrefs->GetCertificatePins(
            pServerName != nullptr ? pServerName : "",
            certContextID == CERT_CONTEXT_SSL ? PROTOCOL_TYPE_SSL : PROTOCOL_TYPE_IPSEC);
        rc = mp_CertUtils->SetCertificatePinList(pins);
        // Verification does not go ahead without the pins: a failure here is returned to the
        // caller.
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertHelper::SetCertificatePinList", rc);
            pPrefs->releaseInstance();
            return rc;
        }
    }
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(rc);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", rc);
    }
    // When the policy restricts server certificate stores, just the machine stores may vouch for
    // the server; otherwise every bit is set and no store is ruled out.
    const uint32_t allowedStores = policy.IsRestrictServerCertStore() ? CERT_STORE_MACHINE_MASK : 0xFFFFFFFF;
    rc = mp_CertUtils->VerifyServerCertificate(vPKCS7, certContextID, pServerName, ruiConfirmReason,
                                               verifyRevocationType, bCheckAll, allowedStores);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertUtils::VerifyServerCertificate", rc);
    }
    pPrefs->releaseInstance();
    return rc;
}

long ApiCert::ImportServerCert(const std::vector<unsigned char>& rvCertDER)
{
    if (mp_CertUtils == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiCert::ImportServerCert", CERTIFICATE_ERROR_NOT_INITIALIZED,
                   "ApiCert not Initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    if (rvCertDER.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Imports go to the single store chosen when the stores were opened.
    const long rc = mp_CertUtils->ImportCertificate(rvCertDER, std::string(), CERT_TYPE_SERVER,
                                                    m_uiImportServerCertStore, nullptr);
    CAPPLOG_RETURN_IF_FAILED("CCertHelper::ImportCertificate", rc);
    return 0;
}

bool ApiCert::FindServerCert(const std::vector<unsigned char>& rvCertDER)
{
    if (rvCertDER.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Bad Parameter");
        return false;
    }
    if (mp_CertUtils == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "ApiCert not Initialized");
        return false;
    }
    // The search covers each permitted server store, not just the import target, so a certificate
    // in the second store is found too.
    return mp_CertUtils->FindCertInStore(rvCertDER, m_uiServerCertStores, CERT_TYPE_SERVER);
}

long ApiCert::DeleteCertificate(const std::string& tstrCertToDeleteTp)
{
    if (mp_CertUtils == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiCert::DeleteCertificate", CERTIFICATE_ERROR_NOT_INITIALIZED,
                   "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Deletion is confined to the stores in kUserStoreMask; the mask decides this, not the place
    // where the certificate was listed.
    const long rc = mp_CertUtils->DeleteCertificate(tstrCertToDeleteTp, kUserStoreMask, std::string());
    CAPPLOG_RETURN_IF_FAILED("CCertHelper::DeleteCertificate", rc);
    return 0;
}

long ApiCert::GetCertPKCS7(std::string tstrThumbprint, std::vector<unsigned char>& rvCertPKCS7)
{
    if (mp_CertUtils == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiCert::GetCertPKCS7", CERTIFICATE_ERROR_NOT_INITIALIZED, "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    const long rc = mp_CertUtils->GetCertPKCS7(tstrThumbprint, rvCertPKCS7);
    CAPPLOG_RETURN_IF_FAILED("CCertHelper::GetCertPKCS7", rc);
    return 0;
}

// Takes certificates of the named store type out of the caller's list and leaves the member lists
// and the stores alone. Unlike a listing, it rejects an unknown type, and the list then stays as
// it was.
long ApiCert::RemoveCertOfType(const std::string& rtstrCertStoreType, CertObjList& rlCertList)
{
    uint32_t mask = 0;
    if (rtstrCertStoreType == PreferenceBase::MachineStore) {
        mask = CERT_STORE_MACHINE_MASK;
    } else if (rtstrCertStoreType == PreferenceBase::UserStore) {
        mask = kUserStoreMask;
    } else if (rtstrCertStoreType == PreferenceBase::AllStores) {
        rlCertList.clear();
        return 0;
    } else {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The loop walks a copy because remove() erases nodes from the original, which would
    // invalidate an iterator standing on them. The copy also keeps each object alive while it is
    // compared.
    const CertObjList copy = rlCertList;
    for (const auto& object : copy) {
        // One shared bit is enough for a match. remove() compares pointers, so repeated entries of
        // the same object go together.
        if (object && (object->GetStoreType() & mask) != 0) {
            rlCertList.remove(object);
        }
    }
    return 0;
}
