#pragma once
// The connection manager's own steps: what its files share besides the
// manager's operations (the SSL connect sequence takes those it needs
// through its SequenceHost). They see the manager's private state, as its
// members would; only the manager's files, its friends and the test
// inspector include them, so a change here recompiles those alone.
//
//   ConnectMgr::Steps::endAnswerInFailure(mgr);   // from the manager's files
//
// Threads: the manager's thread (in the direct model, the caller's), as the
// operations that call them.
#include <ctime>
#include <string>

#include "Api/ConnectMgr.h"

class XmlAggAuthMgr;

struct ConnectMgr::Steps {
    // ---- the request course and the event loop
    static void handleEvent(ConnectMgr& m, ConnectEventId id, STATE agentState);
    // On the manager's thread, at the start of each event: what other
    // threads handed over for the conversation (proxy credentials, the
    // agent's logout address) goes into it. The direct model has no events:
    // there the credentials go in at once, and the address where it is read.
    static void takeHandedOver(ConnectMgr& m);
    static std::string profileAddressOf(ConnectMgr& m, const std::string& host);
    // The profile entry of the host this request was made for (an empty
    // entry when there is none), and that host.
    static HostProfile requestHostProfile(ConnectMgr& m, std::string& rHost);
    // After an IKEv2 step: the request it asked to start over (the agent
    // refused it while the management tunnel was ending) is made anew; 0 when
    // it was accepted, else CONNECTMGR_ERROR_UNKNOWN. Otherwise `status`.
    static long restartIfAsked(ConnectMgr& m, long status);
    // The failed end of an attempt to `host`, and of a single sign-on poll
    // (its status): taken by the call that ran it, or by the run of the
    // connect sequence that went on after that call had returned.
    static void endFailedAttempt(ConnectMgr& m, const std::string& host);
    // Whole seconds of the monotonic clock, the one clock of the delay rules
    // (the failure's stamp and the disconnect time alike).
    static time_t monotonicSeconds();
    static long endFailedPoll(ConnectMgr& m);
    static void disconnectCleanup(ConnectMgr& m, bool bFromEventHandler);
    // A connect the manager accepted after a clean-up was queued waits
    // behind it in the event list (its attempt has not started).
    static bool connectQueuedBehind(ConnectMgr& m);
    static void cancelHandling(ConnectMgr& m);
    // The one teardown of a cancel, on the attempt's owner: the agent told
    // (its disconnect's answer awaited), the session logged out, the state
    // and the request's end reported. `posted`: handled on the manager's
    // thread (the event model), not on the thread that carries the attempt
    // in the direct model. 0, or the failure to tell the agent.
    static long tearDownCancelled(ConnectMgr& m, const OnOwner& proof, bool posted);
    // On the owner, as a cancel's handling starts: a disconnect's cancel
    // that finds no attempt in progress (by the phase the owner published)
    // is taken back, and nothing of a cancel happens.
    static bool cancelFindsNoAttempt(ConnectMgr& m);

    // ---- the application's request the attempt carries
    // An end step takes the request as it begins, before it shows anything:
    // what it shows (a Disconnected state delivered on the caller's thread,
    // or read at once by the application's) may start a new request, which
    // the step must neither end nor let go of, and the loop must not find
    // the request carried by an attempt that is no longer active. Once what
    // the step shows is queued, it ends the request it took (a cancel the
    // application asked for makes a failure a cancel).
    // site: the end step, named in the request's log line.
    static std::shared_ptr<ApplicationRequest> takeRequest(ConnectMgr& m);
    // Taken to be carried on by the attempt a group change makes: no end,
    // so the caller's thread may take it.
    static std::shared_ptr<ApplicationRequest> takeRequestToCarryOn(ConnectMgr& m);
    static void endTaken(std::shared_ptr<ApplicationRequest> request, RequestOutcome outcome,
                         const std::string& reason = std::string(), const char* site = __builtin_FUNCTION());
    // A step that starts the request over hands it back when that did not
    // happen.
    static void giveBackRequest(ConnectMgr& m, std::shared_ptr<ApplicationRequest> request);
    // Lets go of it once no attempt runs and nothing is queued (the loop).
    static void dropRequestWhenIdle(ConnectMgr& m);
    // The teardown of an attempt that ended without its tunnel is over (its
    // notice and logout went out, its request is taken): the request flag
    // no longer holds a connect back. `why` is logged when it was still due.
    static void endTeardown(ConnectMgr& m, const char* why = nullptr);
    // A connect event found the agent's tunnel not down: the request is
    // refused as the client core refuses it.
    static void refuseBesideTunnel(ConnectMgr& m, STATE agentState);
    // A group listing whose gateway granted a session without a form.
    static void endGroupListingWithoutForm(ConnectMgr& m, const std::string& reason);
    // The agent, still there, is told the tunnel it was handed is not
    // wanted: a disconnect where the facade's state rule sends one, and the
    // attempt's one end notice (a failure).
    static void tellAgentTunnelNotWanted(ConnectMgr& m, const OnOwner& owner);
    // The agent was told to drop the tunnel (here, or by a disconnect the
    // application asked just before): its answer, the Disconnected that
    // shows the tunnel down, is due within a cancel's logout bound.
    static void expectDisconnectAnswer(ConnectMgr& m);
    // Waits for that answer, until the bound is over, so the request's end
    // comes after what the answer shows: a Disconnected that came after the
    // end would read as the end of the next attempt. Never on the IPC
    // thread, which delivers it.
    static void awaitDisconnectAnswer(ConnectMgr& m, const OnOwner& owner);
    // An attempt ended by an answer that failed (or a poll), not torn down
    // yet: the agent's one end notice.
    static long tearDownFailedAnswer(ConnectMgr& m, const std::string& host);

    // ---- answers
    // The failed end of an answer: the request is over and the state says so.
    static void endAnswerInFailure(ConnectMgr& m);
    // A prompt the application could not serve comes back with the error
    // when its group list offers another choice; false when it offers none.
    static bool offerGroupChoiceAgain(ConnectMgr& m, ConnectPromptType lastType, const std::string& message,
                                      int authError);
    // The IPsec side of a group change, on the manager's thread: false when
    // none was asked for.
    static bool runIpsecGroupChange(ConnectMgr& m);
    static long changeIpsecGroup(ConnectMgr& m, const std::string& group);
    // The answer to a browser sign-on prompt: opens the login page and
    // starts polling the gateway (with resendAuthPollRequest).
    static void startSsoBrowserLogin(ConnectMgr& m, ConnectPromptInfo& connectPromptInfo,
                                     const CredentialList& credentials);
    // The user chose the gateway's enrollment CA: after the warning, the
    // next request is a GET of the CA's address with a PKCS#12 request
    // pending. False when the user declined and the attempt is over.
    static bool startGatewayEnrollment(ConnectMgr& m, bool& rNewConnection);

    // ---- two client certificates
    // The reply into the connection data, from the chosen second certificate
    // on: 0, CERTIFICATE_ERROR_BAD_PASSWORD while its password is asked for,
    // or CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE when none is left.
    static long buildMultiCertReply(ConnectMgr& m);
    static bool storeMultiCertRequest(ConnectMgr& m, const std::string& request, XmlAggAuthMgr& doc);
    static bool answerMultiCertRequestIkev2(ConnectMgr& m, const std::string& request, XmlAggAuthMgr& doc,
                                            ConnectPromptInfo& connectPromptInfo, AggAuthDocument& rtstrAggAuthResp,
                                            bool& rbCertRequested, bool& rbMCACertRequested);
};
