#pragma once
// Browser single sign-on: the random session id and its hash, the login and
// logout addresses built from them, forgetting every trace of the session,
// and the poll timer that asks the gateway, every 3 s while the user signs
// on in the browser, whether the login has finished. The session values
// live in the connection data they travel with; this object works on the
// data it is given and owns the timer.
//
//   SsoBrowserLogin sso(timerList, [&] { postPollEvent(); });
//   const std::string url = SsoBrowserLogin::loginUrl(data, "{session}");
//   ...                      // the browser is opened, the poll sent
//   sso.startPollTimer();    // the gateway said "auth-pending"
//
// Threads: the timer is started, stopped and fired on the manager's thread,
// which drives its list; m_Lock keeps a start, stop or look from any other
// thread whole all the same. The session functions run on the manager's
// thread, as the data's owner. The logout address the agent reports comes
// on the IPC thread: it waits here, under m_Lock, until the manager's
// thread takes it into the data it owns (takeAgentLogout).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Common/Base/CManualLock.h"

class CTimer;
class CTimerList;
class ClientHub;
class ConnectIfcData;
class ConnectPromptInfo;

class SsoBrowserLogin {
public:
    // onPoll runs on the list's thread each time the poll timer fires. A
    // timer that cannot be made is logged; polling then never fires.
    SsoBrowserLogin(CTimerList* pTimerList, std::function<void()> onPoll);
    ~SsoBrowserLogin();
    SsoBrowserLogin(const SsoBrowserLogin&) = delete;
    SsoBrowserLogin& operator=(const SsoBrowserLogin&) = delete;

    // The next poll in 3 s (restarted when running).
    void startPollTimer();
    void stopPollTimer();
    bool isPollTimerRunning();

    // A fresh random session id and its base64 form into the data.
    static long generateSessionId(ConnectIfcData& data);
    // The hash of the session id with the data's algorithm, in hex and
    // base64; the plain id is wiped whatever the outcome.
    static long generateSessionIdHash(ConnectIfcData& data);
    // The first placeholder of the address replaced by the session hash.
    static std::string withSessionHash(const std::string& url, const std::string& placeholder,
                                       const ConnectIfcData& data);
    // Any thread: the logout address the agent reported, replacing one it
    // reported before and not yet taken.
    void noteAgentLogout(const std::string& url);
    // The manager's thread: an address the agent reported becomes the
    // data's logout and logout-final address with the external browser.
    void takeAgentLogout(ConnectIfcData& data);
    // Any thread: the logout address and browser mode the data has once an
    // address the agent reported is taken, without taking it: a downloader's
    // request may be answered on the IPC thread, which must not write the
    // data.
    void peekAgentLogout(const ConnectIfcData& data, std::string& rUrl, std::string& rBrowserMode);
    // Every single-sign-on value of the data, and an address of the agent
    // not yet taken (it belonged to the session being forgotten).
    void forget(ConnectIfcData& data);

    // A browser sign-on prompt cannot be served under Start Before Logon nor
    // on the command line, where no browser can be opened: such a prompt
    // becomes the refusal the user sees (its sign-on entry dropped, the
    // refusal its message and error, a status when no other group can be
    // chosen), and showError tells it. False for a prompt that can be
    // served; else otherGroup says whether another group can be chosen.
    static bool refuseUnservablePrompt(ConnectPromptInfo& prompt, ClientHub& ui,
                                       const std::function<void(const std::string&)>& showError, bool& otherGroup);

private:
    static void onTimer(void* pContext, uint64_t value);

    std::function<void()> m_OnPoll;
    CManualLock m_Lock;
    std::unique_ptr<CTimer> m_PollTimer;
    bool m_AgentLogoutNoted = false;
    std::string m_AgentLogoutUrl;
};
