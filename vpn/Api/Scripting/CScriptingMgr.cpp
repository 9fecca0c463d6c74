/*
 * Turns tunnel and captive-portal state changes into script launches. Each category has one slot
 * for a queued event: the state-change methods fill it and call launchScript, which leaves it
 * filled while required data bits are missing. SetInvokedBySBL and PreferencesReloaded set those
 * bits and signal an event whose callback tries both slots again. A launch retires the category's
 * previous script thread, picks a file through getScript and starts a new CScriptThread. Retired
 * threads and ended scripts are collected at the next state change, and the destructor deals with
 * those left over.
 */
#include "Api/Scripting/CScriptingMgr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/Scripting/CScriptThread.h"
#include "Api/Scripting/ScriptFile.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Event/CCEvent.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CStoragePath.h"
#include "errors/CSTORAGEPATHErrors.h"
#include "errors/EXECUTIONCONTEXTErrors.h"

namespace {

// Later calls pass the name on as a C string, which ends at the first NUL, so cutting it here
// makes the name that is checked the name that is opened. "a.sh", a NUL and "x" give find() = 4
// and the result "a.sh"; without a NUL, find() gives npos and the whole text is kept.
std::string upToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

// A name that stays inside the directory it is joined to.
bool isBareName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Null for NoScript and unknown values, which getScript reports as an unrecognized event.
const char* defaultPrefix(CScriptingMgr::ScriptEvent scriptEvent)
{
    switch (scriptEvent) {
    case CScriptingMgr::ConnectScript:
        return "OnConnect";
    case CScriptingMgr::DisconnectScript:
        return "OnDisconnect";
    case CScriptingMgr::EnterCPRemediationScript:
        return "OnEnterCPRemediation";
    case CScriptingMgr::ExitCPRemediationScript:
        return "OnExitCPRemediation";
    default:
        return nullptr;
    }
}

}  // namespace

CScriptingMgr::CScriptingMgr(STATUSCODE& rStatus, bool bSBLMode) : m_bSBLMode(bSBLMode), m_scriptingInfoLock(500)
{
    rStatus = 0;
    // Both bits are needed here, 1 | 2 = 3, so one alone leaves the script queued. The remediation
    // category needs none: isAvailable(0) is true whatever has arrived, and its scripts launch at
    // once.
    m_scriptCategoryStateList[StateChangeCategory].requiredData = SessionInfo | ReloadedPreferences;
    m_scriptCategoryStateList[CPRemediationCategory].requiredData = 0;

    // Without the context the queued-script event stays null, which is why the setters test it
    // before signalling.
    CInstanceSmartPtr<CExecutionContext> context(CExecutionContext::acquireInstance(CExecutionContext::API_INSTANCE));
    if (context == nullptr) {
        rStatus = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<CExecutionContext>", rStatus);
        return;
    }
    m_pProcessQueuedEvent.reset(new CCEvent(rStatus, context->GetEventList(), CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
                                            &CScriptingMgr::processQueuedEventCB, nullptr, 0, -1,
                                            CCEvent::EHT_UNDEFINED, "Process Queued Script Event"));
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCEvent::CCEvent", rStatus);
    }
}

CScriptingMgr::~CScriptingMgr()
{
    // The last holder is going: nobody else can reach the members any more.
    // The event goes first, then the threads in the order below.
    m_pProcessQueuedEvent.reset();
    // A script still running is left running and handed off (its thread
    // object does that); one that ended is reaped by its thread.
    for (ScriptCategoryState& category : m_scriptCategoryStateList) {
        category.pScriptThread.reset();
    }
    // Replaced threads were told at the next event whether to terminate
    // their script; a termination under way is waited for.
    for (std::unique_ptr<CScriptThread>& pThread : m_retiredThreads) {
        ProcessId pid = 0;
        pThread->Join(pid);
        // A pid other than 0 is a script process that still has to be reaped.
        if (pid != 0) {
            m_reapList.push_back(pid);
        }
        pThread.reset();
    }
    m_retiredThreads.clear();
    // No later collectFinishedScripts call will poll these processes, so each pid still on the
    // list is handed off.
    for (ProcessId pid : m_reapList) {
        CScriptThread::HandOff(pid);
    }
    m_reapList.clear();
}

