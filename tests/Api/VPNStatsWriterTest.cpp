#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "Api/VPNStatsWriter.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "ProductVersion.h"
#include "StatsReportTexts.h"
#include "TestSeams.h"
#include "errors/VPNSTATSWRITERErrors.h"
#include "support/CaptureLogger.h"
#include "support/TempDir.h"

namespace {

// Comes between the statistics report and the output of "ip". The name and version are the NAME
// and VERSION values that SetUp writes, and PRETTY_NAME must not show up. The heading is the last
// line, so a run without "ip" ends right here.
const char kOsPart[] =
    "\n"
    "OS Version\n"
    "    Linux Testix Linux 7 (Golden)\n"
    "Interfaces\n";

// Names come in readdir order, which is unspecified, so compare against at most one name or sort
// first. A directory that can't be opened gives the same empty list as an empty one. Comparing
// with a single name also shows that no temporary file was left beside the export.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// Reads to the end of the stream. On a pipe that end comes only when every write end is closed, so
// callers close theirs first or this blocks. A read error other than EINTR also ends the loop and
// shows up as shorter text.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// A distribution file through the "/etc" seam, and on PATH a stand-in "ip"
// that tells which subcommand it ran.
class VPNStatsWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root.write("etc/os-release", "PRETTY_NAME=\"ignored\"\nNAME=\"Testix Linux\"\nVERSION=\"7 (Golden)\"\n");
        setenv("QUILLON_TEST_ETC_ROOT", m_root.file("etc").c_str(), 1);
        TestSeams::Reload();
        // The second line ends in CR LF while the expected texts have a bare LF, so the export has
        // to drop the carriage return.
        const std::string ip = m_root.write("bin/ip", "#!/bin/sh\necho \"ip $1 output\"\nprintf 'second line\\r\\n'\n");
        chmod(ip.c_str(), 0755);
        mkdir(m_root.file("empty").c_str(), 0700);
        mkdir(m_root.file("out").c_str(), 0700);
        const char* path = std::getenv("PATH");
        // Copied into a string, because the setenv below may invalidate the pointer that getenv
        // returned.
        m_savedPath = path != nullptr ? path : "";
        // PATH is replaced, not extended, so the system's own "ip" can't be found. The script
        // still runs: its shell is named by an absolute path and echo and printf are built in.
        setenv("PATH", m_root.file("bin").c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", m_savedPath.c_str(), 1);
        unsetenv("QUILLON_TEST_ETC_ROOT");
        TestSeams::Reload();
    }

    std::string out(const std::string& name) const { return m_root.file("out/" + name); }

    TempDir m_root;
    std::string m_savedPath;
};

}  // namespace

TEST_F(VPNStatsWriterTest, ExportReplacesTheFileWithReportOsAndInterfaces)
{
    const std::string path = out("stats.txt");
    // With 8000 bytes already there, writing over the start of the file without cutting it would
    // leave a tail of x's and fail the comparison.
    m_root.write("out/stats.txt", std::string(8000, 'x'));  // a longer earlier export
    VPNStats stats;
    VPNStatsWriter writer(stats);
    EXPECT_EQ(writer.getUserFriendlyOSVersion(), "Linux Testix Linux 7 (Golden)");
    ASSERT_EQ(writer.ExportStats(path), 0);
    EXPECT_EQ(TempDir::read(path), statstexts::emptyReport() + kOsPart +
                                       "ip addr output\n"
                                       "second line\n"
                                       "ip route output\n"
                                       "second line\n");
    EXPECT_EQ(entries(m_root.file("out")), std::vector<std::string>{"stats.txt"});
}

