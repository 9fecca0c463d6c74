#pragma once
// The hand-off of a granted session to the downloader: whether the copy
// installed with the client will do or a fresh one comes from the gateway,
// the downloader's command line, launching it with its code signature
// checked and waiting for it; and the answer to its request for the
// session's arguments, which the agent relays while it runs.
//
//   DownloaderHandoff handoff(mgr);
//   long status = handoff.launch();        // the manager's thread, blocks
//   ...                                    // meanwhile, on the IPC thread:
//   handoff.answerArgsRequest(request);    // the session as it was launched
//
// Threads: launching runs on the manager's thread, which owns the
// connection data. Just before a downloader starts, that thread copies the
// session values the answer needs into m_Session, under m_Lock; the IPC
// thread builds its answer from that copy alone, so it never reads the
// connection data the manager's thread may be changing. The copy lives
// until launch() returns. A request with no launch under way (none is made
// by a downloader of ours) is answered from the manager's values read then.
// m_Lock is taken before the manager's m_ConnectLock, never while it is held.
#include <memory>
#include <mutex>
#include <string>

class AgentIfc;
class CCertificateInfoTlv;
class CDnldrArgsTlv;
class CIpcMessage;
class IDownloaderHost;
class ProxyIfc;

class DownloaderHandoff {
public:
    // The answer goes to the agent through agentIfc.
    DownloaderHandoff(IDownloaderHost& mgr, AgentIfc& agentIfc);
    ~DownloaderHandoff();
    DownloaderHandoff(const DownloaderHandoff&) = delete;
    DownloaderHandoff& operator=(const DownloaderHandoff&) = delete;

    // 0 when the downloader ran and ended normally; a cancel or a detach
    // ends it (PROCESS_API_ERROR_WAIT_INTERRUPTED).
    long launch();
    // Whether the installed downloader is the one to run.
    bool useCached();
    // Whether the available version is to be taken as newer than the
    // installed one ("4,10,5085" texts).
    static bool newVersionAvailable(const std::string& available, const std::string& installed);
    // The installed downloader's exit code, or 1 when it could not be run;
    // pWaitStatus, when given, receives the wait's status.
    unsigned launchCached(long* pWaitStatus);
    long launchRemote(unsigned& exitCode);
    // Empty when the session lacks what the downloader needs.
    std::string commandLine(bool bForCached);

    // The IPC thread's side: builds the downloader-arguments message and
    // sends it to the agent.
    long answerArgsRequest(CIpcMessage& message);
    // Adds the session's downloader arguments in their order; nothing is
    // sent.
    long fillArgs(CDnldrArgsTlv& args);

private:
    // The values the answer reads, as they were when taken.
    struct Session {
        Session();
        ~Session();
        // Which set of session values the message carries.
        enum Kind { None, AggAuth, Ssl, Ipsec } kind = None;
        int connectionType = 0;  // the manager's connection type, for the log
        bool aggAuthInUse = false;
        std::string configXml;
        std::string aggSessionToken;
        std::string aggSessionId;
        long aggGatewayUrlStatus = 0;  // no gateway conversation to ask
        std::string aggGatewayUrl;
        std::string ssoLogoutUrl;
        std::string ssoBrowserMode;
        std::string defaultProfileName;
        std::string authCookie;
        std::string url;
        std::string configCookie;
        std::string ikeSessionToken;  // what the agent-driven authentication left
        std::string ikeProfileUri;
        std::string ikeProfileHash;
        std::string primaryAddress;  // the address to contact first
        std::string secondaryAddress;
        int protocolType = 0;  // ConnectProtocolType
        bool determineProxy = false;
        std::string cachedProxyString;
        std::unique_ptr<ProxyIfc> proxy;
        // The certificates' descriptions, or why one could not be had.
        long clientCertStatus = 0;
        std::unique_ptr<CCertificateInfoTlv> clientCert;
        long aggAuthCertStatus = 0;
        std::unique_ptr<CCertificateInfoTlv> aggAuthCert;
        std::string connectHost;
    };

    // Reads the manager's values; on the manager's thread.
    std::unique_ptr<Session> readSession();
    // Keeps the session for the downloader about to start, until the
    // guard's scope ends.
    class SessionKept;
    long addSessionPart(CDnldrArgsTlv& args, const Session& session);
    long addAggAuthSession(CDnldrArgsTlv& args, const Session& session);
    long addSslSession(CDnldrArgsTlv& args, const Session& session);
    long addIpsecSession(CDnldrArgsTlv& args, const Session& session);
    long addGatewayAndState(CDnldrArgsTlv& args, const Session& session);
    long addProxy(CDnldrArgsTlv& args, const Session& session);
    long addCertificates(CDnldrArgsTlv& args, const Session& session);

    IDownloaderHost& m_Mgr;
    AgentIfc& m_AgentIfc;
    std::mutex m_Lock;
    std::unique_ptr<Session> m_Session;  // while a downloader of ours may ask
};
