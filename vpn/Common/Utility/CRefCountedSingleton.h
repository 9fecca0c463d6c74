#pragma once
// The reference-counted singleton: a process-wide service exists once, is
// shared by counting acquisitions and dies with the last release.
//
//   class CFoo : public CRefCountedSingleton<CFoo> {
//       friend class CRefCountedSingleton<CFoo>;
//   public:
//       static STATUSCODE createSingletonInstance(CFoo*& rpFoo, int arg)
//       {
//           return createSingleton(rpFoo, FOO_ERROR_ALREADY_INITIALIZED, "CFoo::CFoo", arg);
//       }
//   private:
//       CFoo(STATUSCODE& rStatus, int arg);
//   };
//
// Bookkeeping (instance pointer and count) changes only under the class's
// static lock, which is also held while a released instance is destroyed.
#include <cstdint>
#include <new>
#include <utility>

#include "Common/Logging/CAppLog.h"
#include "Common/Base/CManualLock.h"
#include "StatusCode.h"
#include "errors/GLOBALErrors.h"

template <class T>
class CRefCountedSingleton {
public:
    // The instance with one more acquisition, or null when none exists.
    static T* acquireInstance()
    {
        CAutoLock guard(sm_instanceLock);
        if (sm_pInstance == nullptr) {
            return nullptr;
        }
        ++sm_uiAcquisitionCount;
        return sm_pInstance;
    }

    // Gives back one acquisition; the last one destroys the instance. An
    // object that is not the registered instance is simply destroyed.
    void releaseInstance()
    {
        CAutoLock guard(sm_instanceLock);
        if (this == static_cast<CRefCountedSingleton*>(sm_pInstance)) {
            const uint32_t before = sm_uiAcquisitionCount;
            if (before != 0) {
                --sm_uiAcquisitionCount;
            }
            if (before > 1) {
                return;
            }
            sm_pInstance = nullptr;
        }
        delete static_cast<T*>(this);  // the most-derived type: no base-offset arithmetic
    }

    static uint32_t GetAcquisitionCount()
    {
        CAutoLock guard(sm_instanceLock);
        return sm_uiAcquisitionCount;
    }

protected:
    CRefCountedSingleton() = default;
    virtual ~CRefCountedSingleton() = default;
    CRefCountedSingleton(const CRefCountedSingleton&) = delete;
    CRefCountedSingleton& operator=(const CRefCountedSingleton&) = delete;

    // Constructs T(status, args...) and registers it with one acquisition.
    // An existing instance is left alone and `alreadyInitialized` returned; a
    // failed construction is logged naming `constructorName`, leaves no
    // instance and returns the constructor's status.
    template <class... Args>
    static STATUSCODE createSingleton(T*& rpInstance, STATUSCODE alreadyInitialized, const char* constructorName,
                                      Args&&... args)
    {
        rpInstance = nullptr;
        CAutoLock guard(sm_instanceLock);
        if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
            return alreadyInitialized;
        }
        STATUSCODE status = 0;
        T* created = nullptr;
        try {
            created = new T(status, std::forward<Args>(args)...);
        } catch (const std::bad_alloc&) {
            status = GLOBAL_ERROR_MEMALLOC_FAILED;
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC(constructorName, status);
            delete created;
            return status;
        }
        sm_pInstance = created;
        sm_uiAcquisitionCount = 1;
        rpInstance = created;
        return 0;
    }

    static inline T* sm_pInstance = nullptr;
    static inline uint32_t sm_uiAcquisitionCount = 0;
    static inline CManualLock sm_instanceLock{500};
};
