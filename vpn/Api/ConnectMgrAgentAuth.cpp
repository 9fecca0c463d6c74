// The agent's user-authentication requests for an IPsec tunnel: the agent
// runs the key exchange and asks the user's session for what only it has (a
// relayed gateway document answered, EAP credentials, a client certificate
// and a signature with its key). Each request gets at most one answer of its
// type, routed back with the request's routing and value-protected.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include <memory>
#include <vector>

#include "Api/AgentAuthResponder.h"
#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/i18n/MsgCatalog.h"
#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

// Zeroes the whole storage, spare capacity too, before the text goes.
void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

}  // namespace

// Takes the request through the responder and hands it to the one handler for its type. A null
// request ends here with whatever status takeRequest set. The handlers send the answers
// themselves: this method only logs and returns their status, so a handler that returns an error
// without answering leaves the agent without a reply from here.
long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage& message)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> request = d->mo_AgentAuth->takeRequest(message, status);
    if (request == nullptr) {
        return status;
    }

    // Names the handler for the shared error log below, so that each branch needs no logging of
    // its own.
    const char* handler = nullptr;
    if (request->IsTypeAggAuth()) {
        handler = "ConnectMgr::processAggAuthRequest";
        status = processAggAuthRequest(*request);
    } else if (request->IsTypeEapCredentials()) {
        handler = "ConnectMgr::processEapCredentials";
        status = processEapCredentials(*request);
    } else if (request->IsTypeCertThumbprint()) {
        handler = "ConnectMgr::processCertThumbprintRequest";
        status = processCertThumbprintRequest(*request);
    } else if (request->IsTypeAggAuthCertThumbprint()) {
        handler = "ConnectMgr::processAggAuthCertThumbprintRequest";
        status = processAggAuthCertThumbprintRequest(*request);
    } else if (request->IsTypeCertSigning()) {
        handler = "ConnectMgr::processCertSigningRequest";
        status = processCertSigningRequest(*request);
    } else if (request->IsTypeAuthComplete()) {
        handler = "ConnectMgr::processAuthCompleteRequest";
        status = processAuthCompleteRequest(*request);
    } else if (request->IsTypeServerCert()) {
        handler = "ConnectMgr::processServerCertRequest";
        status = processServerCertRequest(*request);
    } else {
        CAPPLOG_DEBUG(DBG_Error, "Unknown User Authentication type");
        return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC(handler, status);
    }
    return status;
}

long ConnectMgr::processAggAuthRequest(UserAuthenticationTlv& request)
{
    d->m_eIPsecState = IPSEC_STATE_AUTHENTICATING_AGGAUTH;
    {
        CAutoLock guard(d->m_ConnectLock);
        // A non-empty flag marks aggregate authentication as the method in use.
        // processAuthCompleteRequest later reads it, under the same lock, to choose between
        // readGatewayProfile and takeIkeSession, so it has to be set before the exchange goes on.
        aggAuth().m_strInUseFlag = "1";
    }
    std::string xml;
    long status = request.GetAggAuthRequest(xml);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::GetAggAuthRequest", status);
        wipe(xml);
        return status;
    }
    AggAuthDocument reply;
    bool certRequested = false;
    bool bannerAccepted = true;
    bool mcaCertRequested = false;
    // Works out the reply and the three flags that travel with it. The banner counts as accepted
    // unless this call says otherwise, while both certificate flags start as not requested.
    status = processResponseStringFromSGIkev2(xml, reply, certRequested, bannerAccepted, mcaCertRequested);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::processResponseStringFromSGIkev2", status);
    } else if (reply.text.length() != 0 || reply.refused()) {
        // A refused reply goes in even when its text is empty, because sendAggAuthResponseToAgent
        // is what tells the user and turns the refusal into an error. A reply that is empty and
        // not refused sends nothing here, and the status stays 0.
        status = sendAggAuthResponseToAgent(reply, certRequested, bannerAccepted, mcaCertRequested);
    }
    // The document may carry a password; the reply wipes itself.
    wipe(xml);
    return status;
}

