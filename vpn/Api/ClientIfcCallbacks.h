/*
 * Adapts an interface object to the callback interface, so a sender of events needs to know only
 * ApplicationCallbacks.
 */
#pragma once
// The event manager's way to the application: each callback is the
// application's own (or the interface's default) on its interface object.
#include "Api/ApplicationCallbacks.h"

// A forward declaration is enough, because the header stores only a reference; the calls are made
// in the .cpp, which includes the full type.
class ClientIfcBase;

class ClientIfcCallbacks final : public ApplicationCallbacks {
public:
    explicit ClientIfcCallbacks(ClientIfcBase& application) : m_application(application) {}

    void StatsCB(VPNStats& stats) override;
    void StateCB(VPNState state, VPNSubState subState, std::string stateString) override;
    void BannerCB(const std::string& banner) override;
    void PreConnectReminderCB(const std::string& reminder) override;
    void NoticeCB(const std::string& notice, MessageType type, bool bSensitive) override;
    void ExitNoticeCB(const std::string& notice, int returnCode) override;
    void ServiceReadyCB() override;
    void UserPromptCB(ConnectPromptInfo& connectPromptInfo) override;
    void WMHintCB(WMHint hint, WMHintReason reason) override;
    void deliverWebLaunchHostCB(const std::string& activeHost) override;
    void CertBlockedCB(const std::string& untrustedServer) override;
    void CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors,
                       bool bImportAllowed) override;
    void EventAvailable() override;

private:
    // Not owned: the interface object must outlive this adapter. A reference also cannot be
    // rebound, so one adapter serves one application.
    ClientIfcBase& m_application;
};
