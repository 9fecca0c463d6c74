#pragma once
// Owner of one handle of a dynamically loaded shared library. The library
// stays loaded exactly as long as one manager holds its handle: loading,
// attaching or assigning closes the library held before, and destruction
// closes the one held last.
#include "PlatformTypes.h"
#include "StatusCode.h"

class CHModuleMgr {
public:
    CHModuleMgr() = default;
    ~CHModuleMgr();
    // A handle has one owner: it moves between managers only by Detach,
    // Attach or assignment.
    CHModuleMgr(const CHModuleMgr&) = delete;

    // dlopen with RTLD_LAZY. GLOBAL_ERROR_NOT_INITIALIZED when the library
    // does not load (logged unless bQuiet).
    long STLoadLibrary(LPCTSTR lpFileName, bool bQuiet);
    // dlopen with the given RTLD_* flags.
    long STLoadLibraryEx(LPCTSTR lpFileName, DWORD dwFlags, bool bQuiet);
    // GLOBAL_ERROR_UNEXPECTED with no library held; GLOBAL_ERROR_NULL_POINTER
    // when the symbol is absent (logged unless bQuiet), procAddress null then.
    long STGetProcAddress(void*& procAddress, LPCSTR szProcName, bool bQuiet);
    // Forgets the handle whatever dlclose answers.
    long STFreeLibrary();

    // Closes the library held, then holds h.
    void Attach(void* h);
    // Gives the handle up without closing it.
    void* Detach();

    // Takes the other's handle over (closing its own first); the other
    // becomes empty. Assigning a manager to itself changes nothing.
    CHModuleMgr& operator=(CHModuleMgr& other);

    operator void*() const { return m_h; }

private:
    void* m_h = nullptr;
};
