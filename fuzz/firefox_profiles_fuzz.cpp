// The browser's profile list is another program's file in the user's home:
// arbitrary bytes as "profiles.ini" in a private directory, then the choice
// of the default profile and the checks on its path. A chosen path must be
// absolute or stay below the data directory, without ".." or control bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "CommonCrypt/Certificates/CNSSCertUtils.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("firefox_profiles_fuzz");
    // One private directory for the run, removed at exit.
    static char made[] = "/tmp/profiles_fuzz.XXXXXX";
    static const std::string dir = [] {
        if (mkdtemp(made) == nullptr) {
            return std::string();
        }
        std::atexit([] {
            std::remove((std::string(made) + "/profiles.ini").c_str());
            rmdir(made);
        });
        return std::string(made) + "/";
    }();
    if (dir.empty()) {
        return 0;
    }
    FILE* f = std::fopen((dir + "profiles.ini").c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::string path = dir;
    if (CNSSCertUtils::findFFProfile(path) == 0) {
        check(path.find("/../") == std::string::npos && path.find("\n") == std::string::npos);
        check(path[0] == '/');
    }
    return 0;
}
