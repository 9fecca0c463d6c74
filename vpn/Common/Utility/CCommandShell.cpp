/*
 * Runs a shell command and delivers its standard output to a stream, a string or a list of lines.
 * The Execute overloads end in the one taking a command and a stream, which starts the child,
 * drains the pipe until it ends and then reaps the child. Overloads without a command argument run
 * m_Command. Output read before a failure is still delivered, so the returned status alone tells
 * whether the command succeeded.
 */
#include "Common/Utility/CCommandShell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/SysUtils.h"
#include "errors/GLOBALErrors.h"

namespace {

const size_t kChunkSize = 1024;

// The child's wait status; -1 with errno when it cannot be reaped.
int waitFor(pid_t pid)
{
    int waitStatus = 0;
    pid_t got = 0;
    do {
        // A signal handled by this thread can interrupt the wait while the child still runs, so
        // EINTR means wait again.
        got = waitpid(pid, &waitStatus, 0);
    } while (got == -1 && errno == EINTR);
    return got == -1 ? -1 : waitStatus;
}

// Starts "/bin/sh -c command" with its standard output on a pipe, as popen
// does, but with every signal at its default action and none blocked: the
// front end ignores SIGPIPE and threads block signals of their own, and a
// command must not inherit either (a writer into a closed pipe has to end,
// not spin on EPIPE). A shell cannot undo a disposition it was started with.
FILE* openPipe(const TCHAR* command, pid_t& pid)
{
    int fds[2];
    // Close-on-exec keeps both ends out of the started shell and of other programs this process
    // starts. A stray copy of the write end would delay end of file for the reader.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int err = posix_spawn_file_actions_init(&actions);
    if (err == 0) {
        err = posix_spawnattr_init(&attr);
        if (err != 0) {
            // The cleanup further down runs only when both objects were initialised, so the first
            // is released here if the second fails.
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    if (err == 0) {
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        // dup2 onto the same number clears close-on-exec too.
        err = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (err == 0) {
            err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        }
        if (err == 0) {
            err = posix_spawnattr_setsigdefault(&attr, &all);
        }
        if (err == 0) {
            err = posix_spawnattr_setsigmask(&attr, &none);
        }
        if (err == 0) {
            char shellName[] = "sh";
            char option[] = "-c";
            std::string line(command);
            char* argv[] = {shellName, option, &line[0], nullptr};
            err = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
        }
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    // The parent must drop its own write end, or fread would never see end of file after the child
    // exits.
    close(fds[1]);
    FILE* pipe = nullptr;
    if (err == 0) {
        pipe = fdopen(fds[0], "r");
        if (pipe == nullptr) {
            const int fdopenErr = errno;
            // Closing the read end before waiting matters: a child blocked on a full pipe is then
            // ended by SIGPIPE instead of blocking the wait forever. errno is saved around both
            // calls because they may change it.
            close(fds[0]);
            waitFor(pid);
            errno = fdopenErr;
        }
        return pipe;
    }
    close(fds[0]);
    // The posix_spawn functions return their error number rather than setting errno, which is
    // where Execute looks for it.
    errno = err;
    return nullptr;
}

}  // namespace

long CCommandShell::Execute(const TCHAR* command, std::ostream& out)
{
    if (command == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    pid_t pid = -1;
    FILE* pipe = openPipe(command, pid);
    if (pipe == nullptr) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "popen", static_cast<unsigned>(err), "%s", strerror(err));
        return GLOBAL_ERROR_UNEXPECTED;
    }

    long status = 0;
    char chunk[kChunkSize];
    size_t got = 0;
    // fread returns less than a full chunk only at end of file or on an error, so a short read
    // ends the loop. An output of exactly 2048 bytes takes three reads: 1024, 1024 and 0.
    do {
        got = fread(chunk, 1, sizeof chunk, pipe);
        out.write(chunk, static_cast<std::streamsize>(got));
    } while (got == sizeof chunk);
    if (ferror(pipe) != 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "fread", static_cast<unsigned>(err), "%s", strerror(err));
        status = GLOBAL_ERROR_UNEXPECTED;
    }
    // Closed before the wait, so that after a read error a child still writing cannot block on a
    // pipe nobody empties.
    fclose(pipe);

    const int waitStatus = waitFor(pid);
    if (waitStatus == -1) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "pclose", static_cast<unsigned>(err), "%s", strerror(err));
    } else if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0) {
        // A command that ran but failed has not done its work: its output is
        // kept, but the caller learns that it failed.
        CAPPLOG_DEBUG(DBG_Error, "Command '%s' exited with status %d", command, WEXITSTATUS(waitStatus));
        status = GLOBAL_ERROR_UNEXPECTED;
    } else if (WIFSIGNALED(waitStatus)) {
        CAPPLOG_DEBUG(DBG_Error, "Command '%s' was ended by signal %d", command, WTERMSIG(waitStatus));
        status = GLOBAL_ERROR_UNEXPECTED;
    }
    return status;
}

long CCommandShell::Execute(std::ofstream& file)
{
    if (m_Command.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    return Execute(m_Command.c_str(), file);
}

long CCommandShell::Execute(std::string& result)
{
    if (m_Command.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    std::ostringstream out;
    const long status = Execute(m_Command.c_str(), out);
    result = out.str();
    return status;
}

long CCommandShell::Execute(std::list<std::string>& lines)
{
    return Execute(m_Command.c_str(), lines);
}

long CCommandShell::Execute(const TCHAR* command, std::list<std::string>& lines)
{
    if (command == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::ostringstream out;
    const long status = Execute(command, out);
    // Runs even after a failure, and appends: entries already in the list stay in front.
    ExtractLines(out.str(), lines);
    return status;
}

void CCommandShell::ExtractLines(const std::string& text, std::list<std::string>& lines)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // For "a\r\nb" the first pass finds end = 2 and next = 3 and stores "a"; the second finds
        // no newline and stores "b". A final newline adds no empty line, but blank lines in
        // between are kept as empty entries.
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        const size_t cr = line.find('\r');
        if (cr != std::string::npos) {
            // Cuts from the first carriage return to the end of the line, not just the character
            // itself: "ab\rcd" becomes "ab".
            line.erase(cr);
        }
        lines.push_back(line);
        start = next;
    }
}

long CCommandShell::ExecuteAndLogResults()
{
    const uint32_t started = GetCurrentTimeMillis();
    std::list<std::string> lines;
    const long status = Execute(lines);
    CAPPLOG_RETURN_IF_FAILED("CCommandShell::Execute", status);
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
        joined += '\n';
    }
    CAPPLOG_DEBUG(DBG_Informational, "Command '%s' took %u ms. Output: %s", m_Command.c_str(),
                  GetCurrentTimeMillis() - started, joined.c_str());
    return 0;
}
