#pragma once
// The answering side of the agent's user-authentication requests for an
// IPsec tunnel: it keeps the routing of the one request in progress and
// sends its one answer, value-protected; it holds a signing request between
// the agent's ask and the signature (which may wait for a key password);
// and it keeps the session values the agent reported at the end of the
// authentication, for the downloader's arguments. What a request needs from
// the user's conversation (the prompts, the gateway document, the client
// certificate) the connection manager works out and hands in.
//
//   AgentAuthResponder responder(agentIfc);
//   std::unique_ptr<UserAuthenticationTlv> request = responder.takeRequest(frame, status);
//   ...                                            // the manager looks at the request
//   responder.sendAuthCompleteResponse(0);         // the routing is used up
//
// Threads: requests arrive on the manager's thread in the event model and on
// the IPC thread in the direct one, and the downloader's arguments read the
// session values on the IPC thread; every field is guarded by m_Lock, held
// only for the copy in or out, never across a send, a signature or a prompt.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Base/CManualLock.h"

class AgentIfc;
class CCertificateInfoTlv;
class CIpcMessage;
class CIpcResponseInfo;
class CertObj;
class UserAuthenticationTlv;

// The session values of the agent's last auth-complete request.
struct IkeSessionInfo {
    std::string SessionToken;
    std::string SessionID;
    std::vector<uint8_t> vecSessionData;
    std::string ProfileURI;
    std::string ProfileHash;
};

class AgentAuthResponder {
public:
    explicit AgentAuthResponder(AgentIfc& agentIfc);
    ~AgentAuthResponder();
    AgentAuthResponder(const AgentAuthResponder&) = delete;
    AgentAuthResponder& operator=(const AgentAuthResponder&) = delete;

    // Reads the request out of the frame and keeps its routing for the one
    // answer; an earlier request still unanswered loses its routing (with a
    // warning). Null with the status when the frame does not read.
    std::unique_ptr<UserAuthenticationTlv> takeRequest(CIpcMessage& message, long& status);

    // The answers. Each uses up the pending routing, whatever its outcome;
    // without one it fails with CONNECTMGR_ERROR_NOT_INITIALIZED.
    long sendAggAuthResponse(const std::string& response, bool bCertRequested, bool bBannerAccepted,
                             bool bMCACertRequested);
    long sendEapCredentialsResponse(const std::string& identity, const std::string& password);
    long sendCertThumbprintResponse(CCertificateInfoTlv& certInfo, bool bAggAuthCert);
    long sendCertThumbprintFailureResponse(long failure, bool bAggAuthCert);
    long sendCertSigningResponse(const std::vector<unsigned char>& signature, CCertificateInfoTlv& certInfo);
    long sendCertSigningFailureResponse(long failure);
    long sendAuthCompleteResponse(long result);
    long sendServerCertResponse(long result);
    // Sends an answer built elsewhere on its own routing.
    long sendAnswer(UserAuthenticationTlv& answer);

    // A signing request: the data and hash are kept, and the certificate
    // only when the request names it by its thumbprint
    // (CONNECTMGR_ERROR_INVALID_CERT otherwise). The certificate stays the
    // caller's.
    long beginSigning(UserAuthenticationTlv& request, CertObj* pClientCert);
    // Signs the pending data and answers. A key that wants its password
    // leaves everything pending, calls askPassword and returns 0: the
    // password's answer calls this again.
    long signPending(const std::function<void()>& askPassword);
    // Whether a signing request waits for its key's password.
    bool hasPendingSigning();
    CertObj* signingCert();
    // The certificate objects are about to go: a pending signature then
    // fails instead of using one.
    void forgetSigningCert();

    // Takes over the agent's session values (the given copy is wiped); the
    // previous token is wiped first.
    void keepSession(IkeSessionInfo& received);
    IkeSessionInfo session();

private:
    std::unique_ptr<UserAuthenticationTlv> takeAnswer(long& status);

    AgentIfc& mo_AgentIfc;
    CManualLock m_Lock;
    std::unique_ptr<CIpcResponseInfo> m_pPendingRouting;
    std::vector<uint8_t> m_vbToBeSigned;
    CertObj* m_pSigningCert = nullptr;  // not owned
    uint32_t m_uiSigningHashAlg = 0;
    IkeSessionInfo m_Session;
};
