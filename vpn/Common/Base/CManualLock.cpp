#include "Common/Base/CManualLock.h"

CManualLock::CManualLock(uint64_t /*spinCount: ignored on this platform*/) : m_nRef(0)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_PTMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CManualLock::~CManualLock()
{
    while (Unlock() != 0) {
    }
    pthread_mutex_destroy(&m_PTMutex);
}

uint64_t CManualLock::Lock()
{
    pthread_mutex_lock(&m_PTMutex);
    return ++m_nRef;
}

bool CManualLock::TryLock()
{
    if (pthread_mutex_trylock(&m_PTMutex) != 0) {
        return false;
    }
    ++m_nRef;
    return true;
}

uint64_t CManualLock::Unlock()
{
    // The hold count is only touched by the owner, so a zero count here means
    // the caller holds nothing and there is nothing to release.
    if (m_nRef == 0) {
        return 0;
    }
    const uint64_t remaining = --m_nRef;
    pthread_mutex_unlock(&m_PTMutex);
    return remaining;
}
