#include "Api/VPNStatsWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Base/AtomicFile.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Utility/CCommandShell.h"
#include "Common/Utility/OsVersion.h"
#include "Common/i18n/UITranslator.h"
#include "errors/VPNSTATSWRITERErrors.h"

namespace {

long streamFailure()
{
    int error = errno;
    CAPPLOG_RC(DBG_Error, "tstringstream::operator<<", VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE, "%d: %s", error,
               strerror(error));
    return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
}

long fileFailure(const char* callee, const std::string& path, int error)
{
    CAPPLOG_RC(DBG_Error, callee, VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE, "%s %d: %s", path.c_str(), error,
               strerror(error));
    return VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE;
}

// Writes all the bytes to the open descriptor. 0 or the errno.
int writeAll(int fd, const std::string& content)
{
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

// Puts the content in the path's place through the opened new file. 0, or a
// status after logging the failure.
long replaceWhole(CAtomicFile& file, const std::string& path, const std::string& content)
{
    int err = file.Write(content.data(), content.size());
    if (err != 0) {
        return fileFailure("CAtomicFile::Write", path, err);
    }
    err = file.Commit();
    return err == 0 ? 0 : fileFailure("CAtomicFile::Commit", path, err);
}

// Writes the export where the path leads, as a program writing that path
// would, and fails as it would (a file the caller may not write, a missing
// directory). What stands there decides on the opened descriptor, not on a
// look at the name before it: a regular file at the path itself is
// replaced whole through a new file and a rename, keeping its mode, so a
// failed write leaves the previous export; no file, the same, creating it.
// A link is followed and its target written (or created, for a link that
// leads nowhere yet), never replaced by a file of ours; a pipe or a device
// is written as it is. A pipe without a reader fails (ENXIO) instead of
// waiting for one. 0, or a status after logging the failure.
long writeExport(const std::string& path, const std::string& content)
{
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), flags | O_NOFOLLOW);
    const int openError = fd < 0 ? errno : 0;
    if (openError == ELOOP) {
        fd = open(path.c_str(), flags | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            return fileFailure("std::ofstream::open", path, errno);
        }
    } else if (openError == ENOENT) {
        CAtomicFile file(path);
        const int err = file.Open(0666);
        return err == 0 ? replaceWhole(file, path, content) : fileFailure("std::ofstream::open", path, err);
    } else if (fd < 0) {
        return fileFailure("std::ofstream::open", path, openError);
    }

    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        const int err = errno;
        close(fd);
        return fileFailure("fstat", path, err);
    }
    if (openError == 0 && S_ISREG(opened.st_mode)) {
        CAtomicFile file(path);
        int err = file.Open(opened.st_mode & 07777);
        if (err == 0) {
            close(fd);
            // The new file gets the old one's mode whatever the file-creation mask.
            if (fchmod(file.Descriptor(), opened.st_mode & 07777) != 0) {
                return fileFailure("fchmod", path, errno);
            }
            return replaceWhole(file, path, content);
        }
        if (err != EACCES && err != EPERM && err != EROFS) {
            close(fd);
            return fileFailure("CAtomicFile::Open", path, err);
        }
        // Nothing can be made beside the file: it is written where it is.
    }
    // Opened without waiting for a pipe's reader; the writes may wait.
    const int fdFlags = fcntl(fd, F_GETFL);
    int err = fdFlags < 0 || fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0 ? errno : 0;
    if (err == 0 && S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
        err = errno;
    }
    if (err == 0) {
        err = writeAll(fd, content);
    }
    if (close(fd) != 0 && err == 0 && errno != EINTR) {
        err = errno;
    }
    return err == 0 ? 0 : fileFailure("write", path, err);
}

}  // namespace

VPNStatsWriter::VPNStatsWriter(const VPNStats& stats) { m_vpnStats = stats; }

VPNStatsWriter::~VPNStatsWriter() = default;

long VPNStatsWriter::ExportStats(const std::string& path)
{
    return path.empty() ? ExportStatisticsToEventViewer() : ExportStatisticsToFile(path);
}

long VPNStatsWriter::ExportStatisticsToFile(const std::string& path)
{
    std::stringstream text;
    text << m_vpnStats;
    if (text.fail()) {
        return streamFailure();
    }
    text << std::endl << "OS Version" << std::endl << "    " << getUserFriendlyOSVersion() << std::endl;
    if (text.fail()) {
        return streamFailure();
    }
    text << "Interfaces" << std::endl;
    // The export wants whatever the commands print: a missing or failing
    // "ip" leaves its part of the file empty but does not stop the export.
    // Only a shell that cannot be run fails it.
    for (const char* command : {"ip addr || true", "ip route || true"}) {
        long status = outputCommandToStream(command, text);
        CAPPLOG_RETURN_IF_FAILED("CStatDetailDlg::outputCommandToStream", status);
    }

    return writeExport(path, text.str());
}

long VPNStatsWriter::ExportStatisticsToEventViewer()
{
    const std::string notAvailable = UITranslator().translate(UITranslator::NotAvailable);
    // Without traffic counters there was no session worth recording.
    if (m_vpnStats.getStatValue(VPNStats::BytesSent) == notAvailable ||
        m_vpnStats.getStatValue(VPNStats::BytesReceived) == notAvailable) {
        return 0;
    }
    std::stringstream text;
    m_vpnStats.StreamStats(text);
    if (text.fail()) {
        return streamFailure();
    }
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_GUI_STATS_CACHED, text.str().c_str());
    return 0;
}

std::string VPNStatsWriter::getUserFriendlyOSVersion() const
{
    std::string text = IsOs_UNKNOWN() ? "Unknown : " : "";
    MYOSVERSION version = GetOsVersion();
    text.append(version.szPlatformType, strnlen(version.szPlatformType, sizeof version.szPlatformType));
    text += " ";
    text.append(version.szPlatformVersion, strnlen(version.szPlatformVersion, sizeof version.szPlatformVersion));
    return text;
}

long VPNStatsWriter::outputCommandToStream(const std::string& command, std::stringstream& out)
{
    std::list<std::string> lines;
    CCommandShell shell(command.c_str());
    long status = shell.Execute(lines);
    if (status != 0) {
        return status;
    }
    for (const std::string& line : lines) {
        out << line.c_str() << std::endl;
    }
    return 0;
}

void VPNStatsWriter::replaceLFWithCRLF(const std::string& in, std::string& out)
{
    out.clear();
    size_t start = 0;
    for (size_t end = in.find('\n'); end != std::string::npos; end = in.find('\n', start)) {
        out.append(in, start, end - start);
        out += "\r\n";
        start = end + 1;
    }
}
