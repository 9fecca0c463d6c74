// The manager's two timers: the single-sign-on poll and the authentication
// idle timer, which cancels an authentication the user left unanswered. Both
// run on the manager's thread, whose loop serves their timer list.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include "Api/ConnectIfcData.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Logging/CAppLog.h"
#include "TestSeams.h"

namespace {

const unsigned long kSsoIdleMs = 1800000;
const unsigned long kDefaultIdleMs = 180000;

}  // namespace

void ConnectMgr::OnTimerExpired(void*, uint64_t value)
{
    switch (value) {
    case AuthPollTimer:
        activateConnectEvent(CEID_SSO_AUTH_POLL_REQUEST);
        break;
    case AuthIdleTimer: {
        CAPPLOG_DEBUG(DBG_Informational, "AuthIdleTimer fired");
        const long status = cancelUserAuth(true);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
        }
        break;
    }
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unknown timer user context (%lu)", static_cast<unsigned long>(value));
        break;
    }
}

void ConnectMgr::onUserPromptRequested(const ConnectPromptInfo& prompt)
{
    CAutoLock guard(d->m_ConnectLock);
    const ConnectPromptType type = prompt.getConnectPromptType();
    if (type == STATUS) {
        return;
    }
    if (d->m_authIdleTimer == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL auth idle timer");
        return;
    }
    // Prompts are shown from the client core's threads too, while the
    // manager's thread may be taking a new value from the gateway: the
    // value is atomic, and the timer list is served under m_ConnectLock.
    const uint32_t gatewaySeconds = connectionData().getAuthIdleTimeoutSeconds();
    unsigned long ms = 0;
    if (gatewaySeconds != 0) {
        ms = static_cast<unsigned long>(gatewaySeconds) * 1000ul;
    } else {
        ms = static_cast<unsigned long>(TestSeams::ScaledMs(type == SINGLESIGNON ? kSsoIdleMs : kDefaultIdleMs));
    }
    const long status = d->m_authIdleTimer->StartTimer(ms);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTimer::StartTimer", status);
    }
}

void ConnectMgr::cancelAuthIdleTimer()
{
    CAutoLock guard(d->m_ConnectLock);
    if (d->m_authIdleTimer == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL auth idle timer");
        return;
    }
    if (d->m_authIdleTimer->IsTimerRunning()) {
        const long status = d->m_authIdleTimer->StopTimer();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTimer::StopTimer", status);
        }
    }
}
