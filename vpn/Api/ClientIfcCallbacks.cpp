/*
 * Hands each event to the one interface object bound at construction, on the calling thread and
 * with the arguments it got. There is no queue, lock or state in between, so the sender waits
 * until the application's handler returns. A slow handler therefore holds up the sender.
 */
#include "Api/ClientIfcCallbacks.h"

#include <utility>

#include "Api/ClientIfcBase.h"

void ClientIfcCallbacks::StatsCB(VPNStats& stats) { m_application.StatsCB(stats); }
void ClientIfcCallbacks::StateCB(VPNState state, VPNSubState subState, std::string stateString)
{
    // The string arrived by value, so it can be moved on without a second copy.
    m_application.StateCB(state, subState, std::move(stateString));
}
void ClientIfcCallbacks::BannerCB(const std::string& banner) { m_application.BannerCB(banner); }
void ClientIfcCallbacks::PreConnectReminderCB(const std::string& reminder)
{
    m_application.PreConnectReminderCB(reminder);
}
void ClientIfcCallbacks::NoticeCB(const std::string& notice, MessageType type, bool bSensitive)
{
    m_application.NoticeCB(notice, type, bSensitive);
}
void ClientIfcCallbacks::ExitNoticeCB(const std::string& notice, int returnCode)
{
    m_application.ExitNoticeCB(notice, returnCode);
}
void ClientIfcCallbacks::ServiceReadyCB() { m_application.ServiceReadyCB(); }
void ClientIfcCallbacks::UserPromptCB(ConnectPromptInfo& connectPromptInfo)
{
    // The prompt travels by non-const reference, so what the handler writes into it is seen by the
    // caller.
    m_application.UserPromptCB(connectPromptInfo);
}
void ClientIfcCallbacks::WMHintCB(WMHint hint, WMHintReason reason) { m_application.WMHintCB(hint, reason); }
void ClientIfcCallbacks::deliverWebLaunchHostCB(const std::string& activeHost)
{
    m_application.deliverWebLaunchHostCB(activeHost);
}
void ClientIfcCallbacks::CertBlockedCB(const std::string& untrustedServer)
{
    m_application.CertBlockedCB(untrustedServer);
}
void ClientIfcCallbacks::CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors,
                                       bool bImportAllowed)
{
    m_application.CertWarningCB(untrustedServer, certErrors, bImportAllowed);
}
void ClientIfcCallbacks::EventAvailable() { m_application.EventAvailable(); }