// Only shows the prompt; a return of 0 means the user was asked, not that the agent was answered.
// The answer follows later through sendResponseIkev2, which checks the input with
// userInputValidEap and has generateResponseIkev2 send the identity and password.
long ConnectMgr::processEapCredentials(UserAuthenticationTlv& request)
{
    std::string connectCaption;
    MsgCatalog::getMessage("Connect", connectCaption);
    ConnectPromptInfo prompt(connectCaption);
    {
        CAutoLock guard(d->m_ConnectLock);
        // Undoes the mark processAggAuthRequest may have left. With the flag empty,
        // processAuthCompleteRequest takes the session token, session data and banner from the
        // agent's request instead of asking for the profile configured on the gateway.
        aggAuth().m_strInUseFlag.clear();
    }
    std::string message;
    std::string identity;
    std::string password;
    std::string verifyPassword;
    long status = request.GetEapCredentialsRequest(message, identity, password, verifyPassword);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::GetEapCredentialsRequest", status);
        return status;
    }
    status = setPromptAttributeEap(message, identity, password, verifyPassword, prompt);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::setPromptAttributeEap", status);
        return status;
    }
    // Answered when the user submits.
    mo_ClientIfc.setUserPrompt(prompt);
    return 0;
}

long ConnectMgr::processCertThumbprintRequest(UserAuthenticationTlv&)
{
    // The remembered thumbprint is dropped before a certificate is picked.
    // sendCertThumbprintResponseToAgent stores the new one only once the agent has been sent it,
    // so after a failure in between the preference stays empty.
    changeUserPreferences([](UserPreferences& user) { user.setClientCertThumbprint(std::string()); });
    CertObj* cert = nextClientCert(true);
    // Stored even when null, so that no certificate from an earlier round remains.
    // processCertSigningRequest reads it back, which ties the signature to the certificate offered
    // here.
    connectionData().setClientAuthCert(cert);
    if (cert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "getNextClientCert return no certs");
        // The agent is told of the failure instead of being left waiting. What is returned is the
        // status of sending that answer: if it goes out, the dispatcher sees 0 although no
        // certificate was found.
        return sendCertThumbprintFailureResponseToAgent(CONNECTMGR_ERROR_UNKNOWN, false);
    }
    CCertificateInfoTlv info;
    const long status = cert->GetCertificateInfo(info, true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CertObj::GetClientCertificateInfo", status);
        return sendCertThumbprintFailureResponseToAgent(status, false);
    }
    return sendCertThumbprintResponseToAgent(info, false);
}

// Unlike processCertThumbprintRequest, this picks no certificate: it reports the one already held
// in the connection data for aggregate authentication. The remembered thumbprint is left alone,
// and the true passed to each answer marks it as the aggregate-authentication kind.
long ConnectMgr::processAggAuthCertThumbprintRequest(UserAuthenticationTlv&)
{
    CertObj* cert = connectionData().getAggAuthClientCert();
    if (cert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Agg auth client cert is null");
        return sendCertThumbprintFailureResponseToAgent(CONNECTMGR_ERROR_UNKNOWN, true);
    }
    CCertificateInfoTlv info;
    const long status = cert->GetCertificateInfo(info, true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CertObj::GetClientCertificateInfo", status);
        return sendCertThumbprintFailureResponseToAgent(status, true);
    }
    return sendCertThumbprintResponseToAgent(info, true);
}

long ConnectMgr::processCertSigningRequest(UserAuthenticationTlv& request)
{
    // Has to come before handleCertSigningRequest, which takes no request and works on what the
    // responder holds from this call. The certificate is the one processCertThumbprintRequest
    // stored.
    long status = d->mo_AgentAuth->beginSigning(request, connectionData().getClientAuthCert());
    if (status != 0) {
        return status;
    }
    status = handleCertSigningRequest();
    if (status != 0) {
        // Signing failed, so the responder lets go of the certificate that beginSigning gave it
        // and does not carry it beyond this request.
        d->mo_AgentAuth->forgetSigningCert();
        CAPPLOG_ERROR_RC("ConnectMgr::handleCertSigningRequest", status);
    }
    return status;
}

