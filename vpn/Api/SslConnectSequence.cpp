#include "Api/SslConnectSequence.h"

#include <chrono>
#include <thread>

#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/LocalRequest.h"
#include "Api/SDIMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/URL.h"
#include "errors/CONNECTIFCErrors.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

// The host of a URL text without its port: "[v6]:443" keeps "[v6]",
// "name:443" keeps "name"; a bracketed host without "]:" stays whole.
std::string withoutPort(const std::string& host)
{
    if (!host.empty() && host[0] == '[') {
        const size_t end = host.find("]:");
        return end == std::string::npos ? host : host.substr(0, end + 1);
    }
    const size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

SslConnectSequence::SslConnectSequence(std::unique_ptr<SequenceHost> host) : mp_Host(std::move(host)), m(*mp_Host) {}

bool SslConnectSequence::isLastConnectType(ConnectPromptType type)
{
    CAutoLock guard(m_LastTypeConnectLock);
    return me_LastConnectType == type;
}

void SslConnectSequence::setLastConnectType(ConnectPromptType type)
{
    CAutoLock guard(m_LastTypeConnectLock);
    me_LastConnectType = type;
}

void SslConnectSequence::StartAttempt()
{
    DropBannerRun();
    mu_ExchangesThisAttempt = 0;
    mb_HelloAnswered = false;
}

bool SslConnectSequence::RunAttempt(const std::string& host, bool bNotifyAgent)
{
    Run run;
    run.course = COURSE_ATTEMPT;
    run.target = host;
    run.attemptHost = host;
    run.notifyAgent = bNotifyAgent;
    run.next = STATE_NOTIFY_AGENT;
    DoLoop(run);
    return afterRun(run, run.handovers.empty() ? run.ok : run.handovers.front().ok);
}

void SslConnectSequence::RunAnswer(ConnectPromptInfo& answer, bool reSubmit)
{
    if (mb_Prompting) {
        // Given inside the application's prompt callback: sent by the run
        // that shows the prompt once the callback has returned, so what
        // follows (a banner among it) is not shown inside that callback.
        mp_AnswerWhilePrompting = std::make_unique<ConnectPromptInfo>(answer);
        mb_AnswerWhilePromptingReSubmit = reSubmit;
        answer.clearPasswordData();
        return;
    }
    Run run;
    run.course = COURSE_ANSWER;
    run.answer = &answer;
    run.reSubmit = reSubmit;
    run.next = STATE_SEND_ANSWER;
    DoLoop(run);
    afterRun(run, run.ok);
}

bool SslConnectSequence::RunReply() { return runReply(COURSE_REPLY); }

bool SslConnectSequence::RunPollReply() { return runReply(COURSE_POLL); }

bool SslConnectSequence::runReply(Course course)
{
    Run run;
    run.course = course;
    run.next = STATE_CLASSIFY_REPLY;
    DoLoop(run);
    return afterRun(run, run.handovers.empty() ? run.ok : run.handovers.front().ok);
}

void SslConnectSequence::AfterRun(std::function<void()> work)
{
    if (mu_RunDepth == 0) {
        work();
        return;
    }
    m_AfterRun.push_back(std::move(work));
}

bool SslConnectSequence::AnswerFromAppAfterReading()
{
    if (!mb_Reading) {
        return false;
    }
    mb_AppAnswerDue = true;
    return true;
}

bool SslConnectSequence::afterRun(Run& run, bool ok)
{
    if (run.restartRequest) {
        // Where the refused request stood in the run decides who reports
        // a failure of the new one, as for a failure of the run itself.
        const bool restarted =
            m.connectRequest(m.connectHost(), m.client().isUsingEventModel(), true, run.restartCarrier);
        if (!restarted) {
            // The failure's end step reports the request it carries.
            m.giveBackApplicationRequest(std::move(run.restartCarrier));
            reportFailure(run.course, run);
        }
        run.restartCarrier.reset();
        if (run.handovers.empty()) {
            ok = restarted;
        }
    }
    if (mu_RunDepth == 0) {
        // Work queued by this work waits for the run it starts, if any.
        std::vector<std::function<void()>> queued;
        queued.swap(m_AfterRun);
        for (auto& work : queued) {
            work();
        }
    }
    return ok;
}

void SslConnectSequence::DoLoop(Run& run)
{
    // Every repeat the reply reading prepares (redirect, secondary address,
    // backup host, version 1, no certificate, an empty reply, a certificate
    // request the TLS layer did not back) is one more turn through the
    // notice state, and one attempt makes at most kMaxExchangesPerAttempt
    // exchanges: a gateway that keeps asking for a repeat ends the attempt.
    ++mu_RunDepth;
    State state = run.next;
    do {
        run.next = STATE_NONE;
        if (endedByCancel(run, state)) {
            break;
        }
        switch (state) {
        case STATE_NOTIFY_AGENT:
            DoNotifyAgent(run);
            break;
        case STATE_NOTIFY_AGENT_COMPLETE:
            DoNotifyAgentComplete(run);
            break;
        case STATE_SEND_REQUEST:
            DoSendRequest(run);
            break;
        case STATE_SEND_REQUEST_COMPLETE:
            DoSendRequestComplete(run);
            break;
        case STATE_CLASSIFY_REPLY:
            DoClassifyReply(run);
            break;
        case STATE_REPEAT:
            DoRepeat(run);
            break;
        case STATE_WAIT_FOR_ANSWER:
            DoWaitForAnswer(run);
            break;
        case STATE_SEND_ANSWER:
            DoSendAnswer(run);
            break;
        case STATE_SEND_ANSWER_COMPLETE:
            DoSendAnswerComplete(run);
            break;
        case STATE_BANNER:
            DoBanner(run);
            break;
        case STATE_BANNER_ANSWER:
            DoBannerAnswer(run);
            break;
        case STATE_START_TUNNEL:
            DoStartTunnel(run);
            break;
        case STATE_START_TUNNEL_COMPLETE:
            DoStartTunnelComplete(run);
            break;
        case STATE_NONE:
            CAPPLOG_DEBUG(DBG_Error, "The connect sequence was run without a state");
            break;
        }
        state = run.next;
    } while (state != STATE_NONE);
    if (run.waitsForBanner) {
        // The run goes on with the banner's answer; its ending waits too.
        // (A copy: the entry still reads what its readings handed over.)
        run.waitsForBanner = false;
        run.answer = nullptr;
        mp_BannerRun = std::make_unique<Run>(run);
        // Without a hand-over the entry returns now with the outcome of its
        // own course still open.
        mp_BannerRun->callerGone = run.handovers.empty();
        mb_BannerResumePosted = false;
        mb_BannerPending = true;
        if (m.client().isUserResponseSet() && ClaimBannerResume()) {
            m.postUserResponse();
        }
    } else {
        finishRun(run);
    }
    --mu_RunDepth;
}

void SslConnectSequence::DoNotifyAgent(Run& run)
{
    run.replyRead = false;
    if (++mu_ExchangesThisAttempt > SequenceHost::kMaxExchangesPerAttempt) {
        CAPPLOG_DEBUG(DBG_Error, "Giving up after %u exchanges with the secure gateway in one attempt",
                      SequenceHost::kMaxExchangesPerAttempt);
        m.flagFailureForAgent();
        m.errorNotice("Connection attempt has failed.", true, std::string());
        run.ok = false;
        return;
    }
    if (run.notifyAgent) {
        run.notifyStatus = m.notifyAgentOfConnectHost(run.target);
    } else {
        run.notifyStatus = m.processNotifyAgentConnectResponse(true);
        if (run.notifyStatus != 0 && run.notifyStatus != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            CAPPLOG_ERROR_RC("ConnectMgr::processNotifyAgentConnectResponse", run.notifyStatus);
        }
    }
    run.next = STATE_NOTIFY_AGENT_COMPLETE;
}

void SslConnectSequence::DoNotifyAgentComplete(Run& run)
{
    if (run.notifyStatus == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        if (m.agentRefusedForEndingMgmtTunnel()) {
            CAPPLOG_DEBUG(DBG_Warning, "Delaying the SSL VPN connection as the management tunnel is terminating");
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // The request starts over as a new one once this run is done,
            // still the application's same request.
            run.restartCarrier = m.takeApplicationRequest();
            m.setConnectRequestActive(false);
            run.restartRequest = true;
            return;
        }
        // Refused by the agent: the reply reading reports it.
        run.next = STATE_CLASSIFY_REPLY;
        return;
    }
    run.next =
        run.notifyStatus == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT ? STATE_CLASSIFY_REPLY : STATE_SEND_REQUEST;
}

void SslConnectSequence::DoSendRequest(Run& run)
{
    m.client().setStandaloneConnection(true);
    m.markSslConnection();
    if (m.tokens() != nullptr) {
        m.tokens()->reset(SDIMgr::ResetAll);
    }
    ConnectIfcData& data = mo_ConnectIfcData;
    data.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_GET);
    data.SetUsePrimaryHostAddr(m.usePrimaryHostAddr());
    if (data.getProtocolType() == PROTOCOL_TYPE_IPSEC) {
        m.markConnectViaAgent();
    }
    run.notifyStatus = m.doConnectIfcConnect(false);
    run.next = STATE_SEND_REQUEST_COMPLETE;
}

