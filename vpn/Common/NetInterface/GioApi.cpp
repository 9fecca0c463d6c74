/*
 * Fills one process-wide table of GLib and GIO function pointers by opening the library at run
 * time. Get runs load once and hands later callers the same pointer, so a null result is kept as
 * well and the library is not looked for again.
 */
#include "Common/NetInterface/GioApi.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "Common/Logging/CAppLog.h"

namespace {

// The system's library directories: never a directory the environment names.
const char* const kDirectories[] = {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib64/",
                                    "/lib64/"};
const char kLibrary[] = "libgio-2.0.so.0";

const GioApi* load()
{
    void* handle = nullptr;
    // The first directory whose copy opens wins; a failed dlopen just moves on to the next.
    for (const char* dir : kDirectories) {
        const std::string path = std::string(dir) + kLibrary;
        // Kept loaded for good: GLib's types and threads do not survive an
        // unload.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle != nullptr) {
            break;
        }
    }
    if (handle == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "%s not found in the system library directories: NetworkManager is not asked",
                      kLibrary);
        return nullptr;
    }
    static GioApi api;
    bool complete = true;
// For g_free this sets api.g_free from dlsym(handle, "g_free"), cast to the member's own type.
// GLib's functions are found through the GIO handle because dlsym also searches a library's
// dependencies. A missing name does not stop the run, so each one is logged.
#define VPN_GIO_RESOLVE(name)                                                                                          \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));                                             \
    if (api.name == nullptr) {                                                                                         \
        CAPPLOG_DEBUG(DBG_Error, "%s lacks %s: NetworkManager is not asked", kLibrary, #name);                       \
        complete = false;                                                                                              \
    }
    VPN_GIO_FUNCTIONS(VPN_GIO_RESOLVE)
#undef VPN_GIO_RESOLVE
    return complete ? &api : nullptr;
}

}  // namespace

const GioApi* GioApi::Get()
{
    static std::once_flag once;
    static const GioApi* loaded = nullptr;
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}
