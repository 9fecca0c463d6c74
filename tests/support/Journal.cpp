/*
 * Journal records are read back by running journalctl as a child process and parsing its JSON
 * output, one object per line. A test first calls EnsureJournald(), logs text holding a
 * UniqueMarker(), then passes that marker to ReadOwnRecords(), which repeats the query until
 * enough records match or time runs out. No state is kept between calls except the marker counter.
 */
#include "support/Journal.h"

#include <atomic>
#include "JsonPropertyTree.h"
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

const char kJournalSocket[] = "/run/systemd/journal/socket";
const char kJournald[] = "/lib/systemd/systemd-journald";
const char kJournalctl[] = "journalctl";

bool journaldListens()
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and the copy stops one byte short, so the path stays NUL-terminated.
    std::strncpy(addr.sun_path, kJournalSocket, sizeof addr.sun_path - 1);
    // Connecting a datagram socket sends nothing, yet fails when no process has the path bound,
    // which makes it a probe without side effects on the journal.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Starts journald in its own session so that it outlives the test and is not
// the test's child to reap.
void startJournald()
{
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        // The second fork orphans the daemon: the middle process exits at once and is reaped by
        // the waitpid() below, so the test never waits for journald itself.
        if (fork() == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            char* const argv[] = {const_cast<char*>(kJournald), nullptr};
            execv(kJournald, argv);
            // Reached only when execv() fails. _exit() skips the exit handlers and stdio buffers
            // copied from the test process.
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
}

// Runs journalctl with an argument vector and returns what it printed.
std::string runJournalctl(const std::vector<std::string>& args)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::string();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 does not inherit close-on-exec, so it survives into journalctl
    // while both original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kJournalctl));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, kJournalctl, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or the read loop would never see end of file.
    close(pipeFds[1]);

    std::string output;
    if (rc == 0) {
        char buffer[65536];
        for (;;) {
            // The pipe is drained before waiting for the child; waiting first could hang once the
            // output filled the pipe.
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(pipeFds[0]);
    return output;
}

std::vector<JournalRecord> parseJsonLines(const std::string& output, const std::string& needle)
{
    std::vector<JournalRecord> records;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // This cheap filter runs on the raw JSON, so the needle must be text that JSON does not
        // escape: a quote inside it would appear as \" in the line and never match.
        if (line.empty() || line.find(needle) == std::string::npos) {
            continue;
        }
        try {
            std::istringstream stream(line);
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(stream, tree);
            JournalRecord record;
            for (const auto& field : tree) {
                // Fields that are not valid text come as arrays of bytes; the
                // tests only look at text fields.
                if (field.second.empty()) {
                    record[field.first] = field.second.data();
                }
            }
            // The needle may have matched in another field, such as a command line, so MESSAGE is
            // checked by itself.
            const auto message = record.find("MESSAGE");
            if (message != record.end() && message->second.find(needle) != std::string::npos) {
                records.push_back(record);
            }
        } catch (const boost::property_tree::ptree_error&) {
            // A line journalctl did not finish writing; the next poll sees it whole.
        }
    }
    return records;
}

}  // namespace

bool EnsureJournald()
{
    if (journaldListens()) {
        return true;
    }
    startJournald();
    // Up to 100 tries with 50 ms between them give the daemon about five seconds to bind its
    // socket.
    for (int i = 0; i < 100; ++i) {
        if (journaldListens()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string UniqueMarker(const std::string& prefix)
{
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::ostringstream text;
    // The process id separates concurrent test programs, the clock separates runs that reuse an
    // id, and the counter separates calls within one clock tick.
    text << prefix << "-" << getpid() << "-" << now << "-" << counter++;
    return text.str();
}

std::vector<JournalRecord> ReadOwnRecords(const std::string& needle, size_t minCount,
                                          std::chrono::milliseconds timeout)
{
    const std::vector<std::string> args = {"--no-pager", "-o", "json", "_PID=" + std::to_string(getpid())};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<JournalRecord> records;
    for (;;) {
        // Each round queries everything again and replaces the list, so no record is counted
        // twice. The deadline is tested afterwards, which means even a zero timeout gets one
        // query.
        records = parseJsonLines(runJournalctl(args), needle);
        if (records.size() >= minCount || std::chrono::steady_clock::now() >= deadline) {
            return records;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace testsupport
