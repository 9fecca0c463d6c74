// The posture library object: without a library every entry point answers
// as a failed step instead of calling through a null pointer, and a free is
// never claimed; a file refused before its signature is checked is one that
// cannot be loaded, never a failed signature. The loaded cases run through
// the manager in ConnectMgrPostureTest.
#include "Api/PostureLibrary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "Api/PostureConstants.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/PausePoint.h"
#include "support/TempDir.h"
#include "support/TimeoutScale.h"
#include "support/UserAccount.h"

namespace {

const char kNotLoadable[] = "Unable to load the RLM library.";
const char kSignatureFailed[] = "RLM library signature verification failed.";

TEST(PostureLibraryTest, WithoutALibraryNoEntryPointIsCalled)
{
    PostureLibrary& library = PostureLibrary::instance();
    ASSERT_TRUE(library.unload("the test"));
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(0, library.boundEntryPoints());

    std::string text = "value";
    EXPECT_EQ(-1, library.init());
    EXPECT_EQ(-1, library.setArg(37, &text[0]));
    EXPECT_EQ(-1, library.prelogin());
    EXPECT_EQ(-1, library.run());
    bool claimed = false;
    EXPECT_FALSE(library.freeIf([&] {
        claimed = true;
        return true;
    }));
    EXPECT_FALSE(claimed);
}

// Loads path with the pause seam at dir; while the load is held after its
// check by name, swap() puts something else in the file's place. A load
// still held in its open after the patience is let go (a writer opens the
// FIFO) and reported.
std::string loadWithSwap(const std::string& path, const std::string& dir, const std::function<void()>& swap,
                         bool& rHeldInOpen)
{
    setenv("QUILLON_TEST_PAUSE_DIR", dir.c_str(), 1);
    TestSeams::Reload();
    testsupport::PausePoint checked(dir, "posture-library-checked");
    std::string text;
    std::future<bool> loaded =
        std::async(std::launch::async, [&] { return PostureLibrary::instance().load(path, text); });
    EXPECT_TRUE(checked.waitReached());
    swap();
    checked.release();
    rHeldInOpen = loaded.wait_for(testsupport::Patience(10000)) != std::future_status::ready;
    if (rHeldInOpen) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        loaded.wait();
        ::close(writer);
    }
    EXPECT_FALSE(loaded.get());
    unsetenv("QUILLON_TEST_PAUSE_DIR");
    TestSeams::Reload();
    return text;
}

// The same load in a child whose files may not grow past a few bytes: the
// sealed copy cannot be written. The child's text comes back through a pipe,
// which the limit does not bound.
std::string loadWithoutRoomForTheCopy(const std::string& path, const testsupport::CapturedLog& log)
{
    int fds[2] = {-1, -1};
    EXPECT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &small);
        std::string text;
        PostureLibrary::instance().load(path, text);
        if (log.has("Copying " + path + " failed")) {
            text += " (the copy failed)";
        }
        ::_exit(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text;
}

