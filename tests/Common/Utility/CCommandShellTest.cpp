// Shell command lines: their output byte for byte, split into lines, and
// commands that fail.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <list>
#include <sstream>
#include <string>

#include "Common/Utility/CCommandShell.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace {

class CommandShellTest : public ::testing::Test {
protected:
    testsupport::CapturedLog logs;
};

TEST(CommandShellLines, SplitsAtLineFeeds)
{
    struct Case {
        std::string text;
        std::list<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one\n", {"one"}},
        {"a\r\nb\n\nc", {"a", "b", "", "c"}},
        {"last without line feed", {"last without line feed"}},
        {"cut\rafter carriage return\n", {"cut"}},
        {"\n\n", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::list<std::string> lines{"kept"};
        CCommandShell::ExtractLines(c.text, lines);
        std::list<std::string> expected = c.lines;
        expected.push_front("kept");
        EXPECT_EQ(expected, lines);
    }
}

TEST_F(CommandShellTest, HandsBackTheWholeOutput)
{
    // Exactly one full read chunk, several chunks, and bytes that are not text.
    struct Case {
        const char* command;
        std::string output;
    } cases[] = {
        {"head -c 1024 /dev/zero | tr '\\0' x", std::string(1024, 'x')},
        {"head -c 3000 /dev/zero | tr '\\0' y", std::string(3000, 'y')},
        {"printf 'a\\0b\\377'", std::string("a\0b\xff", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CCommandShell shell(c.command);
        std::string result;
        EXPECT_EQ(0, shell.Execute(result));
        EXPECT_EQ(c.output, result);
    }

    TempDir dir;
    const std::string path = dir.file("out.txt");
    {
        std::ofstream file(path, std::ios::binary);
        EXPECT_EQ(0, CCommandShell("printf 'ip\\nroute'").Execute(file));
    }
    EXPECT_EQ("ip\nroute", TempDir::read(path));
    EXPECT_EQ(0u, logs.count());
}

TEST_F(CommandShellTest, FailingCommandKeepsItsOutputAndFails)
{
    std::list<std::string> lines;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, CCommandShell("printf 'out\\nlast'; exit 3").Execute(lines));
    EXPECT_EQ((std::list<std::string>{"out", "last"}), lines);
    EXPECT_TRUE(logs.has("exited with status 3"));

    std::string result;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, CCommandShell("echo partial; kill -9 $$").Execute(result));
    EXPECT_EQ("partial\n", result);

    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, CCommandShell("/nonexistent/program").Execute(result));
}

TEST_F(CommandShellTest, MissingCommandRunsNothing)
{
    std::string result;
    std::ofstream file;
    std::list<std::string> lines;
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, CCommandShell().Execute(result));
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, CCommandShell("").Execute(file));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CCommandShell().Execute(nullptr, lines));
    EXPECT_EQ(0u, logs.count());
}

TEST_F(CommandShellTest, LogsWhatTheCommandPrinted)
{
    EXPECT_EQ(0, CCommandShell("printf 'a\\nb'").ExecuteAndLogResults());
    EXPECT_TRUE(logs.has("Command 'printf 'a\\nb'' took "));
    EXPECT_TRUE(logs.has(" ms. Output: a\nb\n"));

    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, CCommandShell("exit 1").ExecuteAndLogResults());
    EXPECT_TRUE(logs.has("CCommandShell::Execute"));
}

// The front end ignores SIGPIPE and threads block signals of their own; a
// command must start clean of both, or a writer into a closed pipe never ends.
TEST_F(CommandShellTest, CommandsStartWithDefaultSignalsAndNoneBlocked)
{
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &before));
    ASSERT_EQ(0, sigaction(SIGHUP, &ignore, nullptr));
    sigset_t blocked;
    sigset_t mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, &mask));

    std::string died;
    std::string masks;
    const long diedStatus =
        CCommandShell("exec 3>&1; { yes; echo \"writer ended $?\" >&3; } | head -n 1 >/dev/null").Execute(died);
    const long masksStatus = CCommandShell("grep -E '^Sig(Blk|Ign):' /proc/self/status").Execute(masks);

    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(SIGHUP, &defaults, nullptr);
    sigaction(SIGPIPE, &before, nullptr);

    // 141: the writer was ended by SIGPIPE (128 + 13), not left to see EPIPE.
    EXPECT_EQ(0, diedStatus);
    EXPECT_EQ("writer ended 141\n", died);
    // The C library keeps its two internal signals (32 and 33) out of any
    // set a program can name; the standard ones must all be clear.
    EXPECT_EQ(0, masksStatus);
    unsigned long long childBlocked = ~0ull;
    unsigned long long childIgnored = ~0ull;
    ASSERT_EQ(2, sscanf(masks.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &childBlocked, &childIgnored)) << masks;
    EXPECT_EQ(0u, childBlocked & 0x7FFFFFFFull) << masks;
    EXPECT_EQ(0u, childIgnored & 0x7FFFFFFFull) << masks;
}

}  // namespace
