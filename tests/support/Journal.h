#pragma once
// Reading back what this process wrote to the systemd journal. The records
// go through a real systemd-journald; where none listens on its socket, one is
// started for the tests.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// One journal entry: its fields by name (MESSAGE, PRIORITY, SYSLOG_IDENTIFIER,
// _PID, ...), values as text.
typedef std::map<std::string, std::string> JournalRecord;

// Makes sure a journald receives records: true when one listens on
// "/run/systemd/journal/socket", after starting /lib/systemd/systemd-journald
// when nothing did.
bool EnsureJournald();

// A text that no earlier record holds, for telling this test's records apart.
std::string UniqueMarker(const std::string& prefix);

// The records of the current process whose MESSAGE contains `needle`, in
// journal order. Journald stores asynchronously, so this polls until at least
// `minCount` records are there or `timeout` has passed, and returns what it
// found either way.
std::vector<JournalRecord> ReadOwnRecords(const std::string& needle, size_t minCount = 1,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport
