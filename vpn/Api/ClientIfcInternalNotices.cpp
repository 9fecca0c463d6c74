// Notices, the exit notice, the gateway's banner, the pre-connect reminder
// and the untrusted-certificate questions, with the application's answers
// that the connection manager waits for.
#include <cstdlib>

#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"

namespace {
// What stands in the log for a sensitive notice.
const char* const kMasked = "****";
}

// Gives the type word for the log entry of both notice overloads. The switch has no default, so a
// value outside the listed ones falls through to "unknown".
std::string ClientIfcInternal::getNoticeTypeText(MessageType msgType)
{
    switch (msgType) {
    case MsgType_Error:
        return "error";
    case MsgType_Alert:
        return "alert";
    case MsgType_Warn:
        return "warning";
    case MsgType_Info:
        return "information";
    case MsgType_Status:
        return "status";
    case MsgType_UrlError:
        return "url_error";
    case MsgType_Announcement:
        return "announcement";
    case MsgType_Ephemeral_Alert:
        return "ephemeral_alert";
    }
    return "unknown";
}

namespace {

// The error-suppression rule: the type the notice is delivered with, or
// false when it is dropped.
bool suppressedType(MessageType& type, bool bForce, bool bStateMsg, bool bPrevWasStateMsg, bool bSensitive)
{
    // Errors, and alerts that are not sensitive, get through as warnings. A sensitive alert is not
    // turned into a warning; it goes on to the last test and is dropped unless it is forced or
    // continues a run of state messages.
    if (type == MsgType_Error ||
        (!bSensitive && (type == MsgType_Alert || type == MsgType_Ephemeral_Alert))) {
        type = MsgType_Warn;
        return true;
    }
    // Everything else needs a reason to pass. An unforced MsgType_Info is dropped, unless it is a
    // state message and the notice before it was one as well.
    return bForce || type == MsgType_Warn || (bStateMsg && bPrevWasStateMsg);
}

}  // namespace

void ClientIfcInternal::notice(const std::string& tstrNotice, MessageType msgType, bool bClearLastMsg, bool bForce,
                               bool bStateMsg, bool bSensitiveMsg)
{
    // The masked text is used in every log line below, while addMessage still receives the real
    // text together with the sensitive flag.
    const std::string logText = bSensitiveMsg ? kMasked : tstrNotice;
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Notice received when API service not ready:\n%s", logText.c_str());
        return;
    }
    // Logged before the suppression rule and with the original type, so a notice that is dropped
    // or turned into a warning can still be found in the log as it was raised.
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_NOTICE, getNoticeTypeText(msgType).c_str(), logText.c_str());

    MessageType type = msgType;
    bool deliver = true;
    if (isOperatingMode(ErrorSuppressed)) {
        deliver = suppressedType(type, bForce, bStateMsg, m_bPrevMsgWasStateMsg.load(), bSensitiveMsg);
    }
    if (deliver) {
        if (bClearLastMsg) {
            // The empty message goes ahead of the notice only when the notice itself is delivered;
            // a suppressed notice leaves the last message in place.
            mo_EventMgr->addMessage(std::string(), MsgType_Info, false);
        }
        mo_EventMgr->addMessage(tstrNotice, type, bSensitiveMsg);
    }
    // The flag follows dropped notices too. With errors suppressed and two unforced informational
    // state messages in a row, the first may be dropped, yet it sets the flag and the second is
    // delivered. An empty notice does not interrupt such a run.
    if (!tstrNotice.empty()) {
        m_bPrevMsgWasStateMsg = bStateMsg;
    }
}

void ClientIfcInternal::notice(const MsgWithArg& msgWArg, MessageType msgType, bool bClearLastMsg, bool bForce,
                               bool bStateMsg, bool bSensitiveMsg)
{
    // The text starts out masked and is rendered only for a notice that is not sensitive, so a
    // sensitive argument never reaches the log text.
    std::string logText = kMasked;
    if (!bSensitiveMsg) {
        // The catalog works on a copy, so the caller's message goes to the event manager
        // unchanged.
        MsgWithArg message(msgWArg);
        MsgCatalog::getMessage(message, logText, true);
    }
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Notice received when API service not ready:\n%s", logText.c_str());
        return;
    }
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_NOTICE, getNoticeTypeText(msgType).c_str(), logText.c_str());

    MessageType type = msgType;
    bool deliver = true;
    if (isOperatingMode(ErrorSuppressed)) {
        deliver = suppressedType(type, bForce, bStateMsg, m_bPrevMsgWasStateMsg.load(), bSensitiveMsg);
    }
    if (deliver) {
        if (bClearLastMsg) {
            mo_EventMgr->addMessage(std::string(), MsgType_Info, false);
        }
        mo_EventMgr->addMessage(msgWArg, type, bSensitiveMsg);
    }
    if (!msgWArg.isMessageEmpty()) {
        m_bPrevMsgWasStateMsg = bStateMsg;
    }
}

void ClientIfcInternal::ExitNotice(const std::string& tstrNotice, int rc)
{
    const std::string text = translated(tstrNotice);
    {
        // The text is stored before the event manager is checked, so ms_message holds it even when
        // the notice cannot be delivered.
        CAutoLock guard(m_clientIfcConnectModeLock);
        ms_message = text;
    }
    CAPPLOG_DEBUG(DBG_Informational, "%s", text.c_str());
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Exit notice received when API service not ready.\n%s", text.c_str());
        return;
    }
    mo_EventMgr->setExitNotice(text, rc);
}

void ClientIfcInternal::ExitNoticeCB(const std::string&, int rc)
{
    CAPPLOG_DEBUG(DBG_Informational, "Exiting application");
    // exit runs the static destructors, which the library's threads may still
    // be using: they are stopped and joined first (a thread that delivers
    // this notice itself is skipped).
    detach();
    exit(rc);
}

// ---- questions

void ClientIfcInternal::setBanner(const std::string& banner)
{
    // The flag must fall before the question goes out. Cleared afterwards, it could wipe an answer
    // that the application gave at once, and the waiting side would not see it.
    clearUserSetResponseFlag();
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Notice received when API service not ready");
        return;
    }
    mo_EventMgr->setBanner(banner);
}

void ClientIfcInternal::setPreConnectReminder(const std::string& tstrPreConnectReminder)
{
    clearUserSetResponseFlag();
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Notice received when API service not ready");
        return;
    }
    mo_EventMgr->setPreConnectReminder(tstrPreConnectReminder);
}

void ClientIfcInternal::setCertBlocked(const std::string& tstrUntrustedServer)
{
    // Only the flag is reset. mb_UserResponse keeps the answer to an earlier question, so it means
    // something only after isUserResponseSet() returns true.
    clearUserSetResponseFlag();
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Cert blocked error received when API service not ready");
        return;
    }
    mo_EventMgr->setCertBlocked(tstrUntrustedServer);
}

void ClientIfcInternal::setCertWarning(const std::string& rtstrUntrustedServer,
                                       const std::list<std::string>& rltstrCertErrors, bool bAllowImport)
{
    clearUserSetResponseFlag();
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Cert warning received when API service not ready");
        return;
    }
    mo_EventMgr->setCertWarning(rtstrUntrustedServer, rltstrCertErrors, bAllowImport);
}

// ---- answers

void ClientIfcInternal::setBannerResponse(bool bAccepted)
{
    {
        // The flag and the answer are stored in one hold, so whoever sees the flag set also reads
        // the answer that belongs to it.
        CAutoLock guard(m_clientIfcLock);
        mb_IsUserResponseSet = true;
        mb_UserResponse = bAccepted;
    }
    // Signalled after the lock is let go, so the woken thread can take it at once to read the
    // answer. Outside the event model nothing is signalled, and the stored flag alone carries the
    // news.
    if (isUsingEventModel() && mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->activateUserResponseEvent();
    }
}

void ClientIfcInternal::setPreConnectReminderResponse()
{
    {
        CAutoLock guard(m_clientIfcLock);
        // A reminder is only acknowledged. mb_UserResponse is left as it was and must not be read
        // as an answer to it.
        mb_IsUserResponseSet = true;
    }
    if (isUsingEventModel() && mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->activateUserResponseEvent();
    }
}

void ClientIfcInternal::setCertBlockedResponse(bool bUnblock)
{
    {
        CAutoLock guard(m_clientIfcLock);
        mb_IsUserResponseSet = true;
        mb_UserResponse = bUnblock;
    }
    if (isUsingEventModel() && mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->activateUserResponseEvent();
    }
}

void ClientIfcInternal::setCertWarningResponse(bool bConnect, bool bImportCert)
{
    {
        // Both decisions and the flag are stored together, so the import choice cannot be read
        // apart from the connect choice it came with.
        CAutoLock guard(m_clientIfcLock);
        mb_IsUserResponseSet = true;
        mb_UserResponse = bConnect;
        m_bImportCertResp = bImportCert;
    }
    if (isUsingEventModel() && mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->activateUserResponseEvent();
    }
}

bool ClientIfcInternal::getUserResponse()
{
    CAutoLock guard(m_clientIfcLock);
    return mb_UserResponse;
}

bool ClientIfcInternal::isUserResponseSet()
{
    CAutoLock guard(m_clientIfcLock);
    return mb_IsUserResponseSet;
}

// Belongs to the certificate warning alone: the other answers do not write this value, and
// clearUserSetResponseFlag does not reset it.
bool ClientIfcInternal::getCertImportResponse()
{
    CAutoLock guard(m_clientIfcLock);
    return m_bImportCertResp;
}

void ClientIfcInternal::clearUserSetResponseFlag()
{
    CAutoLock guard(m_clientIfcLock);
    mb_IsUserResponseSet = false;
}

// ---- event delivery

void ClientIfcInternal::EventAvailable()
{
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        return;
    }
    // Running this body switches the event model off. The exchange returns true only on the call
    // that makes the switch, so the log line is not repeated for every event.
    if (mb_UsingEventModel.exchange(false)) {
        CAPPLOG_DEBUG(DBG_Informational, "The API is operating in non event model mode.");
    }
    mo_EventMgr->ProcessEvents();
}

// Handles the waiting events without touching the event-model flag, unlike EventAvailable.
void ClientIfcInternal::ProcessEvents()
{
    if (mo_EventMgr == nullptr || mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return;
    }
    mo_EventMgr->ProcessEvents();
}

// A missing event manager counts as shut down, so callers need a single test before they post
// anything.
bool ClientIfcInternal::isEventShutdown()
{
    return mo_EventMgr == nullptr || mo_EventMgr->isShutdown();
}