void SslConnectSequence::DoSendRequestComplete(Run& run)
{
    // The gateway's outcome travels in the connection data; only a request
    // that could not be made at all ends here.
    if (run.notifyStatus != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::doConnectIfcConnect", run.notifyStatus);
        if (run.notifyStatus == CONNECTMGR_ERROR_BAD_PARAMETER && run.course == COURSE_ATTEMPT) {
            // A refused request (the user was told): the attempt's end tells
            // the agent it failed.
            m.flagFailureForAgent();
        }
        run.ok = false;
        return;
    }
    run.next = STATE_CLASSIFY_REPLY;
}

void SslConnectSequence::endOfExchange(Run& run)
{
    // A reading for a caller (a poll's too) leaves a repeat to that caller.
    const bool readingOnly = run.course == COURSE_REPLY || run.course == COURSE_POLL;
    if (run.ok && !readingOnly && mo_ConnectIfcData.isAutomaticReconnect()) {
        run.next = STATE_REPEAT;
    }
}

void SslConnectSequence::DoRepeat(Run& run)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    // A repeat goes on a new gateway exchange object.
    m.dropConnectIfc();
    if (run.course == COURSE_ANSWER) {
        // The reply to an answer asked for a repeat: the agent hears of the
        // host only when the gateway moved to an unreachable other one.
        const std::string currentHost = m.currentHost();
        run.notifyAgent = data.getHost() != currentHost &&
                          data.getResponseType() == ConnectIfcData::Response_HostUnreachable;
        run.target = data.getHost();
        run.course = COURSE_ANSWER_REPEAT;
        run.next = STATE_NOTIFY_AGENT;
        return;
    }
    URL oldUrl;
    oldUrl = m.profileAddressOf(run.target);
    std::string oldHost = oldUrl.getHostFragment();
    std::string newHost = data.getPeerUrlHostFragment();
    if (data.hasPort()) {
        oldHost = withoutPort(oldHost);
    }
    if (oldHost == newHost) {
        run.notifyAgent = false;
    } else {
        if (data.hasPort()) {
            newHost += ":" + data.getPort();
        }
        run.notifyAgent = true;
    }
    run.target = newHost;
    m.client().unsetOperatingMode(ErrorSuppressed);
    run.next = STATE_NOTIFY_AGENT;
}

