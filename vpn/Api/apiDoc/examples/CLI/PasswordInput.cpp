#include "Api/apiDoc/examples/CLI/PasswordInput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "Api/apiDoc/examples/CLI/RunSupervisor.h"

namespace {

// Longer than any gateway takes; the storage is reserved once, so the
// password never moves and leaves no copy behind.
const size_t kMaxPasswordLength = 1023;

// Byte by byte from the descriptor: no stdio buffer keeps a copy, and
// nothing past the line is taken from a stream a script may still use.
bool readLine(SecureString<std::string>& password)
{
    std::string& text = password;
    SecureString<std::string>::Reset(text);
    text.reserve(kMaxPasswordLength + 1);
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (any) {
                return true;  // a last line without its line end still counts
            }
            break;
        }
        any = true;
        if (c == '\n') {
            return true;
        }
        if (c == '\0' || text.size() == kMaxPasswordLength) {
            break;
        }
        text.push_back(c);
    }
    SecureString<std::string>::Reset(text);
    return false;
}

}  // namespace

bool readPassword(SecureString<std::string>& password, RunSupervisor& supervisor)
{
    termios saved{};
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved) != 0) {
        return readLine(password);
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    supervisor.holdTerminal(saved);
    // The echo is off before the prompt shows: nothing typed after it is
    // ever shown (or, typed ahead of it, flushed away unseen).
    const bool echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    fputs("Password: ", stdout);
    fflush(stdout);
    const bool ok = echoOff && readLine(password);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    supervisor.releaseTerminal();
    // The line end typed was not echoed.
    fputs("\n", stdout);
    return ok;
}
