// The agent's user-authentication requests for an IPsec tunnel: the agent
// runs the key exchange and asks the user's session for what only it has (a
// relayed gateway document answered, EAP credentials, a client certificate
// and a signature with its key). Each request gets at most one answer of its
// type, routed back with the request's routing and value-protected.
#include "Api/ConnectMgr.h"

#include <memory>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/i18n/MsgCatalog.h"
#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "errors/CERTIFICATEErrors.h"

namespace {

// Zeroes the whole storage, spare capacity too, before the text goes.
void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

}  // namespace

long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage& message)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> request(
        new UserAuthenticationTlv(status, message, &CDataCrypt::CreateDataCrypt));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CUserAuthenticationTlv::CUserAuthenticationTlv", status);
        return status;
    }
    if (m_pUserAuthIpcRespInfo != nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Unexpected User Auth while User Auth is in progress");
        delete m_pUserAuthIpcRespInfo;
    }
    // Only the routing is kept: it is all an answer needs.
    m_pUserAuthIpcRespInfo = new CIpcResponseInfo(static_cast<const CIpcResponseInfo&>(*request));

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
    m_eIPsecState = IPSEC_STATE_AUTHENTICATING_AGGAUTH;
    {
        CAutoLock guard(m_ConnectLock);
        mo_AggAuth.m_strInUseFlag = "1";
    }
    std::string xml;
    long status = request.GetAggAuthRequest(xml);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::GetAggAuthRequest", status);
        wipe(xml);
        return status;
    }
    std::string reply;
    bool certRequested = false;
    bool bannerAccepted = true;
    bool mcaCertRequested = false;
    status = processResponseStringFromSGIkev2(xml, reply, certRequested, bannerAccepted, mcaCertRequested);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::processResponseStringFromSGIkev2", status);
    } else if (!reply.empty()) {
        status = sendAggAuthResponseToAgent(reply, certRequested, bannerAccepted, mcaCertRequested);
    }
    // The document and the reply may carry a password or a session token.
    wipe(xml);
    wipe(reply);
    return status;
}

long ConnectMgr::processEapCredentials(UserAuthenticationTlv& request)
{
    std::string connectCaption;
    MsgCatalog::getMessage("Connect", connectCaption);
    ConnectPromptInfo prompt(connectCaption);
    {
        CAutoLock guard(m_ConnectLock);
        mo_AggAuth.m_strInUseFlag.clear();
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
    UserPreferences* user = getUserPreferences();
    if (user != nullptr) {
        user->setClientCertThumbprint(std::string());
    }
    CertObj* cert = nextClientCert(true);
    mo_ConnectIfcData.setClientAuthCert(cert);
    if (cert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "getNextClientCert return no certs");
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

long ConnectMgr::processAggAuthCertThumbprintRequest(UserAuthenticationTlv&)
{
    CertObj* cert = mo_ConnectIfcData.getAggAuthClientCert();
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
    m_vbToBeSignedForAgent.clear();
    m_uiHashAlgForAgentSign = 0;
    std::string thumbprint;
    unsigned int storeType = 0;
    unsigned int hashAlg = 0;
    long status = request.GetCertSigningRequest(thumbprint, storeType, m_vbToBeSignedForAgent, hashAlg);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::GetCertSigningRequest", status);
        return status;
    }
    m_uiHashAlgForAgentSign = hashAlg;
    m_pCertForAgentSign = mo_ConnectIfcData.getClientAuthCert();
    if (m_pCertForAgentSign == nullptr || m_pCertForAgentSign->getCertThumbprint() != thumbprint) {
        m_pCertForAgentSign = nullptr;
        CAPPLOG_DEBUG(DBG_Error, "Certificate thumbprint does not match expected value");
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    status = handleCertSigningRequest();
    if (status != 0) {
        m_pCertForAgentSign = nullptr;
        CAPPLOG_ERROR_RC("ConnectMgr::handleCertSigningRequest", status);
    }
    return status;
}

long ConnectMgr::handleCertSigningRequest()
{
    if (m_pCertForAgentSign == nullptr || m_vbToBeSignedForAgent.empty()) {
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> signature;
    long status =
        m_pCertForAgentSign->HashAndSignData(m_vbToBeSignedForAgent, signature, static_cast<eHashAlg>(m_uiHashAlgForAgentSign));
    if (status == CERTIFICATE_ERROR_BAD_PASSWORD) {
        // The certificate, the data and the pending request stay: the
        // password's answer resumes this signing.
        promptForCertPassword();
        return 0;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CertObj::HashAndSignData", status);
        status = sendCertSigningFailureResponseToAgent(status);
    } else {
        // Where the key lives goes into the record the agent is given; not
        // knowing it does not make the signature any less good.
        CCertificate* pCert = m_pCertForAgentSign->getClientCertificate();
        const long smartcard = pCert != nullptr ? pCert->DetermineFromSmartcard() : 0;
        if (smartcard != 0) {
            CAPPLOG_RC(DBG_Warning, "CCertificate::DetermineFromSmartcard", smartcard, nullptr);
        }
        CCertificateInfoTlv info;
        const long infoStatus = m_pCertForAgentSign->GetCertificateInfo(info, true);
        if (infoStatus != 0) {
            CAPPLOG_ERROR_RC("CertObj::GetClientCertificateInfo", infoStatus);
            status = sendCertSigningFailureResponseToAgent(infoStatus);
        } else {
            status = sendCertSigningResponseToAgent(signature, info);
        }
    }
    m_pCertForAgentSign = nullptr;
    m_vbToBeSignedForAgent.clear();
    return status;
}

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

// ---- answers

namespace {

// Takes the pending routing (it is gone from here on, whatever follows) and
// builds the answer on it.
std::unique_ptr<UserAuthenticationTlv> takeAnswer(CIpcResponseInfo*& pending, long& status)
{
    if (pending == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "No Response Info for response");
        status = CONNECTMGR_ERROR_NOT_INITIALIZED;
        return nullptr;
    }
    std::unique_ptr<CIpcResponseInfo> routing(pending);
    pending = nullptr;
    status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer(
        new UserAuthenticationTlv(status, *routing, &CDataCrypt::CreateDataCrypt));
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::UserAuthenticationTlv", status);
        return nullptr;
    }
    return answer;
}

}  // namespace

long ConnectMgr::sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& answer)
{
    CIpcMessage* message = nullptr;
    long status = answer.getIpcMessage(message);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::getIpcMessage", status);
        return status;
    }
    if (message == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "UserAuthenticationTlv::getIpcMessage return pIpcMessage equal to NULL");
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    status = mo_AgentIfc.SendIpcMessageToAgent(*message);
    message->destroyIpcMessage();
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::sendIpcMessageToAgent", status);
    }
    return status;
}

