#pragma once
// The posture library of the process: loaded after its signature check and
// driven through its five C entry points, which are bound together and
// cleared together. The file verified is the file loaded: it is opened once,
// its bytes are copied into a sealed memory file, the check reads that copy,
// and the loader maps those same bytes from a private copy made beside the
// file, in the posture cache.
//
//   PostureLibrary& library = PostureLibrary::instance();
//   std::string why;
//   if (library.isLoaded() || library.load(path, why)) {
//       library.init();
//       ...
//   }
//
// Threads: the managers load, call and unload it on their threads while a
// disconnect frees it from another; m_Lock guards the handle and the entry
// points, and is held across rlm_free so that two frees cannot interleave,
// but not across the long calls (init, prelogin, run), which work on a copy
// of their pointer.
#include <functional>
#include <string>

#include "Api/RlmApi.h"
#include "Common/Base/CManualLock.h"
#include "Common/Utility/CHModuleMgr.h"

class PostureLibrary {
public:
    // One per process: the loader holds one copy of a library anyway.
    static PostureLibrary& instance();

    PostureLibrary(const PostureLibrary&) = delete;
    PostureLibrary& operator=(const PostureLibrary&) = delete;

    bool isLoaded();
    // How many of the five entry points are bound (5 or 0 outside a load).
    int boundEntryPoints();
    // Verifies the file's signature, loads the verified bytes and binds the
    // entry points. On failure nothing stays loaded or bound, and errorText
    // holds the text for the user.
    bool load(const std::string& path, std::string& errorText);
    // Unloads the library with every entry point cleared; true when none was
    // loaded. False when the loader refused (the entry points are gone all
    // the same).
    bool unload(const char* why);

    // The entry points; each is bound whenever the library is loaded.
    int init();
    int setArg(int id, void* value);
    int prelogin();
    int run();
    // Calls rlm_free when the library is loaded and claim, asked under the
    // lock, says the caller's scan is to be freed; true when it was called.
    bool freeIf(const std::function<bool()>& claim);

private:
    PostureLibrary() = default;
    void forgetEntryPoints();

    CManualLock m_Lock;
    CHModuleMgr m_Module;
    RLM_INIT m_Init = nullptr;
    RLM_SETARG m_SetArg = nullptr;
    RLM_PRELOGIN m_Prelogin = nullptr;
    RLM_RUN m_Run = nullptr;
    RLM_FREE m_Free = nullptr;
};