void SslConnectSequence::DoWaitForAnswer(Run& run)
{
    // The prompt goes to the application and the run ends: the answer comes
    // back as a new event of the manager's thread. In the direct model the
    // application may have answered inside its callback: that answer is
    // the run's next step.
    mb_Prompting = true;
    showReplyPrompt(run.replyPrompt, run.ok);
    mb_Prompting = false;
    if (mp_AnswerWhilePrompting != nullptr) {
        run.appAnswer = *mp_AnswerWhilePrompting;
        mp_AnswerWhilePrompting->clearPasswordData();
        mp_AnswerWhilePrompting.reset();
        answerNow(run, run.appAnswer, mb_AnswerWhilePromptingReSubmit);
        return;
    }
    releaseReadingSuppression(run);
    endOfExchange(run);
}

void SslConnectSequence::DoSendAnswer(Run& run)
{
    ConnectPromptInfo& answer = *run.answer;
    switch (prepareAnswer(answer, run.reSubmit, run.newConnection)) {
    case AnswerEnded:
        return;
    case AnswerFailed:
        run.ok = false;
        run.reported = true;
        return;
    case AnswerRefused:
        run.ok = false;
        return;
    case AnswerPinGiven:
        // The certificate has its PIN now: the request is made again.
        m.dropConnectIfc();
        run.course = COURSE_ANSWER_REPEAT;
        run.target = mo_ConnectIfcData.getHost();
        run.notifyAgent = false;
        run.next = STATE_NOTIFY_AGENT;
        return;
    case AnswerNothingToSend:
        run.next = STATE_SEND_ANSWER_COMPLETE;
        return;
    case AnswerReady:
        break;
    }
    const long status = m.doConnectIfcConnect(!run.newConnection);
    if (m.takeAnswersMovedToPost()) {
        // Only the answers went by POST: what follows without answers keeps
        // the GET it had, unless the reply turned aggregate auth back on.
        if (!mo_ConnectIfcData.isAggAuthEnabled()) {
            mo_ConnectIfcData.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_GET);
        }
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::doConnectIfcConnect", status);
        mo_ConnectIfcData.clearCredentialsMap();
        answer.clearPasswordData();
        run.ok = false;
        if (status == CONNECTMGR_ERROR_BAD_PARAMETER) {
            // A refused request (the user was told) ends like a failed
            // exchange: the agent hears of it.
            m.flagFailureForAgent();
            return;
        }
        m.endAnswerInFailure();
        run.reported = true;
        return;
    }
    run.next = STATE_SEND_ANSWER_COMPLETE;
}

