#pragma once
// The existence and readability tests of files and directories, with their
// log lines. They sit beside the log front end, which is below every other
// library, because the log's own configuration file is checked with them.
#include <string>

// A regular file / a directory at the path. A missing path is false without a
// log line; other failures to examine it are logged.
bool fileExists(const char* fullPathname);
bool fileExists(const std::string& fullPathname);
bool directoryExists(const char* fullPathname);
bool directoryExists(const std::string& fullPathname);
// A non-empty regular file with the owner-read bit; an empty file, or
// anything else, is false with a warning naming it.
bool fileIsReadable(const char* fullPathname);
bool fileIsReadable(const std::string& fullPathname);
