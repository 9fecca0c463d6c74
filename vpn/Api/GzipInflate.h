#pragma once
// Decompresses a gzip file in the process, refusing output beyond a cap: a
// downloaded module is never handed to a program found through PATH, and a
// small file that would unpack to gigabytes stops at the cap.
#include <cstdint>
#include <string>

// Writes the decompressed bytes of source to a new file of mode 0600 beside
// destination and renames it over destination. A truncated or corrupt stream,
// trailing junk, or more than maxOutputBytes of output leaves destination as
// it was and answers false (logged).
bool InflateGzipFile(const std::string& source, const std::string& destination, uint64_t maxOutputBytes);
