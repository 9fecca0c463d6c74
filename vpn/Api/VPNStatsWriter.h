#pragma once
// Writes a snapshot of the connection statistics either to a text file (with
// the operating system and the output of "ip addr" and "ip route") or to the
// log. A writer works on its own copy of the statistics and lives for one
// export.
#include <sstream>
#include <string>

#include "Api/VPNStats.h"

class VPNStatsWriter {
public:
    explicit VPNStatsWriter(const VPNStats& stats);
    ~VPNStatsWriter();
    VPNStatsWriter(const VPNStatsWriter&) = delete;
    VPNStatsWriter& operator=(const VPNStatsWriter&) = delete;

    // A non-empty path exports to that file, an empty one to the log.
    long ExportStats(const std::string& path);
    // Writes the path as any program would (a file the caller may not write
    // fails); a regular file there is replaced whole, and a failure keeps it.
    long ExportStatisticsToFile(const std::string& path);
    // Logs the short statistics text, unless no traffic counter has arrived.
    long ExportStatisticsToEventViewer();

    std::string getUserFriendlyOSVersion() const;
    // Runs the command line through the shell and appends its output lines.
    long outputCommandToStream(const std::string& command, std::stringstream& out);
    // Every line of `in` that ends in a line feed, with a carriage return
    // before the line feed; text after the last line feed is dropped.
    void replaceLFWithCRLF(const std::string& in, std::string& out);

private:
    VPNStats m_vpnStats;
};