void SslConnectSequence::DoSendAnswerComplete(Run& run)
{
    // Answers live only as long as one exchange.
    mo_ConnectIfcData.clearCredentialsMap();
    mo_ConnectIfcData.clearAggAuthData();
    run.answer->clearPasswordData();
    run.answer = nullptr;
    run.course = COURSE_ANSWER;
    run.next = STATE_CLASSIFY_REPLY;
}

void SslConnectSequence::answerNow(Run& run, ConnectPromptInfo& answer, bool reSubmit)
{
    run.handovers.push_back(Run::Handover{run.course, run.ok, run.readingSuppression});
    run.readingSuppression = false;
    run.answer = &answer;
    run.reSubmit = reSubmit;
    run.newConnection = false;
    run.course = COURSE_ANSWER;
    run.ok = true;
    run.next = STATE_SEND_ANSWER;
}

void SslConnectSequence::DoBanner(Run& run)
{
    // Listing the groups never starts a tunnel: a gateway that grants the
    // session without a form offered no group list, and the session goes.
    if (m.listsGroupsOnly()) {
        releaseReadingSuppression(run);
        m.endGroupListingWithoutForm("The secure gateway offered no group list.");
        return;
    }
    if (!showSessionBanner(run.readingSuppression)) {
        run.bannerAccepted = true;
        run.next = STATE_START_TUNNEL;
        return;
    }
    // The event model leaves the manager's thread free for other events
    // while the user reads: the run ends here and the answer resumes it.
    // Only a reading for a caller outside the sequence, whose report of a
    // failure is its own, still waits in place. (The direct model's wait
    // does not block: the application answers inside its callback.)
    if (m.client().isUsingEventModel() && run.course != COURSE_REPLY) {
        run.waitsForBanner = true;
        return;
    }
    run.bannerWait = m.waitForUserResponse();
    run.next = STATE_BANNER_ANSWER;
}

void SslConnectSequence::DoBannerAnswer(Run& run)
{
    run.bannerAccepted = takeBannerAnswer(run.bannerWait, run.tunnelStatus, run.logoutReason);
    run.next = run.bannerAccepted ? STATE_START_TUNNEL : STATE_START_TUNNEL_COMPLETE;
}

void SslConnectSequence::ResumeAtBannerAnswer()
{
    if (mp_BannerRun == nullptr) {
        return;
    }
    std::unique_ptr<Run> run = std::move(mp_BannerRun);
    mb_BannerPending = false;
    run->bannerWait = 0;
    run->next = STATE_BANNER_ANSWER;
    DoLoop(*run);
    afterRun(*run, run->ok);
}