// The application names where the export goes: whatever stands there is
// written, never replaced by a file of ours. Only a regular file is
// replaced whole, through a new file and a rename, keeping its mode.
TEST_F(VPNStatsWriterTest, TheExportGoesToThePathAsItStands)
{
    VPNStats stats;
    VPNStatsWriter writer(stats);
    const std::string expected = statstexts::emptyReport() + kOsPart +
                                 "ip addr output\nsecond line\nip route output\nsecond line\n";
    struct stat st {};

    // A link to a file elsewhere: the file gets the export, the link stays.
    const std::string target = m_root.write("elsewhere/stats.txt", "old\n");
    const std::string link = out("link.txt");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, writer.ExportStats(link));
    EXPECT_EQ(expected, TempDir::read(target));
    // lstat describes the link itself; stat would follow it and report the target's type.
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A link to the caller's own output, as /dev/stdout is, while that
    // output is a pipe (out=$(...)).
    const std::string toStdout = out("stdout");
    ASSERT_EQ(0, symlink("/proc/self/fd/1", toStdout.c_str()));
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    // Anything still buffered has to reach the real output now, or it would be flushed into the
    // pipe and mixed with the export.
    fflush(stdout);
    ASSERT_EQ(1, dup2(pipeFds[1], 1));
    // Nobody reads the pipe until the export returns, so the text must fit the pipe's buffer,
    // which it does by a wide margin.
    const long toOutput = writer.ExportStats(toStdout);
    // Descriptor 1 is put back before the first EXPECT, so that a failure message doesn't go into
    // the pipe. This also drops one of the two write ends; closing pipeFds[1] drops the other, and
    // readAll can then see the end.
    dup2(saved, 1);
    close(saved);
    close(pipeFds[1]);
    EXPECT_EQ(0, toOutput);
    EXPECT_EQ(expected, readAll(pipeFds[0]));
    close(pipeFds[0]);
    ASSERT_EQ(0, lstat(toStdout.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A named pipe with its reader.
    const std::string fifo = out("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Without O_NONBLOCK this open would wait for a writer that only the same thread could
    // provide. With the reader in place, the writer's own open needn't wait either.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, writer.ExportStats(fifo));
    fcntl(reader, F_SETFL, 0);
    EXPECT_EQ(expected, readAll(reader));
    close(reader);
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A regular file: a new one takes its place, with its mode.
    const std::string file = m_root.write("out/stats.txt", "old\n");
    ASSERT_EQ(0, chmod(file.c_str(), 0640));
    struct stat before {};
    ASSERT_EQ(0, stat(file.c_str(), &before));
    ASSERT_EQ(0, writer.ExportStats(file));
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The old and the new file exist side by side until the rename, so a different inode number
    // shows that the file was replaced and not rewritten in place.
    EXPECT_NE(before.st_ino, st.st_ino);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(expected, TempDir::read(file));
}

namespace {

// Root checks files as the unprivileged user for the scope's life (on this
// thread only), as every other user is checked; others are checked as
// themselves anyway.
class CheckedAsAnyUser {
public:
    // setfsuid returns the id that was in force before the call, normally 0 for root, and the
    // destructor sets that again. For any other user -1 is stored and the destructor does nothing.
    // Leaving id 0 also takes away root's power to override file modes, which the refusal test
    // depends on.
    CheckedAsAnyUser() : m_previous(geteuid() == 0 ? syscall(SYS_setfsuid, 65534) : -1) {}
    ~CheckedAsAnyUser()
    {
        if (m_previous >= 0) {
            syscall(SYS_setfsuid, static_cast<uid_t>(m_previous));
        }
    }
    // A copy's destructor would switch the id back while the first object's scope is still
    // running.
    CheckedAsAnyUser(const CheckedAsAnyUser&) = delete;
    CheckedAsAnyUser& operator=(const CheckedAsAnyUser&) = delete;

private:
    const long m_previous;
};

}  // namespace

// The export writes the path as any program writing there would: a file the
// caller may not write is refused with the open's own error and stays as it
// was, even in a directory where a new file could take its place; a link
// that leads nowhere yet gets its target made.
TEST_F(VPNStatsWriterTest, TheExportFailsAndSucceedsAsAnyWriterWould)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    VPNStats stats;
    VPNStatsWriter writer(stats);
    const std::string expected = statstexts::emptyReport() + kOsPart +
                                 "ip addr output\nsecond line\nip route output\nsecond line\n";

    const std::string target = out("made.txt");
    const std::string link = out("link.txt");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, writer.ExportStats(link));
    EXPECT_EQ(expected, TempDir::read(target));
    struct stat st {};
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // The unprivileged user needs search permission here to reach the shared directory. Otherwise
    // the export would fail with the same EACCES because of the path, and the test would prove
    // nothing about the file's mode.
    ASSERT_EQ(0, chmod(m_root.path().c_str(), 0711));
    const std::string shared = m_root.file("shared");
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    // The umask trims the mode given to mkdir, 0777 to 0755 under a umask of 022, so it is set
    // again to let anyone create files here.
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    const std::string file = m_root.write("shared/stats.txt", "old export\n");
    ASSERT_EQ(0, chmod(file.c_str(), 0444));
    long refused = 0;
    {
        // Only the export runs under the changed id; the checks below read the file as the test's
        // own user.
        CheckedAsAnyUser asAnyUser;
        refused = writer.ExportStats(file);
    }
    EXPECT_EQ(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE, refused);
    EXPECT_EQ("old export\n", TempDir::read(file));
    EXPECT_EQ(entries(shared), std::vector<std::string>{"stats.txt"});
    EXPECT_TRUE(store->has("Invoked Function: std::ofstream::open")) << testing::PrintToString(store->texts());
    EXPECT_TRUE(store->has(file + " " + std::to_string(EACCES) + ": " + strerror(EACCES)));
}

