// The per-component log levels come from a JSON file that an administrator
// writes; whatever it holds must give levels or defaults, never a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "FuzzLogging.h"
#include "TestSeams.h"

namespace {

// A private install root for the whole run, removed at exit.
char g_root[] = "/tmp/debuglogconfig-fuzz-XXXXXX";
char g_file[sizeof g_root + 32];

void removeRoot()
{
    unlink(g_file);
    rmdir(g_root);
}

const char* configFile()
{
    static const bool ready = [] {
        if (mkdtemp(g_root) == nullptr) {
            std::abort();
        }
        std::snprintf(g_file, sizeof g_file, "%s/debuglogconfig.json", g_root);
        setenv("QUILLON_TEST_INSTALL_ROOT", g_root, 1);
        TestSeams::Reload();
        std::atexit(removeRoot);
        return true;
    }();
    (void)ready;
    return g_file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FILE* f = std::fopen(configFile(), "wb")) {
        if (size != 0) {
            std::fwrite(data, 1, size, f);
        }
        std::fclose(f);
    }
    long status = 0;
    {
        // A fresh first user reads the file on the first level query.
        CAppLog log(status, "fuzz", new DroppingLogger());
        for (int c = CLC_UNKNOWN; c <= CLC_VPN_PROXY; ++c) {
            const CUST_LOG_LEVEL level = CAppLog::GetLogLevel(static_cast<CUST_LOG_COMPONENT>(c));
            if (level < CUST_LOG_LEVEL_0 || level > CUST_LOG_LEVEL_3) {
                std::abort();
            }
        }
    }
    return 0;
}
