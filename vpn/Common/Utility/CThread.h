#pragma once
// A POSIX thread for short-lived work. A subclass (or a separate IRunnable)
// supplies Run; the owner joins the thread with WaitForCompletion to collect
// the status Run returned. Threads are never cancelled: a Run that loops
// watches a stop flag of its owner, and the owner joins it.
#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "StatusCode.h"
#include "errors/THREADErrors.h"

class IRunnable {
public:
    virtual STATUSCODE Run() = 0;
    virtual ~IRunnable() = default;
};

class CThread : public IRunnable {
public:
    // The subclass is its own runnable.
    explicit CThread(unsigned int uiStackSize = 0);
    CThread(IRunnable& runnable, unsigned int uiStackSize);
    CThread(STATUSCODE& rStatus, IRunnable* pRunnable, unsigned int uiStackSize);
    // Joins a thread that is still running (never cancels it).
    ~CThread() override;

    CThread& operator=(const CThread&) = delete;

    STATUSCODE Run() override { return 0; }
    // Fire-and-forget support: a copy that runs on its own and destroys
    // itself through Destroy when its Run returns.
    virtual CThread* Clone() { return nullptr; }
    virtual void Destroy();

    STATUSCODE Start();
    STATUSCODE FireAndForget();
    // Joins and hands back the low 32 bits of Run's status. Only 0xFFFFFFFF
    // (no limit) is accepted as msec.
    STATUSCODE WaitForCompletion(uint32_t& rReturnCode, unsigned int msec);
    // Ends the calling thread, which must be this object's thread.
    STATUSCODE TerminateSelf(uint32_t returnCode);

    bool IsCurrentThread() const;
    static pthread_t GetCurrentThreadID();
    void CacheCurrentThreadID();

protected:
    CThread(const CThread& other);

private:
    static void* startRoutine(void* pArg);
    static void* fireAndForgetRoutine(void* pArg);
    STATUSCODE startThread(void* (*pEntry)(void*));

    bool m_bStarted;
    IRunnable* m_pRunnable;
    unsigned int m_uiStackSize;
    bool m_bFireAndForgetThread;
    // Written by the owner after creation and by the thread itself at its
    // start, so that IsCurrentThread holds from the thread's first step.
    std::atomic<pthread_t> m_hThread;
};
