#include "Api/apiDoc/examples/CLI/PasswordInput.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Api/apiDoc/examples/CLI/RunSupervisor.h"
#include "Common/Base/CScopedFd.h"
#include "TestSeams.h"

namespace {

// Longer than any gateway takes; the storage is reserved once, so the
// password never moves and leaves no copy behind.
const size_t kMaxPasswordLength = 1023;

// Byte by byte from the descriptor: no stdio buffer keeps a copy, and
// nothing past the line is taken from a stream a script may still use. Each
// byte is waited for beside the stop descriptor.
PasswordRead readLine(SecureString<std::string>& password, int stopFd)
{
    std::string& text = password;
    SecureString<std::string>::Reset(text);
    text.reserve(kMaxPasswordLength + 1);
    bool any = false;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            SecureString<std::string>::Reset(text);
            return PasswordRead::Stopped;
        }
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (any) {
                return PasswordRead::Read;  // a last line without its line end still counts
            }
            break;
        }
        any = true;
        if (c == '\n') {
            return PasswordRead::Read;
        }
        if (c == '\0' || text.size() == kMaxPasswordLength) {
            break;
        }
        text.push_back(c);
    }
    SecureString<std::string>::Reset(text);
    return PasswordRead::Failed;
}

void writeAll(int fd, const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// The settings to put back, for a signal that ends the process while the
// echo is off. Written before any handler that reads them is installed.
termios g_savedTerminal{};
volatile sig_atomic_t g_restoreTerminal = 0;

extern "C" void restoreTerminalAndEnd(int signal)
{
    if (g_restoreTerminal != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    }
    // The handler was reset to the default on entry and the signal is not
    // blocked in it: raised again, it ends the process as it would have.
    raise(signal);
}

// While alive, every signal whose default action ends the process first puts
// the terminal's settings back. The stop signals (SIGINT, SIGTERM, SIGHUP)
// are the supervisor's (it reads them blocked, and holds the same settings);
// SIGKILL cannot be caught.
class EchoRestoringSignals {
public:
    explicit EchoRestoringSignals(const termios& saved)
    {
        g_savedTerminal = saved;
        g_restoreTerminal = 1;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndEnd;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        static const int kEnding[] = {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1,
                                      SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                      SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
        for (int signal : kEnding) {
            install(signal, action);
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            install(signal, action);
        }
    }
    ~EchoRestoringSignals()
    {
        g_restoreTerminal = 0;
        for (const auto& previous : m_previous) {
            sigaction(previous.first, &previous.second, nullptr);
        }
    }
    EchoRestoringSignals(const EchoRestoringSignals&) = delete;
    EchoRestoringSignals& operator=(const EchoRestoringSignals&) = delete;

private:
    void install(int signal, const struct sigaction& action)
    {
        struct sigaction previous {};
        // A signal the process ignores ends nothing: it stays ignored.
        if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            return;
        }
        if (sigaction(signal, &action, nullptr) == 0) {
            m_previous.emplace_back(signal, previous);
        }
    }

    std::vector<std::pair<int, struct sigaction>> m_previous;
};

}  // namespace

PasswordRead readPassword(SecureString<std::string>& password, RunSupervisor& supervisor)
{
    termios saved{};
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved) != 0) {
        TestSeams::PausePoint("cli-password-prompt");
        return readLine(password, supervisor.stopFd());
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The prompt goes where the user sees it, not into the output a caller
    // may have redirected: the terminal, else standard error.
    CScopedFd tty(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
    const int promptFd = tty.get() >= 0 ? tty.get() : STDERR_FILENO;
    supervisor.holdTerminal(saved);
    PasswordRead read = PasswordRead::Failed;
    {
        const EchoRestoringSignals restoring(saved);
        // The echo is off before the prompt shows: nothing typed after it is
        // ever shown (or, typed ahead of it, flushed away unseen).
        const bool echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        writeAll(promptFd, "Password: ");
        TestSeams::PausePoint("cli-password-prompt");
        if (echoOff) {
            read = readLine(password, supervisor.stopFd());
        }
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    supervisor.releaseTerminal();
    // The line end typed was not echoed.
    writeAll(promptFd, "\n");
    return read;
}
