#pragma once
// The application's callbacks as the event manager delivers them, in the
// client interface's slot order. The client core hands the event manager an
// adapter (ClientIfcCallbacks) that calls the application's own callbacks
// on its interface object; a test stands a recorder in.
#include <list>
#include <string>

#include "Api/ClientIfcTypes.h"

class ConnectPromptInfo;
class VPNStats;

class ApplicationCallbacks {
public:
    virtual void StatsCB(VPNStats& stats) = 0;
    virtual void StateCB(VPNState state, VPNSubState subState, std::string stateString) = 0;
    virtual void BannerCB(const std::string& banner) = 0;
    virtual void PreConnectReminderCB(const std::string& reminder) = 0;
    virtual void NoticeCB(const std::string& notice, MessageType type, bool bSensitive) = 0;
    virtual void ExitNoticeCB(const std::string& notice, int returnCode) = 0;
    virtual void ServiceReadyCB() = 0;
    virtual void UserPromptCB(ConnectPromptInfo& connectPromptInfo) = 0;
    virtual void WMHintCB(WMHint hint, WMHintReason reason) = 0;
    virtual void deliverWebLaunchHostCB(const std::string& activeHost) = 0;
    virtual void CertBlockedCB(const std::string& untrustedServer) = 0;
    virtual void CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors,
                               bool bImportAllowed) = 0;
    // There are events to take (the event model): the application's cue to
    // call ProcessEvents on its own thread.
    virtual void EventAvailable() = 0;
    // The end of a request the application made, once per request, after
    // every state and notice it produced.
    virtual void RequestEndCB(RequestKind, RequestOutcome, const std::string&) {}

protected:
    ApplicationCallbacks() = default;
    ApplicationCallbacks(const ApplicationCallbacks&) = delete;
    ApplicationCallbacks& operator=(const ApplicationCallbacks&) = delete;
    ~ApplicationCallbacks() = default;
};
