#pragma once
// Helpers of the tests that run a privileged operation for another user
// (root acting for "nobody"): the user's ids, directories made for a given
// owner, and the events an inotify watch on root's own files has seen.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user's ids, or root's (zeros) for a user the system does not know.
inline Account account(const char* name)
{
    const passwd* pw = getpwnam(name);
    return pw != nullptr ? Account{pw->pw_uid, pw->pw_gid} : Account{};
}

inline void makeDir(const std::string& path, const Account& owner, mode_t mode)
{
    ASSERT_EQ(0, mkdir(path.c_str(), mode)) << path << ": " << std::strerror(errno);
    ASSERT_EQ(0, chown(path.c_str(), owner.uid, owner.gid));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

// The events a non-blocking inotify descriptor holds now, as "mask name"
// lines (the watched object itself named unnamed).
inline std::vector<std::string> inotifyEvents(int fd, const char* unnamed = "(the file)")
{
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            events.push_back(std::to_string(e->mask) + " " + (e->len > 0 ? e->name : unnamed));
            p += sizeof(inotify_event) + e->len;
        }
    }
    return events;
}

// The same, one line each.
inline std::string inotifyText(int fd, const char* unnamed = "(the file)")
{
    std::string text;
    for (const std::string& event : inotifyEvents(fd, unnamed)) {
        text += event + "\n";
    }
    return text;
}

}  // namespace testsupport