// What the user is told when a file is refused: "unable to load" for every
// refusal made before the signature is checked (the log says which), the
// signature text only once a signature was checked, and nothing for a file
// that is not there (the launcher keeps its own text).
TEST(PostureLibraryTest, ARefusalBeforeTheSignatureCheckIsNoSignatureFailure)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a directory of another owner needs root";
    }
    ASSERT_TRUE(PostureLibrary::instance().unload("the test"));
    TempDir dir;
    const std::string bytes = "\x7f" "ELF not signed, not a library";
    struct Row {
        const char* what;
        std::function<std::string(const testsupport::CapturedLog&)> load;
        const char* text;
        const char* logged;
    };
    const Row rows[] = {
        {"a relative path",
         [&](const testsupport::CapturedLog&) {
             std::string text;
             PostureLibrary::instance().load("cache/librlm.so", text);
             return text;
         },
         kNotLoadable, "is not absolute"},
        {"missing",
         [&](const testsupport::CapturedLog&) {
             std::string text;
             PostureLibrary::instance().load(dir.file("absent/librlm.so"), text);
             return text;
         },
         "", ""},
        {"in a directory of another user's",
         [&](const testsupport::CapturedLog&) {
             const std::string path = dir.write("foreign/librlm.so", bytes);
             EXPECT_EQ(0, ::chown(dir.file("foreign").c_str(), 65534, 65534));
             std::string text;
             PostureLibrary::instance().load(path, text);
             return text;
         },
         kNotLoadable, "is not in a directory of the user's"},
        {"a FIFO in the file's place once it was checked",
         [&](const testsupport::CapturedLog&) {
             const std::string path = dir.write("fifo/librlm.so", bytes);
             bool held = false;
             const std::string text = loadWithSwap(path, dir.path(), [&] {
                 EXPECT_EQ(0, ::unlink(path.c_str()));
                 EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600));
             }, held);
             EXPECT_FALSE(held) << "the open waited for a writer";
             return text;
         },
         kNotLoadable, "is not a regular file"},
        {"a directory in the file's place once it was checked",
         [&](const testsupport::CapturedLog&) {
             const std::string path = dir.write("swapped/librlm.so", bytes);
             bool held = false;
             const std::string text = loadWithSwap(path, dir.path(), [&] {
                 EXPECT_EQ(0, ::unlink(path.c_str()));
                 EXPECT_EQ(0, ::mkdir(path.c_str(), 0700));
             }, held);
             EXPECT_FALSE(held);
             return text;
         },
         kNotLoadable, "is not a regular file"},
        {"larger than a library can be",
         [&](const testsupport::CapturedLog&) {
             const std::string path = dir.write("large/librlm.so", bytes);
             EXPECT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(posture::kMaxModuleBytes + 1)));
             std::string text;
             PostureLibrary::instance().load(path, text);
             return text;
         },
         kNotLoadable, "is too large for a posture library"},
        {"a copy that cannot be written",
         [&](const testsupport::CapturedLog& log) {
             return loadWithoutRoomForTheCopy(dir.write("full/librlm.so", bytes), log);
         },
         "Unable to load the RLM library. (the copy failed)", ""},
        {"a regular file of the user's that is not signed",
         [&](const testsupport::CapturedLog&) {
             std::string text;
             PostureLibrary::instance().load(dir.write("unsigned/librlm.so", bytes), text);
             return text;
         },
         kSignatureFailed, "RLM module signature verification failed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::CapturedLog log;
        EXPECT_EQ(row.text, row.load(log));
        if (*row.logged != '\0') {
            EXPECT_TRUE(log.has(row.logged)) << testing::PrintToString(log.texts());
        }
        EXPECT_FALSE(PostureLibrary::instance().isLoaded());
        EXPECT_EQ(0, PostureLibrary::instance().boundEntryPoints());
    }
}

// A set-uid run (real user nobody, effective user root) loads from the real
// user's cache: a directory of the user's is the cache, and one of root's
// that the user may read is not, whatever the process's own ids say.
TEST(PostureLibraryTest, TheCacheOfASetUidRunIsTheRealUsers)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act for another user";
    }
    ASSERT_TRUE(PostureLibrary::instance().unload("the test"));
    const testsupport::Account user = testsupport::account("nobody");
    ASSERT_NE(0u, user.uid);
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    const std::string bytes = "\x7f" "ELF not signed, not a library";
    const std::string users = dir.write("users/librlm.so", bytes);
    ASSERT_EQ(0, ::chown(dir.file("users").c_str(), user.uid, user.gid));
    ASSERT_EQ(0, ::chown(users.c_str(), user.uid, user.gid));
    const std::string roots = dir.write("roots/librlm.so", bytes);
    ASSERT_EQ(0, ::chmod(dir.file("roots").c_str(), 0755));
    ASSERT_EQ(0, ::chmod(roots.c_str(), 0644));
    const int exitStatus = testsupport::runInChild([&] {
        ASSERT_EQ(0, ::setresuid(user.uid, 0, 0));
        {
            SCOPED_TRACE("the user's own cache");
            testsupport::CapturedLog log;
            std::string text;
            EXPECT_FALSE(PostureLibrary::instance().load(users, text));
            EXPECT_EQ(kSignatureFailed, text);
            EXPECT_FALSE(log.has("is not in a directory of the user's")) << testing::PrintToString(log.texts());
        }
        {
            SCOPED_TRACE("a directory of root's the user may read");
            testsupport::CapturedLog log;
            std::string text;
            EXPECT_FALSE(PostureLibrary::instance().load(roots, text));
            EXPECT_EQ(kNotLoadable, text);
            EXPECT_TRUE(log.has(roots + " is not in a directory of the user's")) << testing::PrintToString(log.texts());
        }
        EXPECT_EQ(0, ::setresuid(0, 0, 0));
    }, testsupport::ChildExit::Immediate);
    EXPECT_EQ(0, exitStatus) << "the run failed or crashed";
}

}  // namespace
