#pragma once
// A fuzz target's private install root: made once per process under /tmp,
// named to the client through its test variables (with a home below it when
// asked), the storage paths made over it, and removed at exit. A target
// whose client reads more (a resolver file, the bus) names it in setUp,
// which runs before the variables are read.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "Common/Utility/CStoragePath.h"
#include "TestSeams.h"

namespace fuzzsupport {

inline std::string& installRootPath()
{
    static std::string path;
    return path;
}

inline void removeInstallRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(installRootPath(), ignored);
}

// The root, made on the first call; later calls hand back the same.
inline const std::string& makeInstallRoot(const char* name, bool bWithHome,
                                          const std::function<void(const std::string&)>& setUp = nullptr)
{
    std::string& root = installRootPath();
    if (!root.empty()) {
        return root;
    }
    std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        abort();
    }
    root = pattern;
    atexit(removeInstallRoot);
    setenv("QUILLON_TEST_INSTALL_ROOT", root.c_str(), 1);
    if (bWithHome) {
        const std::string home = root + "/home";
        if (mkdir(home.c_str(), 0700) != 0) {
            abort();
        }
        setenv("QUILLON_TEST_HOME", home.c_str(), 1);
    }
    if (setUp) {
        setUp(root);
    }
    TestSeams::Reload();
    CStoragePath* pStoragePath = nullptr;
    if (CStoragePath::CreateSingletonInstance(pStoragePath, "") != 0 || pStoragePath == nullptr) {
        abort();
    }
    return root;
}

}  // namespace fuzzsupport
