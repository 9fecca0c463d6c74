/*
 * Supplies one set of root paths, ports, owner ids and a timeout scale, built on first use and
 * kept in a function-local static. With QUILLON_TEST_SEAMS on, environment variables may replace
 * the defaults; otherwise the values are constants. Get hands out a reference to the stored set
 * and Reload assigns over it without a lock, so Reload belongs where no other thread is reading.
 * The scaling helpers apply the timeout factor, and a pause point can hold a thread in a test
 * build.
 */
#include "TestSeams.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSeams {
namespace {

#if QUILLON_TEST_SEAMS
std::string envOr(const char* name, const char* fallback)
{
    // A variable set to an empty text counts as unset.
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

unsigned long envNumber(const char* name, unsigned long fallback, unsigned long max)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        return fallback;
    }
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    const unsigned long n = std::strtoul(v, &end, 10);
    // The whole text must be a number within max: for a port, both "53x" and "70000" give the
    // fallback.
    if (errno != 0 || end == v || *end != '\0' || n > max) {
        return fallback;
    }
    return n;
}

Values read()
{
    Values v;
    v.installRoot = envOr("QUILLON_TEST_INSTALL_ROOT", "/opt/tavik/quillon");
    v.home = envOr("QUILLON_TEST_HOME", "");
    v.agentPort = static_cast<uint16_t>(envNumber("QUILLON_TEST_AGENT_PORT", 29754, 65535));
    // The limit is one below the highest 32-bit id, which as (uid_t)-1 stands for no account.
    v.agentUid = static_cast<uid_t>(envNumber("QUILLON_TEST_AGENT_UID", 0, 0xFFFFFFFEul));
    v.timeoutScale = 1.0;
    if (const char* s = std::getenv("QUILLON_TEST_TIMEOUT_SCALE")) {
        char* end = nullptr;
        const double d = std::strtod(s, &end);
        // These bounds also refuse NaN, which fails every comparison, and infinity.
        if (end != s && *end == '\0' && d > 0.0 && d <= 1000.0) {
            v.timeoutScale = d;
        }
    }
    v.procRoot = envOr("QUILLON_TEST_PROC_ROOT", "/proc");
    v.sysRoot = envOr("QUILLON_TEST_SYS_ROOT", "/sys");
    v.etcRoot = envOr("QUILLON_TEST_ETC_ROOT", "/etc");
    v.varRoot = envOr("QUILLON_TEST_VAR_ROOT", "/var");
    v.dnsPort = static_cast<uint16_t>(envNumber("QUILLON_TEST_DNS_PORT", 53, 65535));
    // 0 passes the range check in envNumber, so the default is put back here.
    if (v.dnsPort == 0) {
        v.dnsPort = 53;
    }
    v.optRoot = envOr("QUILLON_TEST_OPT_ROOT", "/opt");
    v.usrRoot = envOr("QUILLON_TEST_USR_ROOT", "/usr");
    v.machineCaOwner = static_cast<uid_t>(envNumber("QUILLON_TEST_MACHINE_CA_OWNER", 0, 0xFFFFFFFEul));
    v.nssLibDir = envOr("QUILLON_TEST_NSS_LIB_DIR", "");
    v.pauseDir = envOr("QUILLON_TEST_PAUSE_DIR", "");
    return v;
}
#else
// A build without the test seams never looks at the environment: every value
// is the specified one.
Values read()
{
    Values v;
    v.installRoot = "/opt/tavik/quillon";
    v.agentPort = 29754;
    v.agentUid = 0;
    v.timeoutScale = 1.0;
    v.procRoot = "/proc";
    v.sysRoot = "/sys";
    v.etcRoot = "/etc";
    v.varRoot = "/var";
    v.dnsPort = 53;
    v.optRoot = "/opt";
    v.usrRoot = "/usr";
    v.machineCaOwner = 0;
    return v;
}
#endif

Values& storage()
{
    static Values values = read();
    return values;
}

}  // namespace

const Values& Get() { return storage(); }

uint64_t ScaledMs(uint64_t milliseconds)
{
    const double scaled = static_cast<double>(milliseconds) * Get().timeoutScale;
    // At a scale of 0.01, 250 ms becomes 2 and 50 ms becomes 0.5, which is raised to 1; even an
    // input of 0 gives 1.
    return scaled < 1.0 ? 1 : static_cast<uint64_t>(scaled);
}

uint64_t ScaledUpMs(uint64_t milliseconds)
{
    // A scale below 1 has no effect here: at 0.5, 200 ms stays 200, while at 2 it becomes 400.
    const uint64_t scaled = ScaledMs(milliseconds);
    return scaled < milliseconds ? milliseconds : scaled;
}

void Reload() { storage() = read(); }

void PausePoint(const char* point)
{
#if QUILLON_TEST_SEAMS
    const std::string& dir = Get().pauseDir;
    if (dir.empty()) {
        return;
    }
    const std::string path = dir + "/" + point;
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a FIFO does not pause.
    if (lstat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return;
    }
    // Opening a FIFO for reading blocks until a writer opens it; the read then waits for one byte
    // or for the writer to close.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char byte = 0;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
#else
    (void)point;
#endif
}

}  // namespace TestSeams
