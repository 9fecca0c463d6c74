#include "Api/VPNStatsWriter.h"

#include <cerrno>
#include <cstring>
#include <list>

#include "Common/Base/AtomicFile.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Utility/CCommandShell.h"
#include "Common/Utility/OsVersion.h"
#include "Common/Utility/linux/UserFileIdentity.h"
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

// Writes the export where the path leads, as a program of the user the
// process runs for would, and fails as it would. The application names the
// file for that user: a set-uid run follows a link the user planted, or a
// directory the user swaps meanwhile, only as far as the user could go
// alone, and what it makes or replaces is the user's. 0, or a status after
// logging the failure.
long writeExport(const std::string& path, const std::string& content)
{
    UserFileIdentity::Identity user;
    if (!UserFileIdentity::Lookup(std::string(), user)) {
        CAPPLOG_RC(DBG_Error, "UserFileIdentity::Lookup", VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE,
                   "%s: the user the process runs for is unknown", path.c_str());
        return VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE;
    }
    const UserFileIdentity::Scope asUser(user);
    if (!asUser.Ok()) {
        return fileFailure("UserFileIdentity::Scope", path, EPERM);
    }
    const char* failedStep = nullptr;
    const int err = CAtomicFile::WriteAtPath(path, content.data(), content.size(), 0666, &failedStep);
    if (err == 0) {
        return 0;
    }
    const bool bOpen = failedStep == nullptr || std::strcmp(failedStep, "open") == 0;
    return fileFailure(bOpen ? "std::ofstream::open" : failedStep, path, err);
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
