/*
 * Runs an ApiRunnable on a pthread and keeps the ids of started threads in one locked multiset.
 * StartThread passes a heap-allocated ThreadStart to threadProcedure, which raises the shared
 * running flag, calls run() and lowers the flag again. JoinThread waits for that end, and the
 * destructor takes the object's id out of the set that IsApiThread searches for the calling
 * thread.
 */
#include "Api/ApiThread.h"

#include "Common/Logging/CAppLog.h"

CManualLock ApiThread::sm_ThreadIdSetLock(500);
std::multiset<uint64_t> ApiThread::sm_ThreadIdSet;

// What the new thread needs, owned by that thread: it never touches the
// ApiThread object, which its owner may destroy before the thread ends.
struct ApiThread::ThreadStart {
    ApiRunnable* pRunnable;
    std::shared_ptr<std::atomic<bool>> pbIsRunning;
};

ApiThread::ApiThread(ApiRunnable* pRunnable)
    : m_pRunnable(pRunnable), m_ThreadId(0), m_bJoined(false), m_pbIsRunning(std::make_shared<std::atomic<bool>>(false))
{
}

ApiThread::~ApiThread()
{
    if (m_ThreadId != 0) {
        CAutoLock lock(sm_ThreadIdSetLock);
        const auto it = sm_ThreadIdSet.find(static_cast<uint64_t>(m_ThreadId));
        if (it != sm_ThreadIdSet.end()) {
            // Erasing through the iterator removes one entry, where erasing by value would drop
            // all equal ids. With {7, 7} held by two objects, one destructor leaves {7}.
            sm_ThreadIdSet.erase(it);
        }
    }
}

bool ApiThread::StartThread()
{
    ThreadId id = 0;
    std::unique_ptr<ThreadStart> pStart(new ThreadStart{m_pRunnable, m_pbIsRunning});
    const int err = pthread_create(&id, nullptr, &ApiThread::threadProcedure, pStart.get());
    if (err != 0) {
        pStart.reset();
        CAPPLOG_RC(DBG_Error, "::pthread_create", err, nullptr);
        return false;
    }
    // release() only forgets the pointer and reads nothing from the struct, which the new thread
    // may already have freed.
    pStart.release();  // the new thread's now
    m_ThreadId = id;
    m_bJoined = false;
    CAutoLock lock(sm_ThreadIdSetLock);
    sm_ThreadIdSet.insert(static_cast<uint64_t>(id));
    return true;
}

void* ApiThread::threadProcedure(void* ptr)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(ptr));
    *start->pbIsRunning = true;
    start->pRunnable->run();
    *start->pbIsRunning = false;
    return nullptr;
}

void ApiThread::JoinThread()
{
    if (m_ThreadId == 0 || pthread_equal(m_ThreadId, pthread_self())) {
        CAPPLOG_DEBUG(DBG_Warning, "Join called on invalid thread id or thread handle.");
        return;
    }
    if (m_bJoined) {
        return;
    }
    if (pthread_join(m_ThreadId, nullptr) == 0) {
        m_bJoined = true;
    }
}

ThreadId ApiThread::GetCurrentThreadId() { return pthread_self(); }

bool ApiThread::IsApiThread()
{
    CAutoLock lock(sm_ThreadIdSetLock);
    return sm_ThreadIdSet.count(static_cast<uint64_t>(pthread_self())) != 0;
}