TEST_F(VPNStatsWriterTest, MissingIpCommandStillExports)
{
    // With an empty directory on PATH neither subcommand can run. The export still succeeds and
    // simply has nothing after the Interfaces heading.
    setenv("PATH", m_root.file("empty").c_str(), 1);
    VPNStats stats;
    ASSERT_EQ(VPNStatsWriter(stats).ExportStatisticsToFile(out("stats.txt")), 0);
    EXPECT_EQ(TempDir::read(out("stats.txt")), statstexts::emptyReport() + kOsPart);
}

TEST_F(VPNStatsWriterTest, FailuresReportAStatusAndKeepTheOldFile)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    VPNStats stats;
    VPNStatsWriter writer(stats);

    EXPECT_EQ(writer.ExportStats(m_root.file("no/such/dir/stats.txt")), VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE);
    EXPECT_FALSE(store->records().empty());
    EXPECT_EQ(entries(m_root.file("out")), std::vector<std::string>{});

    // A write that the file-size limit cuts short.
    const std::string path = m_root.write("out/stats.txt", "previous export\n");
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered, since an unprivileged process may raise it again up to the
    // hard one.
    small.rlim_cur = 100;
    // By default SIGXFSZ kills the process. Ignored, it lets the oversized write fail with an
    // error the writer can report. It is ignored before the limit drops and restored after the
    // limit is back, and nothing is asserted while the limit holds.
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const long result = writer.ExportStats(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(result, VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE);
    EXPECT_EQ(TempDir::read(path), "previous export\n");
    EXPECT_EQ(entries(m_root.file("out")), std::vector<std::string>{"stats.txt"});
}

TEST_F(VPNStatsWriterTest, EmptyPathLogsTheStatisticsOnlyWhenCountersArrived)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));

    VPNStats stats;
    // Neither an empty set of counters nor bytes sent alone leads to a log record, though both
    // calls return 0. The record appears once bytes received and the connected time are there too.
    EXPECT_EQ(VPNStatsWriter(stats).ExportStats(""), 0);
    stats.setStatValue(VPNStats::BytesSent, "10");
    EXPECT_EQ(VPNStatsWriter(stats).ExportStats(""), 0);
    EXPECT_TRUE(store->records().empty());

    stats.setStatValue(VPNStats::BytesReceived, "20");
    stats.setStatValue(VPNStats::TimeConnected, "00:01:02");
    VPNStatsWriter writer(stats);
    stats.setStatValue(VPNStats::BytesSent, "changed after the writer took its copy");
    EXPECT_EQ(writer.ExportStats(""), 0);

    std::vector<testsupport::CapturedRecord> records = store->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, Logging::MID_PXNAPI_I_GUI_STATS_CACHED);
    const std::string expected = std::string("Tavik Quillon statistics at Disconnect:\n\n Tavik Quillon Version ") +
                                 VPN_CLIENT_VERSION +
                                 "\n"
                                 "\n"
                                 "VPN Stats\n"
                                 "    Bytes Received:  20\n"
                                 "    Bytes Sent:  10\n"
                                 "    Time Connected:  00:01:02\n"
                                 "\n";
    EXPECT_NE(records[0].text.find(expected), std::string::npos) << records[0].text;
}

TEST(VPNStatsWriterLinesTest, ReplaceLineFeeds)
{
    // Each line feed becomes CR LF, and what follows the last one is not carried over: "a\nb"
    // gives "a\r\n", and "abc" gives an empty result.
    const std::pair<const char*, const char*> rows[] = {
        {"a\nb\n", "a\r\nb\r\n"}, {"a\nb", "a\r\n"}, {"abc", ""}, {"", ""}, {"\n\n", "\r\n\r\n"},
    };
    VPNStats stats;
    VPNStatsWriter writer(stats);
    for (const auto& row : rows) {
        // Starting from old text shows that the result is overwritten, not appended to, even when
        // the input is empty.
        std::string result = "stale";
        writer.replaceLFWithCRLF(row.first, result);
        EXPECT_EQ(result, row.second) << row.first;
    }
}