void SslConnectSequence::DropBannerRun()
{
    if (mp_BannerRun == nullptr) {
        return;
    }
    std::unique_ptr<Run> run = std::move(mp_BannerRun);
    // No answer claims this run from now on; one claimed already is a stale
    // event on the list.
    if (mb_BannerResumePosted.exchange(true)) {
        ++mu_DroppedResumes;
    }
    mb_BannerPending = false;
    CAPPLOG_DEBUG(DBG_Informational, "The banner's answer is no longer awaited");
    ms_Banner.clear();
    m.client().notice("Connection attempt terminated.", MsgType_Info, false, false, false, false);
    // Its failures are the cancel's to report; only the suppression goes.
    run->ok = true;
    for (Run::Handover& handover : run->handovers) {
        handover.ok = true;
    }
    finishRun(*run);
}

void SslConnectSequence::DoStartTunnel(Run& run)
{
    run.tunnelStatus = sendTunnelStart();
    run.next = STATE_START_TUNNEL_COMPLETE;
}

void SslConnectSequence::DoStartTunnelComplete(Run& run)
{
    if (run.bannerAccepted && run.tunnelStatus == 0 && mb_StartParamsSent) {
        run.tunnelStatus = awaitTunnelStart();
    }
    run.ok = endGrantedSession(run.bannerAccepted, run.tunnelStatus, run.logoutReason);
    releaseReadingSuppression(run);
    endOfExchange(run);
}

void SslConnectSequence::releaseReadingSuppression(Run& run)
{
    if (run.readingSuppression) {
        m.client().unsetOperatingMode(ErrorSuppressed);
        run.readingSuppression = false;
    }
}

void SslConnectSequence::reportFailure(Course course, const Run& run)
{
    switch (course) {
    case COURSE_ATTEMPT:
        if (run.replyRead) {
            CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::processIfcData failed");
        }
        if (run.callerGone) {
            m.endFailedAttempt(run.attemptHost);
            CAPPLOG_ERROR_RC("ConnectMgr::initiateConnect", CONNECTMGR_ERROR_UNEXPECTED);
        }
        break;  // else the caller reports it
    case COURSE_POLL:
        if (run.callerGone) {
            const long status = m.endFailedPoll();
            if (status != 0) {
                CAPPLOG_ERROR_RC("ConnectMgr::resendAuthPollRequest", status);
            }
        }
        break;  // else the caller reports it
    case COURSE_REPLY:
        break;  // the caller reports it
    case COURSE_ANSWER: {
        m.tearDownFailedAnswer(mo_ConnectIfcData.getURL());
        m.resetConnection(false);
        m.setUsePrimaryHostAddr(true);
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::processIfcData failed");
        m.endAnswerInFailure();
        break;
    }
    case COURSE_ANSWER_REPEAT:
        if (run.replyRead) {
            CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::processIfcData failed");
        }
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::connect failed");
        m.endAnswerInFailure();
        break;
    }
}

bool SslConnectSequence::attemptCancelled()
{
    // The agent's end is the cancel that is on its way: its teardown is
    // the cancel's, not a failed start's.
    if (!m.isAuthCancelled() && !m.isAgentEnding()) {
        return false;
    }
    // What the sequence does from here (its logout) is no longer abandoned.
    m.stopAbandoningExchange();
    return true;
}

bool SslConnectSequence::endedByCancel(Run& run, State state)
{
    // The banner's answer and the tunnel start's outcome are taken as ever:
    // the tunnel steps ask for the cancel themselves and end the granted
    // session through its own clean-up.
    if (state == STATE_BANNER_ANSWER || state == STATE_START_TUNNEL || state == STATE_START_TUNNEL_COMPLETE ||
        !attemptCancelled()) {
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "The connect sequence stops: the attempt was cancelled");
    // Its failures are the cancel's to report, as for a dropped banner run.
    run.ok = true;
    for (Run::Handover& handover : run.handovers) {
        handover.ok = true;
    }
    return true;
}

void SslConnectSequence::finishRun(Run& run)
{
    if (!run.ok && !run.reported) {
        reportFailure(run.course, run);
    }
    releaseReadingSuppression(run);
    // Readings that handed over end now, innermost first, as their answer's
    // exchanges have.
    for (auto h = run.handovers.rbegin(); h != run.handovers.rend(); ++h) {
        if (h->suppression) {
            m.client().unsetOperatingMode(ErrorSuppressed);
        }
        if (!h->ok) {
            reportFailure(h->course, run);
        }
    }
}