// ---- what the IPC thread and the connection manager report

long CScriptingMgr::SetInvokedBySBL(bool bInvokedBySBL)
{
    CAutoLock guard(m_scriptingInfoLock);
    m_bIsPostSBLUI = bInvokedBySBL;
    // The call itself counts as the arrival of the session data, whether the flag is true or
    // false. The launch is left to the event's callback and does not happen on the caller's stack.
    setAvailable(SessionInfo);
    if (m_pProcessQueuedEvent != nullptr) {
        m_pProcessQueuedEvent->SetEvent();
    }
    return 0;
}

bool CScriptingMgr::IsConnectScriptSettled()
{
    CAutoLock guard(m_scriptingInfoLock);
    // With scripting off nothing will be launched, so there is nothing to wait for even while the
    // tunnel is down.
    if (!isEnabled(ConnectScript)) {
        return true;
    }
    // launchScript empties the slot after every attempt except one that lacks data, so a slot no
    // longer holding ConnectScript also covers a missing file or a failed start.
    return m_bTunnelUp && m_scriptCategoryStateList[StateChangeCategory].queuedScriptEvent != ConnectScript;
}

bool CScriptingMgr::IsInvokedBySBL()
{
    CAutoLock guard(m_scriptingInfoLock);
    return m_bIsPostSBLUI;
}

long CScriptingMgr::PreferencesReloaded()
{
    CAutoLock guard(m_scriptingInfoLock);
    // Bits add up in either order: session info first gives 1, then this makes it 3 and the queued
    // script can go.
    setAvailable(ReloadedPreferences);
    if (m_pProcessQueuedEvent != nullptr) {
        m_pProcessQueuedEvent->SetEvent();
    }
    return 0;
}

long CScriptingMgr::SetFullAgentConnection(bool bFull)
{
    CAutoLock guard(m_scriptingInfoLock);
    // The flag does not signal the queued-script event. It is read when a launch is decided, so it
    // has to be set before the launch it should affect.
    m_bHasFullAgentConnection = bFull;
    return 0;
}

bool CScriptingMgr::HasFullAgentConnection()
{
    CAutoLock guard(m_scriptingInfoLock);
    return m_bHasFullAgentConnection;
}

long CScriptingMgr::SetSCEPAutoEnrollment(bool bCanAutoSCEPEnroll)
{
    CAutoLock guard(m_scriptingInfoLock);
    m_bCanAutoSCEPEnroll = bCanAutoSCEPEnroll;
    return 0;
}

long CScriptingMgr::SetOnConnectScriptName(const std::string& name)
{
    CAutoLock guard(m_scriptingInfoLock);
    // Kept until a disconnect event has been handled in launchScript. An empty name leaves the
    // choice to the default prefix.
    m_tstrConfiguredOnConnectScriptName = upToNul(name);
    return 0;
}

long CScriptingMgr::SetOnDisconnectScriptName(const std::string& name)
{
    CAutoLock guard(m_scriptingInfoLock);
    m_tstrConfiguredOnDisconnectScriptName = upToNul(name);
    return 0;
}

long CScriptingMgr::TunnelStateChange(STATE oldState, STATE newState)
{
    CAutoLock guard(m_scriptingInfoLock);
    collectFinishedScripts();
    m_bTunnelUp = newState == STATE_CONNECTED;
    ScriptCategoryState& category = m_scriptCategoryStateList[StateChangeCategory];
    // A filled slot means an earlier launch lacked data. A new authentication drops that event;
    // any other change logs it, and it stays queued unless a branch below replaces it.
    if (category.queuedScriptEvent != NoScript) {
        if (newState == STATE_AUTHENTICATING) {
            category.queuedScriptEvent = NoScript;
            return 0;
        }
        CAPPLOG_DEBUG(DBG_Warning, "Ignoring queued scripting event (%d) which was never processed.",
                      static_cast<int>(category.queuedScriptEvent));
    }
    if (newState == STATE_AUTHENTICATING) {
        category.queuedScriptEvent = NoScript;
    } else if (newState == STATE_CONNECTED && (oldState == STATE_UNDEFINED || oldState == STATE_CONNECTING)) {
        // An application that attaches while the tunnel is up sees the change
        // from the undefined state: it runs the connect script too.
        category.queuedScriptEvent = ConnectScript;
        launchScript(category);
    } else if (newState == STATE_DISCONNECTED && oldState == STATE_DISCONNECTING) {
        // Only the step from disconnecting counts, so an attempt that goes from connecting
        // straight to disconnected runs no disconnect script.
        category.queuedScriptEvent = DisconnectScript;
        launchScript(category);
    }
    return 0;
}

long CScriptingMgr::NetworkStateChange(NETENV_STATE netEnvState, bool bCanRemediateCaptivePortal)
{
    CAutoLock guard(m_scriptingInfoLock);
    collectFinishedScripts();
    ScriptCategoryState& category = m_scriptCategoryStateList[CPRemediationCategory];
    // A captive portal together with another condition is not one to remediate.
    if (netEnvState == NES_CAPTIVE_PORTAL_DETECTED && bCanRemediateCaptivePortal) {
        // The flag pairs the two scripts: an exit follows only an enter, and neither repeats.
        // Reports of portal, portal, no portal give one enter script, nothing, then one exit
        // script.
        if (m_bEnteredCaptivePortalRemediation) {
            return 0;
        }
        m_bEnteredCaptivePortalRemediation = true;
        if (category.queuedScriptEvent != NoScript) {
            CAPPLOG_DEBUG(DBG_Warning, "Ignoring queued scripting event %d for EnterCPRemediationScript.",
                          static_cast<int>(category.queuedScriptEvent));
        }
        category.queuedScriptEvent = EnterCPRemediationScript;
        launchScript(category);
    } else if (m_bEnteredCaptivePortalRemediation) {
        m_bEnteredCaptivePortalRemediation = false;
        if (category.queuedScriptEvent != NoScript) {
            CAPPLOG_DEBUG(DBG_Warning, "Ignoring queued scripting event %d for ExitCPRemediationScript.",
                          static_cast<int>(category.queuedScriptEvent));
        }
        category.queuedScriptEvent = ExitCPRemediationScript;
        launchScript(category);
    }
    return 0;
}

// ---- deciding and launching

bool CScriptingMgr::isEnabled(ScriptEvent)
{
    // The preference is read afresh for each decision, so a reload takes effect at the next
    // launch. A missing manager or an unreadable preference counts as scripting off. The caller
    // holds m_scriptingInfoLock, as the flags below are read too.
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    std::string value;
    const long status = prefs->getPreferenceValue(EnableScripting, value);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreference", status, "EnableScripting");
        return false;
    }
    return value == PreferenceBase::PreferenceEnabled && m_bHasFullAgentConnection && !m_bSBLMode &&
           !m_bCanAutoSCEPEnroll;
}

std::string CScriptingMgr::getScriptDir()
{
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (storage == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    // Nothing is put between the two parts, so the data path has to end with a slash.
    return storage->GetVpnGlobalDataPath() + "script";
}

long CScriptingMgr::getScript(ScriptEvent scriptEvent, std::string& directory, std::string& filename)
{
    filename.clear();
    directory = getScriptDir();
    if (directory.empty()) {
        return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    }
    // Only the connect and disconnect events can have a configured name; the remediation events go
    // by their prefix.
    const std::string* pConfigured = nullptr;
    const char* pConfiguredText = nullptr;
    if (scriptEvent == ConnectScript && !m_tstrConfiguredOnConnectScriptName.empty()) {
        pConfigured = &m_tstrConfiguredOnConnectScriptName;
        pConfiguredText = "Unable to find headend configured OnConnect script %s";
    } else if (scriptEvent == DisconnectScript && !m_tstrConfiguredOnDisconnectScriptName.empty()) {
        pConfigured = &m_tstrConfiguredOnDisconnectScriptName;
        pConfiguredText = "Unable to find headend configured OnDisconnect script %s";
    }
    // The choice is checked again on the descriptors when the script runs.
    CScopedFd dirFd(ScriptFile::OpenDirectory(directory));
    if (pConfigured != nullptr) {
        // The gateway names a file of the script directory, nothing else; a
        // missing file has no fallback to the default name.
        if (!isBareName(*pConfigured)) {
            CAPPLOG_DEBUG(DBG_Warning, "Refusing gateway script name %s: not a bare file name",
                          pConfigured->c_str());
            return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
        }
        const std::string path = directory + "/" + *pConfigured;
        bool exists = false;
        CScopedFd script(dirFd.get() >= 0 ? ScriptFile::OpenScript(dirFd.get(), directory, *pConfigured, exists) : -1);
        if (script.get() < 0) {
            // OpenScript has already logged a refused file, so only an absent one is logged here.
            // exists also stays false when the directory could not be opened.
            if (!exists) {
                CAPPLOG_DEBUG(DBG_Warning, pConfiguredText, path.c_str());
            }
            return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
        }
        filename = *pConfigured;
        return 0;
    }

    const char* prefix = defaultPrefix(scriptEvent);
    if (prefix == nullptr) {
        return SCRIPTINGMGR_ERROR_UNRECOGNIZED_SCRIPT_EVENT;
    }
    if (dirFd.get() < 0) {
        return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    }
    // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and dirFd
    // stays open for the OpenScript calls below.
    const int listFd = ::dup(dirFd.get());
    DIR* pDir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (pDir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    }
    // A duplicate shares its read position with the original descriptor, so the listing is set to
    // the start explicitly.
    rewinddir(pDir);
    std::vector<std::string> candidates;
    const size_t prefixLength = std::strlen(prefix);
    while (dirent* pEntry = readdir(pDir)) {
        // Only the beginning has to match: "OnConnect", "OnConnect.sh" and "OnConnect_old" all
        // qualify for the connect event.
        if (std::strncmp(pEntry->d_name, prefix, prefixLength) == 0) {
            candidates.emplace_back(pEntry->d_name);
        }
    }
    closedir(pDir);
    // The listing's order is the file system's: sorted, the choice is the
    // same on every machine.
    std::sort(candidates.begin(), candidates.end());
    // A refused candidate does not end the search. If "OnConnect.bak" sorts first but is writable
    // by its group, "OnConnect.sh" is tried next.
    for (const std::string& name : candidates) {
        bool exists = false;
        CScopedFd script(ScriptFile::OpenScript(dirFd.get(), directory, name, exists));
        if (script.get() >= 0) {
            filename = name;
            return 0;
        }
    }
    return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
}

void CScriptingMgr::retireScriptThread(ScriptCategoryState& category)
{
    if (category.pScriptThread == nullptr) {
        return;
    }
    // Told to stop now, joined once it has finished: terminating a script
    // that ignores SIGTERM takes its grace period, which must not pass on the
    // caller's thread under this lock.
    category.pScriptThread->Stop(false);
    // The move leaves the category's pointer null, ready for the next thread, while the list keeps
    // the old object alive until it can be joined.
    m_retiredThreads.push_back(std::move(category.pScriptThread));
}

// The caller holds m_scriptingInfoLock. Apart from missing data, every outcome empties the slot,
// so a failed launch is not tried again.
long CScriptingMgr::launchScript(ScriptCategoryState& category)
{
    const ScriptEvent scriptEvent = category.queuedScriptEvent;
    if (scriptEvent == NoScript) {
        return 0;
    }
    // Returns with the slot untouched, so that processQueuedEvent can launch the same event later.
    if (!isAvailable(category.requiredData)) {
        return SCRIPTINGMGR_ERROR_INSUFFICIENT_SCRIPT_DATA;
    }
    long status = 0;
    if (!isEnabled(scriptEvent)) {
        status = SCRIPTINGMGR_ERROR_SCRIPT_IS_NOT_ENABLED;
    } else {
        // Done before the file is looked up: the previous script's thread is told to stop even if
        // the new event turns out to have no script.
        retireScriptThread(category);
        std::string directory;
        std::string filename;
        status = getScript(scriptEvent, directory, filename);
        bool bTerminate = false;
        if (status == 0) {
            CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
            std::string value;
            if (prefs == nullptr) {
                status = PREFERENCEMGR_ERROR_NO_INSTANCE;
                CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", status);
            } else {
                status = prefs->getPreferenceValue(TerminateScriptOnNextEvent, value);
                if (status != 0) {
                    CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreference", status, "TerminateScriptOnNextEvent");
                }
            }
            // Applies to the script about to start; the thread just retired was given the setting
            // read at its own launch.
            bTerminate = value == PreferenceBase::PreferenceEnabled;
        }
        if (status == 0) {
            // The constructor reports through status. If it or Start fails, the object is dropped
            // and the category is left without a thread.
            std::unique_ptr<CScriptThread> pThread(new CScriptThread(status, directory, filename, bTerminate));
            if (status != 0) {
                CAPPLOG_ERROR_RC("CScriptThread::CScriptThread", status);
            } else {
                status = pThread->Start();
                if (status != 0) {
                    CAPPLOG_ERROR_RC("CScriptThread::Start", status);
                }
            }
            if (status == 0) {
                category.pScriptThread = std::move(pThread);
            }
        }
    }
    // Reached even when scripting is off or no file was found. It has to follow getScript, which
    // still needs the configured disconnect name.
    if (scriptEvent == DisconnectScript) {
        // The next session's connect script waits for its own data again.
        unsetAvailable(category.requiredData);
        m_tstrConfiguredOnConnectScriptName.clear();
        m_tstrConfiguredOnDisconnectScriptName.clear();
    }
    category.queuedScriptEvent = NoScript;
    return status;
}

void CScriptingMgr::collectFinishedScripts()
{
    // Joining comes first because it can add pids to the reap list, which the second loop then
    // polls in the same pass.
    for (auto it = m_retiredThreads.begin(); it != m_retiredThreads.end();) {
        CScriptThread* pThread = it->get();
        if (!pThread->IsFinished()) {
            ++it;
            continue;
        }
        ProcessId pid = 0;
        pThread->Join(pid);  // finished: does not wait
        if (pid != 0) {
            m_reapList.push_back(pid);
        }
        it = m_retiredThreads.erase(it);
    }
    for (auto it = m_reapList.begin(); it != m_reapList.end();) {
        const ProcessId pid = *it;
        // To waitpid, 0 means any child of the caller's process group, which could reap a process
        // that is not a script.
        if (pid == 0) {
            it = m_reapList.erase(it);
            continue;
        }
        int status = 0;
        // WNOHANG makes this a poll: 0 means the script still runs and its pid stays listed. A
        // reaped pid and a failed wait both leave the list.
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == 0) {
            ++it;
            continue;
        }
        if (waited < 0) {
            const int err = errno;
            CAPPLOG_RC(DBG_Warning, "waitpid", SCRIPTINGMGR_ERROR_UNEXPECTED, "%d: %s", pid, std::strerror(err));
        }
        it = m_reapList.erase(it);
    }
}

long CScriptingMgr::processQueuedEvent()
{
    CAutoLock guard(m_scriptingInfoLock);
    // The event does not say which data arrived, so both slots are tried. An empty slot returns at
    // once, and one still lacking data stays queued.
    launchScript(m_scriptCategoryStateList[StateChangeCategory]);
    launchScript(m_scriptCategoryStateList[CPRemediationCategory]);
    return 0;
}

void CScriptingMgr::processQueuedEventCB(void*, int32_t)
{
    // The reference is taken before m_scriptingInfoLock, which keeps the singleton's own lock from
    // being taken under it, and it holds the manager alive until the launch attempts are done.
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    if (scripting == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    scripting->processQueuedEvent();
}
