/*
 * Adjusts this process's soft RLIMIT_FSIZE and reads file sizes back through stat.
 */
#include "support/FullDisk.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace testsupport {

bool limitFileSize(long bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit shrinks: an unprivileged process could not raise a lowered hard limit
    // again in liftFileSizeLimit.
    const struct rlimit small = {static_cast<rlim_t>(bytes), RLIM_INFINITY};
    return ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

bool liftFileSizeLimit()
{
    const struct rlimit room = {RLIM_INFINITY, RLIM_INFINITY};
    return ::setrlimit(RLIMIT_FSIZE, &room) == 0;
}

long fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace testsupport
