#pragma once
// The one lock type of the program: a recursive mutex with a hold count.
#include <cstdint>
#include <pthread.h>

class CManualLock {
public:
    explicit CManualLock(uint64_t spinCount = 500);
    virtual ~CManualLock();

    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;

    uint64_t Lock();
    bool TryLock();
    uint64_t Unlock();

    // Names expected by std::lock_guard / std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    pthread_mutex_t m_PTMutex;
    uint64_t m_nRef;
};

template <class L>
class CAutoLockT {
public:
    explicit CAutoLockT(L& lock) : m_ManLock(lock) { m_ManLock.Lock(); }
    ~CAutoLockT() { m_ManLock.Unlock(); }
    CAutoLockT(const CAutoLockT&) = delete;
    CAutoLockT& operator=(const CAutoLockT&) = delete;

private:
    L& m_ManLock;
};

typedef CAutoLockT<CManualLock> CAutoLock;
