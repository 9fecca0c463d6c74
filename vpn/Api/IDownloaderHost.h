#pragma once
// What the downloader hand-off (DownloaderHandoff.h) asks of the connection
// manager: the attempt's values it copies for the downloader's arguments,
// the gateway exchange that fetches a fresh downloader, and the cancel-wait
// event that ends a wait on one. Apart from the manager's header so that the
// hand-off needs nothing of the manager but these. Each is called on the
// thread the hand-off's own operation runs on, as its header says.
#include <string>

class AggAuth;
class CCEvent;
class ConnectIfc;
class ConnectIfcData;
struct IkeSessionInfo;

class IDownloaderHost {
public:
    // The attempt's connection kind, read once: the manager's connection
    // type (for the log) and whether it is an SSL or an IPsec tunnel.
    struct Connection {
        int type = 0;
        bool ssl = false;
        bool ipsec = false;
    };

    virtual ~IDownloaderHost() = default;

    // ---- the attempt's values
    virtual ConnectIfcData& sessionData() = 0;
    virtual AggAuth& sessionAggAuth() = 0;
    // Whether the aggregate authentication is in use, asked under the
    // manager's connect lock.
    virtual bool isAggAuthInUse() = 0;
    virtual Connection sessionConnection() = 0;
    // The browser sign-on's logout address and browser mode for the agent,
    // left as they are.
    virtual void peekAgentLogout(const ConnectIfcData& data, std::string& rUrl, std::string& rBrowserMode) = 0;
    virtual std::string defaultProfileName() = 0;
    // What the agent-driven authentication left.
    virtual IkeSessionInfo agentAuthSession() = 0;
    virtual std::string getConnectHost() = 0;
    virtual std::string getInvokedByCode() = 0;
    // Whether the client is the graphical one.
    virtual bool isGuiClient() = 0;

    // ---- the gateway exchange and the cancel-wait event
    virtual ConnectIfc* getConnectIfc() = 0;
    virtual CCEvent* getCancelWaitEvent() = 0;
    virtual void deleteCancelWaitEvent() = 0;
};
