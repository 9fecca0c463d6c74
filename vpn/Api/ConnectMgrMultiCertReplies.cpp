// What a gateway document asking for two certificates does to the
// conversation: the request to be signed is kept, and over IPsec the reply
// with the second certificate is built at once for the agent to carry.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include "Api/CertObj.h"
#include "Api/ClientCertChoice.h"
#include "Api/ConnectIfcData.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Common/Logging/CAppLog.h"
#include "errors/CERTIFICATEErrors.h"

bool ConnectMgr::storeMultiCertRequest(const std::string& request, XmlAggAuthMgr& doc)
{
    if (!setMultiClientCertRequestMessageData(request, doc)) {
        CAPPLOG_DEBUG(DBG_Error, "[MCA] Failed to parse Multiple Certificate Authentication request from secure "
                                 "gateway.");
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational,
                  "[MCA] Received and successfully parsed Multiple Certificate Authentication request from secure "
                  "gateway.");
    return true;
}

bool ConnectMgr::answerMultiCertRequestIkev2(const std::string& request, XmlAggAuthMgr& doc,
                                              ConnectPromptInfo& connectPromptInfo, std::string& rtstrAggAuthResp,
                                              bool& rbCertRequested, bool& rbMCACertRequested)
{
    if (!storeMultiCertRequest(request, doc)) {
        return false;
    }
    const bool accepted = connectionData().getClientAuthCertAccepted();
    const bool firstProcessed = connectionData().getFirstMultiClientCertRequestProcessed();
    UserPreferences* user = getUserPreferences();
    const bool remembered = user != nullptr && user->hasClientCertThumbprint() &&
                            !user->getMultiClientCertThumbprints().empty();
    const auto fail = [&]() {
        connectionData().clearMultiClientCertRequestInfo();
        certAuthHasFailed(connectPromptInfo, rtstrAggAuthResp);
        connectionData().setFirstMultiClientCertRequestProcessed(true);
        return true;
    };
    if ((!firstProcessed && remembered) || accepted) {
        if (firstProcessed && !connectionData().getMultipleClientAuthCertsAccepted()) {
            connectionData().clearAggAuthClientCert();
        }
        while (!d->mo_CertChoice->candidates().empty() || connectionData().hasAggAuthClientCert()) {
            CertObj* second = connectionData().getAggAuthClientCert();
            if (second == nullptr) {
                second = getNextAggAuthClientCert();
                if (second == nullptr) {
                    break;
                }
            }
            CAPPLOG_DEBUG(DBG_Informational, "[MCA] Second certificate for Multiple Certificate Authentication found "
                                             "- sending 2nd certificate to secure gateway.");
            if (!accepted) {
                rbCertRequested = true;
            }
            const long status = createMultiCertAuthReplyXML(second, rtstrAggAuthResp);
            if (status == static_cast<long>(CERTIFICATE_ERROR_BAD_PASSWORD)) {
                // The password prompt is out for this certificate; its
                // answer builds the reply again with it.
                rtstrAggAuthResp.clear();
                return true;
            }
            if (status == 0) {
                rbMCACertRequested = true;
                CAPPLOG_DEBUG(DBG_Informational,
                              "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
                connectionData().setFirstMultiClientCertRequestProcessed(true);
                return true;
            }
            connectionData().clearAggAuthClientCert();
        }
        CAPPLOG_DEBUG(DBG_Error,
                      "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
        return fail();
    }
    getCertForIpsecProtocol();
    if (d->mo_CertChoice->candidates().empty()) {
        CAPPLOG_DEBUG(DBG_Error,
                      "[MCA] No more certificates found for IKEv2.  Multiple Certificate Authentication has failed.");
        return fail();
    }
    rbCertRequested = true;
    if (createMultiCertAuthReplyXML(nullptr, rtstrAggAuthResp) != 0) {
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational,
                  "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
    connectionData().setFirstMultiClientCertRequestProcessed(true);
    return true;
}
