/*
 * Turns one authentication request of the agent into one answer. takeRequest parses the frame and
 * stores its routing; each payload-specific send method calls takeAnswer, which moves that routing
 * out and builds an answer on it, then fills in its own payload and passes the result to
 * sendAnswer. Signing is split in two: beginSigning stores the data, the hash and the matching
 * certificate, and signPending works on copies of them and can be called again once a password is
 * known. The session values are independent of that path and share only the lock with it.
 */
#include "Api/AgentAuthResponder.h"

#include <algorithm>

#include "Api/AgentIfc.h"
#include "Api/CertObj.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

// Zeroes the whole storage, spare capacity too, before the text goes.
void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

// The session data keeps its length and becomes zeros. SessionID and the two profile fields are
// left as they are.
void wipe(IkeSessionInfo& info)
{
    wipe(info.SessionToken);
    std::fill(info.vecSessionData.begin(), info.vecSessionData.end(), 0);
}

}  // namespace

AgentAuthResponder::AgentAuthResponder(AgentIfc& agentIfc) : mo_AgentIfc(agentIfc) {}

// No lock is taken, so no other thread may still be calling in when the object goes.
AgentAuthResponder::~AgentAuthResponder() { wipe(m_Session); }

std::unique_ptr<UserAuthenticationTlv> AgentAuthResponder::takeRequest(CIpcMessage& message, long& status)
{
    status = 0;
    std::unique_ptr<UserAuthenticationTlv> request(
        new UserAuthenticationTlv(status, message, &CDataCrypt::CreateDataCrypt));
    // A frame that does not read returns before the routing is touched, so an earlier request that
    // is still pending can be answered as before.
    if (status != 0) {
        CAPPLOG_ERROR_RC("CUserAuthenticationTlv::CUserAuthenticationTlv", status);
        return nullptr;
    }
    CAutoLock guard(m_Lock);
    if (m_pPendingRouting != nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Unexpected User Auth while User Auth is in progress");
    }
    // Only the routing is kept: it is all an answer needs.
    m_pPendingRouting.reset(new CIpcResponseInfo(static_cast<const CIpcResponseInfo&>(*request)));
    // The caller owns the request and may drop it before answering, because the pending routing is
    // a separate object.
    return request;
}

// ---- signing

long AgentAuthResponder::beginSigning(UserAuthenticationTlv& request, CertObj* pClientCert)
{
    std::vector<uint8_t> data;
    std::string thumbprint;
    unsigned int storeType = 0;
    unsigned int hashAlg = 0;
    // The request is read into locals first, which keeps the parsing outside the lock.
    const long status = request.GetCertSigningRequest(thumbprint, storeType, data, hashAlg);
    CAutoLock guard(m_Lock);
    // What an earlier signing request left is cleared before the status is looked at. After a
    // failed read signPending therefore finds neither certificate nor data and signs nothing.
    m_pSigningCert = nullptr;
    m_vbToBeSigned.clear();
    m_uiSigningHashAlg = 0;
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::GetCertSigningRequest", status);
        return status;
    }
    m_vbToBeSigned.swap(data);
    m_uiSigningHashAlg = hashAlg;
    // On a mismatch the data and hash stay but the certificate remains null, so hasPendingSigning
    // is false. Nothing is sent from here: the routing is still pending and the caller can answer
    // with a failure.
    if (pClientCert == nullptr || pClientCert->getCertThumbprint() != thumbprint) {
        CAPPLOG_DEBUG(DBG_Error, "Certificate thumbprint does not match expected value");
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    m_pSigningCert = pClientCert;
    return 0;
}

