/*
 * Runs an IRunnable on a POSIX thread and carries its status back to whoever joins it. Start and
 * FireAndForget both go through startThread, which creates the thread on a static entry routine
 * that calls Run. A started thread is then either joined by WaitForCompletion or the destructor,
 * or, as a fire-and-forget clone, left to destroy itself. m_bStarted means started and not yet
 * joined, so it stays true after Run has returned. That flag is not atomic, so the owner must not
 * start, wait and destroy from several threads at once.
 */
#include "Common/Utility/CThread.h"

#include <cstring>

#include "Common/Logging/CAppLog.h"

namespace {
constexpr unsigned int kWaitForever = 0xFFFFFFFFu;
}

CThread::CThread(unsigned int uiStackSize)
    : m_bStarted(false), m_pRunnable(this), m_uiStackSize(uiStackSize), m_bFireAndForgetThread(false), m_hThread(0)
{
}

CThread::CThread(IRunnable& runnable, unsigned int uiStackSize)
    : m_bStarted(false), m_pRunnable(&runnable), m_uiStackSize(uiStackSize), m_bFireAndForgetThread(false), m_hThread(0)
{
}

CThread::CThread(STATUSCODE& rStatus, IRunnable* pRunnable, unsigned int uiStackSize)
    : m_bStarted(false), m_pRunnable(pRunnable), m_uiStackSize(uiStackSize), m_bFireAndForgetThread(false), m_hThread(0)
{
    rStatus = 0;
    if (pRunnable == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "IRunnable is NULL");
        // The object still exists after this failure but must not be started, because startRoutine
        // calls through the pointer without a test.
        rStatus = THREAD_ERROR_BAD_PARAMETER;
    }
}

CThread::CThread(const CThread& other)
    : IRunnable(),
      m_bStarted(false),
      m_pRunnable(other.m_pRunnable == &other ? this : other.m_pRunnable),
      m_uiStackSize(other.m_uiStackSize),
      m_bFireAndForgetThread(false),
      m_hThread(0)
{
}

// A subclass's members are already destroyed when this body runs, so an owner whose Run uses them
// has to join with WaitForCompletion first.
CThread::~CThread()
{
    if (!m_bStarted) {
        return;
    }
    const pthread_t handle = m_hThread.load();
    if (m_bFireAndForgetThread || pthread_equal(handle, pthread_self())) {
        // A thread cannot join itself; it ends on its own.
        pthread_detach(handle);
    } else {
        CAPPLOG_DEBUG(DBG_Warning, "Joining unexpectedly running thread, Reference: '%p'", static_cast<void*>(this));
        pthread_join(handle, nullptr);
    }
    m_bStarted = false;
    m_hThread = 0;
}

void CThread::Destroy() { CAPPLOG_DEBUG(DBG_Error, "IRunnable::Destroy not Implemented"); }

void* CThread::startRoutine(void* pArg)
{
    CThread* pThread = static_cast<CThread*>(pArg);
    // Stored before Run so that IsCurrentThread works inside it, even if pthread_create has not
    // yet returned to the owner.
    pThread->m_hThread = pthread_self();
    const STATUSCODE status = pThread->m_pRunnable->Run();
    if (status != 0) {
        CAPPLOG_ERROR_RC("IRunnable::Run", status);
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(status));
}

void* CThread::fireAndForgetRoutine(void* pArg)
{
    void* exitValue = startRoutine(pArg);
    // Destroy may delete the object, so nothing after it touches pArg; the exit value is already
    // held in a local.
    static_cast<CThread*>(pArg)->Destroy();
    return exitValue;
}

