#pragma once
// Holder of one acquisition of a reference-counted service: releases it when
// the holder goes away. It never acquires by itself; the usual form is a
// member initialised with T::acquireInstance().

template <class T>
class CInstanceSmartPtr {
public:
    CInstanceSmartPtr() : m_ptr(nullptr) {}
    // Takes over an acquisition the caller already made.
    CInstanceSmartPtr(T* pInstance) : m_ptr(pInstance) {}  // NOLINT: holds what acquireInstance() returns
    CInstanceSmartPtr(const CInstanceSmartPtr&) = delete;
    CInstanceSmartPtr& operator=(const CInstanceSmartPtr&) = delete;

    virtual ~CInstanceSmartPtr() { safeReleaseInstance(); }

    // Releases the held instance (the member is already null while it is
    // released), then holds pInstance without acquiring it.
    T* AttachInstance(T* pInstance)
    {
        safeReleaseInstance();
        m_ptr = pInstance;
        return m_ptr;
    }

    void safeReleaseInstance()
    {
        T* held = m_ptr;
        m_ptr = nullptr;
        if (held != nullptr) {
            held->releaseInstance();
        }
    }

    // Stops holding without releasing: the caller now owns the acquisition.
    T* DetachInstance()
    {
        T* held = m_ptr;
        m_ptr = nullptr;
        return held;
    }

    operator T*() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    // For creation functions that fill in the pointer.
    T** operator&() { return &m_ptr; }
    bool operator!() const { return m_ptr == nullptr; }
    bool operator==(T* pOther) const { return m_ptr == pOther; }
    bool operator!=(T* pOther) const { return m_ptr != pOther; }

private:
    T* m_ptr;
};
