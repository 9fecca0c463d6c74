#include "Common/Utility/CCommandShell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/wait.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/SysUtils.h"
#include "errors/GLOBALErrors.h"

namespace {

const size_t kChunkSize = 1024;

}  // namespace

long CCommandShell::Execute(const TCHAR* command, std::ostream& out)
{
    if (command == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // "e": the pipe is not inherited by programs other threads start meanwhile.
    FILE* pipe = popen(command, "re");
    if (pipe == nullptr) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "popen", static_cast<unsigned>(err), "%s", strerror(err));
        return GLOBAL_ERROR_UNEXPECTED;
    }

    long status = 0;
    char chunk[kChunkSize];
    size_t got = 0;
    do {
        got = fread(chunk, 1, sizeof chunk, pipe);
        out.write(chunk, static_cast<std::streamsize>(got));
    } while (got == sizeof chunk);
    if (ferror(pipe) != 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "fread", static_cast<unsigned>(err), "%s", strerror(err));
        status = GLOBAL_ERROR_UNEXPECTED;
    }

    const int waitStatus = pclose(pipe);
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
    ExtractLines(out.str(), lines);
    return status;
}

void CCommandShell::ExtractLines(const std::string& text, std::list<std::string>& lines)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        const size_t cr = line.find('\r');
        if (cr != std::string::npos) {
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