STATUSCODE CThread::startThread(void* (*pEntry)(void*))
{
    if (m_bStarted) {
        return THREAD_ERROR_INVALID_STATE;
    }
    // Set before the thread exists, because a clone's destructor reads it to decide whether to
    // detach, and the clone may be gone once pthread_create returns. Each failure path below
    // resets it.
    m_bStarted = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A size of 0 keeps the system's default stack. A size the system refuses, such as one below
    // its minimum, ends the start here.
    if (m_uiStackSize != 0 && pthread_attr_setstacksize(&attr, m_uiStackSize) != 0) {
        pthread_attr_destroy(&attr);
        m_bStarted = false;
        CAPPLOG_DEBUG(DBG_Error, "Invalid stack size");
        return THREAD_ERROR_INVALID_STACK_SIZE;
    }
    // A fire-and-forget clone may end and destroy itself before
    // pthread_create returns, so only its own thread records its handle.
    const bool fireAndForget = m_bFireAndForgetThread;
    const void* reference = this;
    pthread_t handle = 0;
    const int err = pthread_create(&handle, &attr, pEntry, this);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        m_bStarted = false;
        CAPPLOG_RC(DBG_Error, "pthread_create", err, nullptr);
        return THREAD_ERROR_CREATE_FAILED;
    }
    // Tests the local copy, since reading the member could touch a clone that is already deleted.
    if (!fireAndForget) {
        m_hThread = handle;
    }
    CAPPLOG_DEBUG(DBG_Informational,
                  "A thread has been successfully created, Reference: '%p', System ID: '%d', Fire and Forget: '%s'",
                  reference, 0, fireAndForget ? "YES" : "NO");
    return 0;
}

STATUSCODE CThread::Start() { return startThread(&CThread::startRoutine); }

STATUSCODE CThread::FireAndForget()
{
    if (m_bStarted) {
        return THREAD_ERROR_INVALID_STATE;
    }
    // The clone does the work and this object stays unstarted, so it can be reused or destroyed at
    // once. A subclass has to override Clone, whose default returns null, and also Destroy, whose
    // default only logs and frees nothing.
    CThread* pClone = Clone();
    if (pClone == nullptr) {
        return THREAD_ERROR_NOT_IMPLEMENTED;
    }
    pClone->m_bFireAndForgetThread = true;
    const STATUSCODE rc = pClone->startThread(&CThread::fireAndForgetRoutine);
    if (rc != 0) {
        pClone->m_bFireAndForgetThread = false;
        // No thread took over the clone, so it is destroyed here.
        pClone->Destroy();
    }
    return rc;
}

STATUSCODE CThread::WaitForCompletion(uint32_t& rReturnCode, unsigned int msec)
{
    if (!m_bStarted) {
        return THREAD_ERROR_INVALID_STATE;
    }
    // Joining oneself would deadlock, so this is refused before the join is tried.
    if (IsCurrentThread()) {
        CAPPLOG_DEBUG(DBG_Error, "Thread attempting to wait for completion of itself, Reference: '%p', System ID: '%d'",
                      static_cast<void*>(this), 0);
        return THREAD_ERROR_INVALID_CALLER;
    }
    if (msec != kWaitForever) {
        return THREAD_ERROR_BAD_PARAMETER;
    }
    void* exitValue = nullptr;
    const int err = pthread_join(m_hThread.load(), &exitValue);
    if (err != 0) {
        CAPPLOG_RC(DBG_Error, "pthread_join", err, nullptr);
        return THREAD_ERROR_POSIX_JOIN_FAILED;
    }
    rReturnCode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(exitValue));
    // Clearing the flag lets the object be started again and makes a second wait return
    // THREAD_ERROR_INVALID_STATE. A failed join leaves it set.
    m_bStarted = false;
    // Handles of ended threads are reused; keep none that could match one.
    m_hThread = 0;
    CAPPLOG_DEBUG(DBG_Informational, "Thread has successfully completed execution, Reference: '%p', System ID: '%d'",
                  static_cast<void*>(this), 0);
    return 0;
}

STATUSCODE CThread::TerminateSelf(uint32_t returnCode)
{
    if (!IsCurrentThread()) {
        return THREAD_ERROR_INVALID_CALLER;
    }
    // pthread_exit does not return. The code reaches WaitForCompletion just as a status from Run
    // would, but the rest of the entry routine, including a clone's Destroy call, is skipped.
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(returnCode)));
}

bool CThread::IsCurrentThread() const
{
    const pthread_t handle = m_hThread.load();
    // Zero marks that no handle is recorded, as before a start or after a join.
    return handle != 0 && pthread_equal(handle, pthread_self());
}

pthread_t CThread::GetCurrentThreadID() { return pthread_self(); }

// Makes IsCurrentThread true for the caller without marking the object started, so
// WaitForCompletion still refuses an object that was never started.
void CThread::CacheCurrentThreadID() { m_hThread = pthread_self(); }