// The result tells whether an answer went out, not whether the signature worked. If signing fails
// and the failure answer is sent, the caller gets 0.
long AgentAuthResponder::signPending(const std::function<void()>& askPassword)
{
    CertObj* cert = nullptr;
    std::vector<uint8_t> data;
    eHashAlg hashAlg{};
    {
        // Only the pointer to the certificate is copied, so the object has to live until this call
        // is over. forgetSigningCert stops signatures that have not yet passed this point, not one
        // already running.
        CAutoLock guard(m_Lock);
        cert = m_pSigningCert;
        data = m_vbToBeSigned;
        hashAlg = static_cast<eHashAlg>(m_uiSigningHashAlg);
    }
    // No answer is sent in this case, and the pending routing is left for the caller to use.
    if (cert == nullptr || data.empty()) {
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> signature;
    long status = cert->HashAndSignData(data, signature, hashAlg);
    // Tested ahead of the general failure, because a failure answer would use up the routing and
    // leave nothing to answer on when the password arrives.
    if (status == CERTIFICATE_ERROR_BAD_PASSWORD) {
        // The certificate, the data and the pending request stay: the
        // password's answer resumes this signing.
        askPassword();
        return 0;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CertObj::HashAndSignData", status);
        status = sendCertSigningFailureResponse(status);
    } else {
        // Where the key lives goes into the record the agent is given; not
        // knowing it does not make the signature any less good.
        CCertificate* pCert = cert->getClientCertificate();
        const long smartcard = pCert != nullptr ? pCert->DetermineFromSmartcard() : 0;
        if (smartcard != 0) {
            CAPPLOG_RC(DBG_Warning, "CCertificate::DetermineFromSmartcard", smartcard, nullptr);
        }
        CCertificateInfoTlv info;
        const long infoStatus = cert->GetCertificateInfo(info, true);
        // The answer carries this record beside the signature. If it cannot be had, the finished
        // signature is given up and the agent gets infoStatus as the reason.
        if (infoStatus != 0) {
            CAPPLOG_ERROR_RC("CertObj::GetClientCertificateInfo", infoStatus);
            status = sendCertSigningFailureResponse(infoStatus);
        } else {
            status = sendCertSigningResponse(signature, info);
        }
    }
    // Reached once an answer was tried, whatever came of it: the routing is used up by then, so
    // keeping the data for another try would serve nothing. The hash algorithm may stay, as
    // beginSigning sets it anew.
    CAutoLock guard(m_Lock);
    m_pSigningCert = nullptr;
    m_vbToBeSigned.clear();
    return status;
}

// All three parts are needed. A certificate and data without routing could be signed but not
// answered, and after forgetSigningCert there is data but nothing to sign it with.
bool AgentAuthResponder::hasPendingSigning()
{
    CAutoLock guard(m_Lock);
    return m_pPendingRouting != nullptr && m_pSigningCert != nullptr && !m_vbToBeSigned.empty();
}

// The lock covers the reading of the pointer, not the use of the object, which still belongs to
// whoever passed it to beginSigning.
CertObj* AgentAuthResponder::signingCert()
{
    CAutoLock guard(m_Lock);
    return m_pSigningCert;
}

void AgentAuthResponder::forgetSigningCert()
{
    CAutoLock guard(m_Lock);
    m_pSigningCert = nullptr;
}

// ---- the session values

void AgentAuthResponder::keepSession(IkeSessionInfo& received)
{
    {
        CAutoLock guard(m_Lock);
        // The previous session's token goes before the new one is kept.
        wipe(m_Session);
        m_Session = received;
    }
    // Wiped outside the lock, since this object is the caller's own. Its SessionID and profile
    // fields can still be read afterwards.
    wipe(received);
}

// The caller gets a full copy, token included. IkeSessionInfo has no destructor that wipes it, so
// clearing the copy is up to its holder.
IkeSessionInfo AgentAuthResponder::session()
{
    CAutoLock guard(m_Lock);
    return m_Session;
}

// ---- answers

std::unique_ptr<UserAuthenticationTlv> AgentAuthResponder::takeAnswer(long& status)
{
    // The routing is gone from here on, whatever follows.
    std::unique_ptr<CIpcResponseInfo> routing;
    {
        CAutoLock guard(m_Lock);
        // Swapping under the lock means that of two threads answering at once just one gets the
        // routing; the other finds null and fails below.
        routing.swap(m_pPendingRouting);
    }
    if (routing == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "No Response Info for response");
        status = CONNECTMGR_ERROR_NOT_INITIALIZED;
        return nullptr;
    }
    status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer(
        new UserAuthenticationTlv(status, *routing, &CDataCrypt::CreateDataCrypt));
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::UserAuthenticationTlv", status);
        return nullptr;
    }
    return answer;
}