long ConnectMgr::sendAggAuthResponseToAgent(const std::string& response, bool bCertRequested, bool bBannerAccepted,
                                            bool bMCACertRequested)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(m_pUserAuthIpcRespInfo, status);
    if (answer == nullptr) {
        return status;
    }
    std::string copy = response;
    status = answer->SetAggAuthResponse(copy, bCertRequested, bBannerAccepted, bMCACertRequested);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetAggAuthResponse", status);
    } else {
        status = sendUserAuthenticationTlvToAgent(*answer);
    }
    wipe(copy);
    return status;
}

long ConnectMgr::sendEapCredentialsResponseToAgent(const std::string& identity, const std::string& password)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(m_pUserAuthIpcRespInfo, status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetEapCredentialsResponse(identity, password);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetEapCredentialsResponse", status);
        return status;
    }
    return sendUserAuthenticationTlvToAgent(*answer);
}

long ConnectMgr::sendCertThumbprintResponseToAgent(CCertificateInfoTlv& certInfo, bool bAggAuthCert)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(m_pUserAuthIpcRespInfo, status);
    if (answer == nullptr) {
        return status;
    }
    status = bAggAuthCert ? answer->SetAggAuthCertThumbprintResponse(certInfo)
                          : answer->SetCertThumbprintResponse(certInfo);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetCertThumbprintResponse", status);
        return status;
    }
    status = sendUserAuthenticationTlvToAgent(*answer);
    if (status == 0 && !bAggAuthCert) {
        std::string thumbprint;
        status = certInfo.GetThumbprint(thumbprint);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CCertificateInfoTlv::GetThumbprint", status);
            return status;
        }
        // The certificate the agent was given is the one to offer first
        // next time.
        UserPreferences* user = getUserPreferences();
        if (user != nullptr) {
            user->setClientCertThumbprint(thumbprint);
        }
    }
    return status;
}

long ConnectMgr::sendCertThumbprintFailureResponseToAgent(long failure, bool bAggAuthCert)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(m_pUserAuthIpcRespInfo, status);
    if (answer == nullptr) {
        return status;
    }
    status = bAggAuthCert ? answer->SetAggAuthCertThumbprintFailureResponse(failure)
                          : answer->SetCertThumbprintFailureResponse(failure);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetCertThumbprintFailureResponse", status);
        return status;
    }
    return sendUserAuthenticationTlvToAgent(*answer);
}

long ConnectMgr::sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature,
                                                CCertificateInfoTlv& certInfo)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(m_pUserAuthIpcRespInfo, status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetCertSigningResponse(signature, certInfo);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetCertSigningResponse", status);
        return status;
    }
    return sendUserAuthenticationTlvToAgent(*answer);
}

long ConnectMgr::sendCertSigningFailureResponseToAgent(long failure)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(m_pUserAuthIpcRespInfo, status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetCertSigningFailureResponse(failure);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetCertSigningFailureResponse", status);
        return status;
    }
    return sendUserAuthenticationTlvToAgent(*answer);
}

long ConnectMgr::sendAuthCompleteResponseToAgent(long result)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(m_pUserAuthIpcRespInfo, status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetAuthCompleteResponse(result);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetAuthCompleteResponse", status);
        return status;
    }
    return sendUserAuthenticationTlvToAgent(*answer);
}

long ConnectMgr::sendServerCertResponseToAgent(long result)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(m_pUserAuthIpcRespInfo, status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetServerCertResponse(result);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetServerCertResponse", status);
        return status;
    }
    return sendUserAuthenticationTlvToAgent(*answer);
}
