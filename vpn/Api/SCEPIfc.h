#pragma once
// The client side of certificate enrollment. The agent talks to the CA; it
// asks the client, through its enrollment messages, for what only the client
// has: the subject name built from the profile's enrollment settings (with
// the user name and machine id filled in, and the user asked for what is
// missing), the CA's challenge password, consent to import the issued
// PKCS#12 and its import, and the days a client certificate has left. One
// per client core; agent messages arrive on the IPC thread, the user's
// answers on the application's.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Base/SecureString.h"
#include "Api/ClientIfcTypes.h"
#include "Common/TLV/SCEPTlv.h"
#include "CommonCrypt/SCEP/Enroller/CCertSCEPEnroller.h"
#include "StatusCode.h"
#include "errors/SCEPIFCErrors.h"

class AgentIfc;
class CIpcMessage;
class ClientHub;
class ConnectPromptInfo;

class SCEPIfc {
public:
    // Names of the enrollment prompt's password fields.
    static const std::string ChallengePWTag;  // "challengepw"
    static const std::string CertStorePWTag;  // "certstorepw"
    // What "All" and "User" allow an import into: every user store a client
    // certificate can go to. The collective store meets it with its own set
    // of stores that take imports; here both come down to the user's PEM
    // (and NSS) store.
    static const unsigned int ImportStoresUser = 0x540D;

    SCEPIfc(ClientHub& clientIfc, AgentIfc& agentIfc);
    virtual ~SCEPIfc();

    SCEPIfc(const SCEPIfc&) = delete;
    SCEPIfc& operator=(const SCEPIfc&) = delete;

    // An agent enrollment message (id 27). SCEPIFC_ERROR_BAD_IPC_MESSAGE for
    // none, another id, an unknown kind; else the handler's status.
    long ProcessIpcMessage(CIpcMessage* pIpcMessage);
    // The user's answer to the enrollment prompt.
    long ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt);
    // The user's answer to the import warning.
    long ProcessImportCert(bool bImport);
    // The import warning cannot be shown (the client is not attached yet):
    // the pending import, if any, is answered SCEPIFC_ERROR_BAD_IPC_MESSAGE
    // at once. An import already answered or replaced is left alone.
    long RefuseImport();
    // The client is about to detach: the request still waiting for the
    // user, if any, is answered SCEPIFC_ERROR_BAD_IPC_MESSAGE now, while the
    // agent can still be reached.
    long RefuseOpenRequest();
    // Tells the agent that legacy automatic enrollment should run for the
    // connection to the host: 0, the failed step's status, or
    // SCEPIFC_ERROR_BAD_IPC_MESSAGE when the agent is not connected.
    long InformAgentLegacyRequest(std::string& host);

private:
    enum InfoBits : unsigned short {
        INFO_USERNAME = 0x1,
        INFO_CHALLENGE_PW = 0x2,
        INFO_STORE_PW = 0x4,  // alone: the certificate-store password
    };

    long handleAgentDisplayStatus(const SCEPTlv& request);
    long displayStatus(SCEP_NOTIFICATION_TYPE id);
    long handleAgentCertInfoRequest(const SCEPTlv& request);
    long obtainEnrollmentData(const std::string& host, const std::string& profileName);
    long validateProfileSCEPData() const;
    long prepareCertRequest();
    long getMachineID();
    long promptUserForInfo();
    long handleAgentImportCert(const SCEPTlv& request);
    long prepareCertImport();
    long importCert(std::vector<unsigned char>& vP12, std::string& p12Pass, std::string& storePass);
    long handleDeleteCertificate(const SCEPTlv& request);
    long sendCertInfoRequestResponseToAgent(long status);
    long sendImportCertResponseToAgent(long status);
    long sendSCEPResponseToAgent();
    long newReply(const SCEPTlv& request, SCEP_TLV_TYPE kind);
    long processIpcMessage(CIpcMessage* pIpcMessage);
    long processSCEPInfoFromPrompt(ConnectPromptInfo& prompt);
    long processImportCert(bool bImport);
    long refuseImport();
    long refuseOpenRequest();
    long refuseWhileAnotherIsOpen(const SCEPTlv& request, SCEP_TLV_TYPE kind);
    // Calls into the client interface wait until the lock is released: the
    // application's thread answers a prompt holding the event lock and then
    // takes ours, so ours must never be held while taking the event lock.
    void toClient(std::function<void(ClientHub&)> call);
    void notify(const char* english, MessageType type);
    void runClientCalls();
    void wipeImport();
    static SCEP_NOTIFICATION_TYPE mapStatusToNotificationID(long status);
    void NotifyEnrollmentResult();

    CCertSCEPEnroller m_SCEPEnroller;
    ClientHub& m_clientIfcBase;
    AgentIfc& m_agentIfc;
    std::unique_ptr<SCEPTlv> m_pSCEPTlvRsp;
    // The distinguished-name elements of the profile's enrollment section,
    // copied: a preference reload while the user answers the prompt frees
    // the section itself.
    bool m_bHaveEnrollmentProfile = false;
    std::list<std::string> m_dnAttrList;
    unsigned short m_uiInfoToRequest = 0;
    bool m_bInfoHasBeenRequested = false;
    SecureString<std::string> m_tstrChallengePW;
    std::string m_tstrUserName;
    std::string m_tstrMachineID;
    bool m_bChallengePWRequired = false;
    std::string m_tstrConnectHost;
    SecureString<std::string> m_tstrStorePass;
    SCEP_NOTIFICATION_TYPE m_EnrollmentResult = SCEP_NOTIFICATION_ENROLL_FAILED;
    bool m_bReqFromTLV = false;
    // The agent protects the PKCS#12 it sends with this fixed password; it
    // speaks it, so the client cannot choose another.
    SecureString<std::string> m_tstrP12Pass;
    std::vector<unsigned char> m_vP12;
    std::string m_importStoreType;
    std::string m_tstrCAURL;
    std::string m_tstrCAThumbprint;
    int m_certAccessControl = 0;

    // Agent messages (IPC thread) and the user's answers (application
    // thread) meet here; the answers run import and prompt steps that call
    // back in on the same thread.
    std::recursive_mutex m_mutex;
    std::vector<std::function<void(ClientHub&)>> m_clientCalls;
};