// Does not look at the pending routing, so an answer built elsewhere leaves a request in progress
// still answerable.
long AgentAuthResponder::sendAnswer(UserAuthenticationTlv& answer)
{
    CIpcMessage* message = nullptr;
    long status = answer.getIpcMessage(message);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::getIpcMessage", status);
        return status;
    }
    // A null message with status 0 counts as a failure too, as it is dereferenced next.
    if (message == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "UserAuthenticationTlv::getIpcMessage return pIpcMessage equal to NULL");
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    status = mo_AgentIfc.SendIpcMessageToAgent(*message);
    // Released whether or not the send worked; the status of the send is kept for the caller.
    message->destroyIpcMessage();
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::sendIpcMessageToAgent", status);
    }
    return status;
}

long AgentAuthResponder::sendAggAuthResponse(const std::string& response, bool bCertRequested,
                                             bool bBannerAccepted, bool bMCACertRequested)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(status);
    if (answer == nullptr) {
        return status;
    }
    // The setter is given a private copy instead of the caller's const text. From here on there is
    // no early return, so that both outcomes reach the wipe at the end.
    std::string copy = response;
    status = answer->SetAggAuthResponse(copy, bCertRequested, bBannerAccepted, bMCACertRequested);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetAggAuthResponse", status);
    } else {
        status = sendAnswer(*answer);
    }
    wipe(copy);
    return status;
}

long AgentAuthResponder::sendEapCredentialsResponse(const std::string& identity, const std::string& password)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetEapCredentialsResponse(identity, password);
    // The routing is already used up, so when a setter fails the agent gets no answer and a second
    // call ends with CONNECTMGR_ERROR_NOT_INITIALIZED. The same holds for the send methods below.
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetEapCredentialsResponse", status);
        return status;
    }
    return sendAnswer(*answer);
}

long AgentAuthResponder::sendCertThumbprintResponse(CCertificateInfoTlv& certInfo, bool bAggAuthCert)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(status);
    if (answer == nullptr) {
        return status;
    }
    // The flag picks the kind of answer; the certificate record is the same for both.
    status = bAggAuthCert ? answer->SetAggAuthCertThumbprintResponse(certInfo)
                          : answer->SetCertThumbprintResponse(certInfo);
    if (status != 0) {
        CAPPLOG_ERROR_RC(bAggAuthCert ? "UserAuthenticationTlv::SetAggAuthCertThumbprintResponse"
                                      : "UserAuthenticationTlv::SetCertThumbprintResponse",
                         status);
        return status;
    }
    return sendAnswer(*answer);
}

// The failure code is what the agent is told. The return value speaks only of building and sending
// the answer.
long AgentAuthResponder::sendCertThumbprintFailureResponse(long failure, bool bAggAuthCert)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(status);
    if (answer == nullptr) {
        return status;
    }
    status = bAggAuthCert ? answer->SetAggAuthCertThumbprintFailureResponse(failure)
                          : answer->SetCertThumbprintFailureResponse(failure);
    if (status != 0) {
        CAPPLOG_ERROR_RC(bAggAuthCert ? "UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse"
                                      : "UserAuthenticationTlv::SetCertThumbprintFailureResponse",
                         status);
        return status;
    }
    return sendAnswer(*answer);
}

long AgentAuthResponder::sendCertSigningResponse(const std::vector<unsigned char>& signature,
                                                 CCertificateInfoTlv& certInfo)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetCertSigningResponse(signature, certInfo);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetCertSigningResponse", status);
        return status;
    }
    return sendAnswer(*answer);
}

long AgentAuthResponder::sendCertSigningFailureResponse(long failure)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetCertSigningFailureResponse(failure);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetCertSigningFailureResponse", status);
        return status;
    }
    return sendAnswer(*answer);
}

// The result is payload for the agent: a non-zero one that is delivered still returns 0 here.
long AgentAuthResponder::sendAuthCompleteResponse(long result)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetAuthCompleteResponse(result);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetAuthCompleteResponse", status);
        return status;
    }
    return sendAnswer(*answer);
}

long AgentAuthResponder::sendServerCertResponse(long result)
{
    long status = 0;
    std::unique_ptr<UserAuthenticationTlv> answer = takeAnswer(status);
    if (answer == nullptr) {
        return status;
    }
    status = answer->SetServerCertResponse(result);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::SetServerCertResponse", status);
        return status;
    }
    return sendAnswer(*answer);
}
