#pragma once
// A benchmark never touches the files of the user who runs it. The library
// takes the home from the user database, so a benchmark that places files
// in a store first mounts an empty file system over that home, in a mount
// namespace of its own: whatever the run writes there (stores, an NSS
// database) is gone when the process ends, and nothing outside the process
// sees it. Only root can do that; without it the benchmark refuses to run.
//
//   int main(int argc, char** argv)
//   {
//       const std::string home = privatehome::Enter();  // before any thread starts
//       ...
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace privatehome {

// The home of the running user, now private to this process (and the
// children it starts). Ends the program with status 2 when that cannot be
// done.
inline std::string Enter()
{
    const struct passwd* pEntry = ::getpwuid(::geteuid());
    if (pEntry == nullptr || pEntry->pw_dir == nullptr || pEntry->pw_dir[0] != '/') {
        std::fprintf(stderr, "the running user has no home directory in the user database\n");
        std::exit(2);
    }
    const std::string home = pEntry->pw_dir;
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "run as root: the benchmark mounts a private home over %s in its own mount namespace, "
                     "so that it never writes the user's files\n",
                     home.c_str());
        std::exit(2);
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("bench-home", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) {
        std::fprintf(stderr, "no private home over %s: %s\n", home.c_str(), std::strerror(errno));
        std::exit(2);
    }
    return home;
}

}  // namespace privatehome
