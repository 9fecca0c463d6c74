/*
 * Wraps dlopen, dlsym and dlclose around a single handle, m_h, where null means that no library is
 * held. Loading and attaching first go through STFreeLibrary, and a symbol can be looked up only
 * after one of them has supplied a handle.
 */
#include "Common/Utility/CHModuleMgr.h"

#include <dlfcn.h>

#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

namespace {

// dlerror returns null when no error is pending; the empty string keeps the %s of the log calls
// valid.
const char* lastDlError()
{
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

}  // namespace

CHModuleMgr::~CHModuleMgr()
{
    if (m_h != nullptr) {
        STFreeLibrary();
    }
}

long CHModuleMgr::STLoadLibrary(LPCTSTR lpFileName, bool bQuiet)
{
    return STLoadLibraryEx(lpFileName, RTLD_LAZY, bQuiet);
}

long CHModuleMgr::STLoadLibraryEx(LPCTSTR lpFileName, DWORD dwFlags, bool bQuiet)
{
    // Closing comes before the name check, so a null name or a failed load leaves the manager
    // empty.
    STFreeLibrary();
    if (lpFileName == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_h = dlopen(lpFileName, static_cast<int>(dwFlags));
    if (m_h == nullptr) {
        if (!bQuiet) {
            CAPPLOG_DEBUG(DBG_Warning, "dlopen unable to load '%s': '%s'", lpFileName, lastDlError());
        }
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    return 0;
}

long CHModuleMgr::STGetProcAddress(void*& procAddress, LPCSTR szProcName, bool bQuiet)
{
    if (m_h == nullptr) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (szProcName == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Discards an error left by an earlier call, so that the text logged below belongs to this
    // dlsym.
    dlerror();
    procAddress = dlsym(m_h, szProcName);
    if (procAddress == nullptr) {
        if (!bQuiet) {
            CAPPLOG_DEBUG(DBG_Warning, "dlsym unable to retrieve '%s': '%s'", szProcName, lastDlError());
        }
        return GLOBAL_ERROR_NULL_POINTER;
    }
    return 0;
}

long CHModuleMgr::STFreeLibrary()
{
    if (m_h == nullptr) {
        return 0;
    }
    void* h = m_h;
    m_h = nullptr;
    const int rc = dlclose(h);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "dlclose", static_cast<unsigned>(rc), "%s", lastDlError());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

void CHModuleMgr::Attach(void* h)
{
    STFreeLibrary();
    m_h = h;
}

void* CHModuleMgr::Detach()
{
    void* h = m_h;
    m_h = nullptr;
    return h;
}

CHModuleMgr& CHModuleMgr::operator=(CHModuleMgr& other)
{
    if (this != &other) {
        // Detach runs first, so the other manager is already empty when Attach closes the library
        // held here.
        Attach(other.Detach());
    }
    return *this;
}
