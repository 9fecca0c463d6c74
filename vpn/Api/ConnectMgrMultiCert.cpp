// Authentication with two client certificates: the gateway has accepted the
// one the handshake presented and asks for a signature of its request made
// with a second one, normally from a user store. This file chooses the hash
// the gateway offered, picks the second certificate and builds the reply that
// describes both.
#include "Api/ConnectMgr.h"

#include <memory>

#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrSteps.h"
#include "Api/xml/AggAuth.h"
#include "CertStoreTypes.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

// The stores a second certificate may come from outside start before logon.
constexpr uint32_t kUserStoreMask = 0xD74D;

const char* storeIdOf(uint32_t storeType)
{
    // One machine bit is enough for "1M"; a type with no machine bit, zero included, gives "1U".
    return (storeType & CERT_STORE_MACHINE_MASK) != 0 ? "1M" : "1U";
}

}  // namespace

long ConnectMgr::getHashAlgorithmType(const std::string& name, eHashAlg& rHash)
{
    // Lowering the name first makes the gateway's use of capitals irrelevant, which works as long
    // as the three element constants are themselves lower case.
    const std::string lower = CStringUtils::toLower(name);
    if (lower == HashAlgorithmSha256Element) {
        rHash = HASH_SHA256;
    } else if (lower == HashAlgorithmSha384Element) {
        rHash = HASH_SHA384;
    } else if (lower == HashAlgorithmSha512Element) {
        rHash = HASH_SHA512;
    } else {
        // The output is set on failure too, so a caller never goes on with a hash left over from
        // an earlier name.
        rHash = HASH_NONE;
        CAPPLOG_DEBUG(DBG_Error, "Unsupported algorithm type %s", name.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// The reverse of getHashAlgorithmType: it gives the constant's spelling, whereas
// getHashAlgorithmStr keeps the gateway's own. On failure rName is left untouched.
long ConnectMgr::getHashAlgorithmString(std::string& rName)
{
    switch (connectionData().getHashAlgorithm()) {
    case HASH_SHA256:
        rName = HashAlgorithmSha256Element;
        return 0;
    case HASH_SHA384:
        rName = HashAlgorithmSha384Element;
        return 0;
    case HASH_SHA512:
        rName = HashAlgorithmSha512Element;
        return 0;
    default:
        CAPPLOG_RC(DBG_Error, "ConnectMgr::getHashAlgorithmString", CONNECTMGR_ERROR_UNEXPECTED,
                   "Unsupported algorithm %d", static_cast<int>(connectionData().getHashAlgorithm()));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
}

std::string ConnectMgr::getMultiClientCertStoreId(unsigned int storeType) { return storeIdOf(storeType); }

bool ConnectMgr::setMultiClientCertRequestMessageData(const std::string& request, XmlAggAuthMgr& doc)
{
    // The text has to be kept in the connection data because HashAndSignMultiCertRequestData is
    // later given just the certificate and has no request parameter. It is stored before the
    // checks below, so it is there even when this returns false.
    connectionData().setMultiClientCertRequestMessage(request);
    const std::list<std::string> offered = doc.getMultiCertHashAlgorithm();
    if (offered.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "[MCA] Received <multiple-client-cert-request> message with no <hash-algorithm> "
                                 "element");
        return false;
    }
    for (const std::string& name : offered) {
        eHashAlg hash = HASH_NONE;
        // One unknown name does not spoil the offer: a list of one unknown and one supported
        // algorithm still succeeds with the supported one.
        if (getHashAlgorithmType(name, hash) != 0) {
            CAPPLOG_DEBUG(DBG_Warning, "received invalid hash algorithm element %s", name.c_str());
            continue;
        }
        // The strongest wins; the reply names it as the gateway wrote it.
        if (hash > connectionData().getHashAlgorithm()) {
            // Relies on eHashAlg values rising with strength. Starting from HASH_NONE, an offer of
            // SHA-256, SHA-512, SHA-384 stores the first, replaces it with the second and passes
            // over the third. The enum and the string must change together, since one drives the
            // hashing and the other is named in the reply.
            connectionData().setHashAlgorithm(hash);
            connectionData().setHashAlgorithmStr(name);
        }
    }
    if (connectionData().getHashAlgorithm() == HASH_NONE) {
        CAPPLOG_DEBUG(DBG_Error, "[MCA] Received <multiple-client-cert-request> message with no valid "
                                 "<hash-algorithm> elements");
        return false;
    }
    return true;
}

CertObj* ConnectMgr::getNextAggAuthClientCert()
{
    // The flag spoke for the previous second certificate; the one about to be chosen has not been
    // put to the gateway yet.
    connectionData().setMultipleClientAuthCertsAccepted(false);
    const bool beforeLogon = mo_ClientIfc.isOperatingMode(StartBeforeLogon);
    CertObj* first = connectionData().getClientAuthCert();
    for (CertObj* candidate = nextClientCert(true); candidate != nullptr; candidate = nextClientCert(true)) {
        const uint32_t store = candidate->GetStoreType();
        // Before logon the second certificate must come from another store type than the first, so
        // without a first certificate nothing fits and the list runs out. Otherwise one bit shared
        // with the user store mask is enough, and the first certificate's store plays no part.
        const bool fits = beforeLogon ? first != nullptr && store != first->GetStoreType()
                                      : (store & kUserStoreMask) != 0;
        if (!fits) {
            continue;  // taken off the list: it can never be the second one
        }
        connectionData().setAggAuthClientCert(candidate);
        CAPPLOG_DEBUG(DBG_Informational, "[MCA] called ConnectIfcData:setAggAuthClientCert(), storeType=0x%lx",
                      static_cast<unsigned long>(store));
        return candidate;
    }
    return nullptr;
}

// With pSecond null the reply describes the first certificate alone and nothing is signed. rReply
// is written only at the end, so an earlier error return leaves the caller's document unchanged,
// while a refused reply has already been written to it.
long ConnectMgr::createMultiCertAuthReplyXML(CertObj* pSecond, AggAuthDocument& rReply)
{
    CertObj* first = connectionData().getClientAuthCert();
    if (first == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "[MCA] First certificate for multiple certificate authentication not found.");
        return CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE;
    }
    CCertificateInfoTlv firstInfo;
    long status = firstInfo.SetCertExchangedViaProtocol(true);
    if (status == 0) {
        status = firstInfo.SetCertStoreMultiCertAuth(storeIdOf(first->GetStoreType()));
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertificateInfoTlv", status);
        return status;
    }
    std::list<CCertificateInfoTlv*> records{&firstInfo};
    // Declared outside the block because records keeps a bare pointer to it, which must stay valid
    // until CreateAuthReplyXML has run.
    std::unique_ptr<CCertificateInfoTlv> secondInfo;
    if (pSecond != nullptr) {
        std::string signature;
        status = connectionData().HashAndSignMultiCertRequestData(pSecond, signature);
        if (status == static_cast<long>(CERTIFICATE_ERROR_BAD_PASSWORD)) {
            // The key needs the store password: the answer resumes with this
            // certificate (see resumeMultiCertReplyAfterPin).
            multiCertPinPending() = true;
            // The pending mark is set before the prompt goes out, so it is already in place when
            // the answer arrives.
            promptForCertPassword();
            return status;
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC("[MCA] CertObj::GetClientCertificateInfo", status);
            return status;
        }
        CAPPLOG_DEBUG(DBG_Informational,
                      "[MCA] Successfully signed Multiple Certificate Authentication data with 2nd certificate");
        secondInfo = std::make_unique<CCertificateInfoTlv>();
        // The record carries the signature together with the hash name it was made with, in the
        // gateway's spelling, so the two must come from the same request.
        status = pSecond->GetCertificateInfo(*secondInfo, storeIdOf(pSecond->GetStoreType()),
                                             connectionData().getHashAlgorithmStr(), signature, true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("[MCA] CertObj::GetCertificateInfo", status);
            return status;
        }
        records.push_back(secondInfo.get());
    }
    TStrPairList noCredentials;
    // The credential list is empty on purpose: this reply carries certificate records, not form
    // input.
    rReply = aggAuth().CreateAuthReplyXML(noCredentials, &records);
    // What the certificates' records hold goes out whole or not at all.
    return rReply.refused() ? static_cast<long>(CONNECTMGR_ERROR_BAD_PARAMETER) : 0L;
}

long ConnectMgr::Steps::buildMultiCertReply(ConnectMgr& m)
{
    CAPPLOG_DEBUG(DBG_Informational,
                  "[MCA] Received request for Multiple Certificate Authentication from secure gateway");
    // A certificate chosen earlier is used again before a new one is picked. That is how a build
    // repeated after the password prompt returns to the same certificate.
    CertObj* second = m.connectionData().getAggAuthClientCert();
    if (second == nullptr) {
        second = m.getNextAggAuthClientCert();
    }
    while (second != nullptr) {
        // A fresh document for each candidate, so nothing of a refused reply reaches the next
        // attempt.
        AggAuthDocument reply;
        const long status = m.createMultiCertAuthReplyXML(second, reply);
        if (status == 0) {
            CAPPLOG_DEBUG(DBG_Informational,
                          "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
            m.connectionData().setAggAuthRequest(reply);
            return 0;
        }
        if (status == static_cast<long>(CERTIFICATE_ERROR_BAD_PASSWORD)) {
            // Stays the chosen certificate: the password prompt is out and
            // its answer belongs to this certificate, not to the next one.
            return status;
        }
        // Other failures cost the candidate its place: it is cleared and the next one tried. The
        // loop ends because getNextAggAuthClientCert takes the certificates it looks at off the
        // list and returns null once none is left.
        m.connectionData().clearAggAuthClientCert();
        second = m.getNextAggAuthClientCert();
    }
    return CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE;
}
