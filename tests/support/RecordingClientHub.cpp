/*
 * Turns the calls that library code makes on its client hub into records a test can inspect. Each
 * recording method appends to its own list under m_mutex; the state and network setters also keep
 * the latest values, which the getCurrent methods answer with. Tests read copies through the
 * accessors, usually after waitFor() has polled a condition over them. The mutex is not recursive,
 * so no method may call another locking one while it holds the lock.
 */
#include "support/RecordingClientHub.h"

#include <chrono>
#include <thread>

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/VPNStats.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "support/TimeoutScale.h"

namespace testsupport {

bool RecordingClientHub::handleIpcMessage(CIpcMessage* pIpcMessage)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only the id is kept, so the record does not depend on the message's lifetime. A null message
    // is recorded as -1 and still counts as a call.
    m_forwardedIds.push_back(pIpcMessage != nullptr ? static_cast<int>(pIpcMessage->m_uiMessageID) : -1);
    return handleForwarded;
}

void RecordingClientHub::notice(const std::string& text, MessageType type, bool clearLast, bool, bool,
                                bool sensitive)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_notices.push_back({text, type, clearLast, sensitive});
}

void RecordingClientHub::notice(const MsgWithArg& message, MessageType type, bool clearLast, bool, bool,
                                bool sensitive)
{
    // The text is looked up on a copy and before the lock is taken. The record then holds plain
    // text, so noticeCount() matches both kinds of notice alike.
    MsgWithArg copy(message);
    std::string text;
    MsgCatalog::getMessage(copy, text, true);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_notices.push_back({text, type, clearLast, sensitive});
}

void RecordingClientHub::ExitNotice(const std::string& text, int rc)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_exits.push_back({text, rc});
}

void RecordingClientHub::setUserPrompt(const ConnectPromptInfo& prompt)
{
    // Keeps the names of the entries, not the pointers, so the record stays valid after the prompt
    // is gone. The entries must not be null.
    Prompt record{prompt.getConnectPromptType(), {}, prompt.isAgentRequest()};
    for (const PromptEntry* entry : prompt.getListPromptEntry()) {
        record.fieldNames.push_back(entry->getPromptName());
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_prompts.push_back(record);
}

void RecordingClientHub::setWMHint(WMHint hint, WMHintReason reason)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hints.push_back({hint, reason});
}

bool RecordingClientHub::connect(const std::string& host, unsigned int)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_connects.push_back(host);
    return true;
}

void RecordingClientHub::setStats(const VPNStats& stats)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stats.push_back(stats);
}

void RecordingClientHub::initState(VPNState state, VPNState previous, VPNSubState subState)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // The current state and its record change under one lock, so getCurrentState() agrees with the
    // last entry. The final true marks an initState() call; setState() stores false there.
    m_state = state;
    m_states.push_back({state, previous, subState, true});
}

void RecordingClientHub::setState(VPNState state, VPNState previous, VPNSubState subState, bool, bool)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_state = state;
    m_states.push_back({state, previous, subState, false});
}

VPNState RecordingClientHub::getCurrentState()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_state;
}

void RecordingClientHub::setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType, bool,
                                          bool updateUI)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only netEnv and updateUI get a history; of netCtrl and netType just the latest value
    // remains.
    m_networkUpdates.push_back({netEnv, updateUI});
    m_netEnv = netEnv;
    m_netCtrl = netCtrl;
    m_netType = netType;
}

NETENV_STATE RecordingClientHub::getCurrentNetEnvState()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_netEnv;
}

NETCTRL_STATE RecordingClientHub::getCurrentNetCtrlState()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_netCtrl;
}

NETWORK_TYPE RecordingClientHub::getCurrentNetType()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_netType;
}

void RecordingClientHub::deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendly)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_activeHosts.push_back({host, protocol, friendly});
}

void RecordingClientHub::startAHS(unsigned int reason, const ProxyIfc&)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ahsReasons.push_back(reason);
}

// decltype of a plain member name is its declared type, not a reference, so the accessor returns a
// copy. The copy is complete before the guard unlocks, and later records do not change it.
#define RECORDS(name, member)                                   \
    auto RecordingClientHub::name() const -> decltype(member)   \
    {                                                           \
        std::lock_guard<std::mutex> guard(m_mutex);             \
        return member;                                          \
    }
RECORDS(notices, m_notices)
RECORDS(states, m_states)
RECORDS(exits, m_exits)
RECORDS(prompts, m_prompts)
RECORDS(hints, m_hints)
RECORDS(activeHosts, m_activeHosts)
RECORDS(networkUpdates, m_networkUpdates)
RECORDS(ahsReasons, m_ahsReasons)
RECORDS(forwardedIds, m_forwardedIds)
RECORDS(deliveredStats, m_stats)
RECORDS(connects, m_connects)
#undef RECORDS

size_t RecordingClientHub::noticeCount(const std::string& text) const
{
    size_t n = 0;
    // Works on the copy from notices(), so the lock is not held while comparing.
    for (const Notice& notice : notices()) {
        n += notice.text == text ? 1 : 0;
    }
    return n;
}

bool RecordingClientHub::waitFor(const std::function<bool()>& condition, unsigned int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + Patience(timeoutMs);
    // The condition runs without the lock, so it may call the accessors. It is tested before the
    // clock: one that already holds succeeds even with a timeout of 0, and it gets another test
    // after the last sleep before the wait gives up.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport
