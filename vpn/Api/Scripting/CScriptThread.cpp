#include "Api/Scripting/CScriptThread.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "Api/Scripting/ScriptFile.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"

namespace {
// The text up to the first NUL: a name never carries one into a path.
std::string upToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}
}  // namespace

CScriptThread::CScriptThread(long& status, const std::string& directory, const std::string& filename,
                             bool bTerminateScriptOnRelease)
    : m_scriptDirectory(upToNul(directory)),
      m_scriptFilename(upToNul(filename)),
      m_bTerminateScriptOnRelease(bTerminateScriptOnRelease)
{
    status = 0;
    m_pInterruptEvent.reset(new CCEvent(status, -1, CCEvent::EHT_UNDEFINED, "Script Interrupt Event"));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::CCEvent", status);
    }
}

CScriptThread::~CScriptThread()
{
    // A script still running when its thread object goes is left running:
    // a connect script outlives a client that ends once the tunnel is up.
    Stop(true);
    ProcessId pid = 0;
    Join(pid);
    HandOff(pid);
    m_pInterruptEvent.reset();  // only once the thread is joined
}

void CScriptThread::HandOff(ProcessId pid)
{
    if (pid <= 0) {
        return;
    }
    // Nothing of ours waits for the script any more, yet a process that
    // lives on must not keep it as a zombie once it ends: a detached thread
    // reaps it then. Should the process end first, init inherits the script.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error& error) {
        CAPPLOG_RC(DBG_Warning, "std::thread", SCRIPTTHREAD_ERROR_UNEXPECTED, "script %d left unreaped: %s", pid,
                   error.what());
    }
}

STATUSCODE CScriptThread::Run()
{
    const std::string path = m_scriptDirectory + "/" + m_scriptFilename;
    CAppLog::LogMessage(Logging::MID_PXNAPI_SCRIPT_LAUNCH, path.c_str());

    // The file chosen earlier is opened and checked again here, and the
    // descriptor checked is what runs: a name swapped in the meantime (a
    // link, another owner's file) is refused, never followed.
    CScopedFd directory(ScriptFile::OpenDirectory(m_scriptDirectory));
    bool exists = false;
    CScopedFd script(directory.get() >= 0
                         ? ScriptFile::OpenScript(directory.get(), m_scriptDirectory, m_scriptFilename, exists)
                         : -1);
    if (script.get() < 0) {
        CAPPLOG_ERROR_RC("ScriptFile::OpenScript", SCRIPTTHREAD_ERROR_UNEXPECTED);
        m_bFinished = true;
        return SCRIPTTHREAD_ERROR_UNEXPECTED;
    }

    CProcessApi api;
    CProcessApi::ATTRIBUTES attrs;
    attrs.pCurrentDirectory = m_scriptDirectory.c_str();
    attrs.iProgramFd = script.get();
    // A script may be left running after the client has ended: it must not
    // hold the front end's output open, nor die with its terminal or its
    // Ctrl-C.
    attrs.bDetachFromCaller = true;
    std::vector<const char*> args{path.c_str()};
    long status = api.Launch(attrs, args);
    script.reset();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CProcessApi::Launch", status);
        m_bFinished = true;
        return status;
    }
    const ProcessId pid = attrs.processId;
    uint32_t exitCode = 0;
    status = api.WaitForProcess(pid, exitCode, m_pInterruptEvent.get(), true, 0xFFFFFFFF);
    if (status == 0) {
        CAppLog::LogMessage(Logging::MID_PXNAPI_SCRIPT_EXIT, path.c_str(), static_cast<int>(exitCode));
    } else if (status == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        if (m_bTerminateScriptOnRelease.load()) {
            CAppLog::LogMessage(Logging::MID_PXNAPI_SCRIPT_TERMINATE, path.c_str());
            const long terminated = api.Terminate(pid);
            if (terminated != 0) {
                CAPPLOG_ERROR_RC("CProcessApi::Terminate", terminated);
            }
        } else {
            CAppLog::LogMessage(Logging::MID_PXNAPI_SCRIPT_ABANDON, path.c_str());
            m_scriptPid = pid;
        }
        status = SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET;
    } else {
        CAPPLOG_ERROR_RC("CProcessApi::WaitForProcess", status);
    }
    m_bFinished = true;
    return status;
}

void CScriptThread::Stop(bool bSupressTerminate)
{
    if (bSupressTerminate) {
        m_bTerminateScriptOnRelease = false;
    }
    if (m_pInterruptEvent != nullptr) {
        m_pInterruptEvent->SetEvent();
    }
}

void CScriptThread::StopAndTerminate()
{
    m_bTerminateScriptOnRelease = true;
    if (m_pInterruptEvent != nullptr) {
        m_pInterruptEvent->SetEvent();
    }
}

long CScriptThread::Join(ProcessId& pid)
{
    pid = 0;
    if (!m_bJoined) {
        uint32_t returnCode = 0;
        const long status = WaitForCompletion(returnCode, 0xFFFFFFFF);
        if (status != 0 && status != THREAD_ERROR_INVALID_STATE) {
            CAPPLOG_ERROR_RC("CThread::WaitForCompletion", status);
            return status;
        }
        m_bJoined = true;
    }
    pid = m_scriptPid.exchange(0);
    return 0;
}

long CScriptThread::Release(ProcessId& pid, bool bSupressTerminate)
{
    Stop(bSupressTerminate);
    return Join(pid);
}
