// What a gateway document asking for two certificates does to the
// conversation: the request to be signed is kept, and over IPsec the reply
// with the second certificate is built at once for the agent to carry.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"

#include "Api/CertObj.h"
#include "Api/ClientCertChoice.h"
#include "Api/ConnectIfcData.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Common/Logging/CAppLog.h"
#include "errors/CERTIFICATEErrors.h"

namespace {

// The reply with a second certificate, each candidate tried in turn: true
// when it is ready, or waits for the password of the certificate it names
// (whose answer builds it again); false when no candidate is left.
bool replyWithSecondCertificate(ConnectMgr& m, const std::list<CertObj*>& candidates, ConnectIfcData& data,
                                bool accepted, AggAuthDocument& reply, bool& certRequested, bool& mcaRequested)
{
    // The second test matters when the last candidate has already been taken off the list and
    // chosen: the list is then empty, yet that certificate still has to be tried, for instance
    // after its password was entered.
    while (!candidates.empty() || data.hasAggAuthClientCert()) {
        CertObj* second = data.getAggAuthClientCert();
        if (second == nullptr) {
            second = m.getNextAggAuthClientCert();
            if (second == nullptr) {
                return false;
            }
        }
        CAPPLOG_DEBUG(DBG_Informational, "[MCA] Second certificate for Multiple Certificate Authentication found - "
                                         "sending 2nd certificate to secure gateway.");
        if (!accepted) {
            // Set before the reply is built, so it also holds when the function returns to wait
            // for a password. Once the first certificate has been accepted, the caller's value is
            // left alone.
            certRequested = true;
        }
        const long status = m.createMultiCertAuthReplyXML(second, reply);
        if (status == static_cast<long>(CERTIFICATE_ERROR_BAD_PASSWORD)) {
            // An earlier candidate's refused reply may still be in here, since the password path
            // returns without writing one. Emptying it leaves nothing to send until the password
            // is in.
            reply = AggAuthDocument();
            return true;
        }
        if (status == 0) {
            mcaRequested = true;
            CAPPLOG_DEBUG(DBG_Informational,
                          "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
            data.setFirstMultiClientCertRequestProcessed(true);
            return true;
        }
        // Without this the next pass would find the same certificate again and repeat the failed
        // attempt instead of moving on.
        data.clearAggAuthClientCert();
    }
    return false;
}

}  // namespace

bool ConnectMgr::Steps::storeMultiCertRequest(ConnectMgr& m, const std::string& request, XmlAggAuthMgr& doc)
{
    if (!m.setMultiClientCertRequestMessageData(request, doc)) {
        CAPPLOG_DEBUG(DBG_Error, "[MCA] Failed to parse Multiple Certificate Authentication request from secure "
                                 "gateway.");
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational,
                  "[MCA] Received and successfully parsed Multiple Certificate Authentication request from secure "
                  "gateway.");
    return true;
}

// True does not mean success: it is also returned when no certificate is left and
// certAuthHasFailed has dealt with the response. False means the request could not be parsed or
// the reply with the first certificate alone could not be built.
bool ConnectMgr::Steps::answerMultiCertRequestIkev2(ConnectMgr& m, const std::string& request, XmlAggAuthMgr& doc,
                                                    ConnectPromptInfo& connectPromptInfo, AggAuthDocument& rtstrAggAuthResp,
                                                    bool& rbCertRequested, bool& rbMCACertRequested)
{
    if (!storeMultiCertRequest(m, request, doc)) {
        return false;
    }
    const bool accepted = m.connectionData().getClientAuthCertAccepted();
    const bool firstProcessed = m.connectionData().getFirstMultiClientCertRequestProcessed();
    const std::shared_ptr<const UserPreferences> user = m.getUserPreferences();
    // Both the single thumbprint and the list for two certificates must be present; one without
    // the other counts as nothing remembered.
    const bool remembered = user != nullptr && user->hasClientCertThumbprint() &&
                            !user->getMultiClientCertThumbprints().empty();
    const auto fail = [&]() {
        // The stored request data is dropped before the failure is reported, and the request still
        // counts as processed, so a later one is not taken for the first.
        m.connectionData().clearMultiClientCertRequestInfo();
        m.certAuthHasFailed(connectPromptInfo, rtstrAggAuthResp);
        m.connectionData().setFirstMultiClientCertRequestProcessed(true);
        return true;
    };
    // The second certificate is due at once on a first request when the user's choices are
    // remembered, or whenever the first certificate is accepted. For example, a later request with
    // the first certificate not accepted skips this block, even with remembered thumbprints, and
    // looks for another first certificate below.
    if ((!firstProcessed && remembered) || accepted) {
        if (firstProcessed && !m.connectionData().getMultipleClientAuthCertsAccepted()) {
            // A repeated request without the pair being accepted means the second certificate sent
            // before did not do, so it is cleared and the helper picks another. On a first request
            // a certificate already chosen is kept.
            m.connectionData().clearAggAuthClientCert();
        }
        if (replyWithSecondCertificate(m, m.d->mo_CertChoice->candidates(), m.connectionData(), accepted,
                                       rtstrAggAuthResp, rbCertRequested, rbMCACertRequested)) {
            return true;
        }
        CAPPLOG_DEBUG(DBG_Error,
                      "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
        return fail();
    }
    m.getCertForIpsecProtocol();
    if (m.d->mo_CertChoice->candidates().empty()) {
        CAPPLOG_DEBUG(DBG_Error,
                      "[MCA] No more certificates found for IKEv2.  Multiple Certificate Authentication has failed.");
        return fail();
    }
    rbCertRequested = true;
    // The null second certificate makes this a reply about the first one alone. rbMCACertRequested
    // is left as it was, and the second certificate follows with a later request, once the first
    // is accepted.
    if (m.createMultiCertAuthReplyXML(nullptr, rtstrAggAuthResp) != 0) {
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational,
                  "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
    // Marked only after the reply was built; if building fails, the next request is still treated
    // as this one was.
    m.connectionData().setFirstMultiClientCertRequestProcessed(true);
    return true;
}