long ConnectMgr::handleCertSigningRequest()
{
    // The responder gets the password prompt as a callback, so it can ask the user without knowing
    // about this class. The callback captures this object, which must therefore outlive any use of
    // it.
    return d->mo_AgentAuth->signPending([this] { promptForCertPassword(); });
}

// Both outcomes end in the single answer at the bottom. If the request cannot be read,
// verification is skipped and the read error itself becomes the result sent. A rejected server is
// thus reported in the answer, while the return value only tells whether the answer could be sent.
long ConnectMgr::processServerCertRequest(UserAuthenticationTlv& request)
{
    std::string serverAddress;
    std::vector<unsigned char> chain;
    long status = request.GetServerCertRequest(serverAddress, chain);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::GetServerCertRequest", status);
    } else {
        // The same decision as on the TLS path, asking the user where the
        // findings allow it; 0 accepts the server.
        uint32_t findings = 0;
        status = verifyServerCert(serverAddress, chain, CERT_CONTEXT_IKEv2, findings);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::verifyServerCert", status);
        }
    }
    return sendServerCertResponseToAgent(status);
}

// ---- answers: the responder holds the routing of the request in progress

long ConnectMgr::sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& answer)
{
    return d->mo_AgentAuth->sendAnswer(answer);
}

// The common way out for aggregate-authentication documents: besides the reply to a gateway
// document, the group change, the IPsec logout and the user's submitted answers pass through here,
// those three with the flags false, true, false.
long ConnectMgr::sendAggAuthResponseToAgent(const AggAuthDocument& response, bool bCertRequested,
                                            bool bBannerAccepted, bool bMCACertRequested)
{
    // A refused document never reaches the agent. The user is told which field was at fault, and
    // the caller gets an error to act on.
    if (response.refused()) {
        tellRequestRefused(response.refusedField);
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    return d->mo_AgentAuth->sendAggAuthResponse(response.text, bCertRequested, bBannerAccepted, bMCACertRequested);
}

long ConnectMgr::sendEapCredentialsResponseToAgent(const std::string& identity, const std::string& password)
{
    return d->mo_AgentAuth->sendEapCredentialsResponse(identity, password);
}

long ConnectMgr::sendCertThumbprintResponseToAgent(CCertificateInfoTlv& certInfo, bool bAggAuthCert)
{
    long status = d->mo_AgentAuth->sendCertThumbprintResponse(certInfo, bAggAuthCert);
    // Runs only after a successful send, and not for the aggregate-authentication certificate,
    // whose thumbprint must not replace the user's remembered one. If the thumbprint cannot be
    // read, an error is returned although the agent already has its answer.
    if (status == 0 && !bAggAuthCert) {
        std::string thumbprint;
        status = certInfo.GetThumbprint(thumbprint);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CCertificateInfoTlv::GetThumbprint", status);
            return status;
        }
        // The certificate the agent was given is the one to offer first
        // next time.
        changeUserPreferences([&thumbprint](UserPreferences& user) { user.setClientCertThumbprint(thumbprint); });
    }
    return status;
}

long ConnectMgr::sendCertThumbprintFailureResponseToAgent(long failure, bool bAggAuthCert)
{
    return d->mo_AgentAuth->sendCertThumbprintFailureResponse(failure, bAggAuthCert);
}

long ConnectMgr::sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature,
                                                CCertificateInfoTlv& certInfo)
{
    return d->mo_AgentAuth->sendCertSigningResponse(signature, certInfo);
}

long ConnectMgr::sendCertSigningFailureResponseToAgent(long failure)
{
    return d->mo_AgentAuth->sendCertSigningFailureResponse(failure);
}

// Called by processAuthCompleteRequest on each of its ways out: at once when the facts or host
// addresses cannot be taken over, otherwise after the profile work and after the connect request
// is marked inactive. The result is the status of that work; a failed preference reload is only
// logged.
long ConnectMgr::sendAuthCompleteResponseToAgent(long result)
{
    return d->mo_AgentAuth->sendAuthCompleteResponse(result);
}

long ConnectMgr::sendServerCertResponseToAgent(long result)
{
    return d->mo_AgentAuth->sendServerCertResponse(result);
}
