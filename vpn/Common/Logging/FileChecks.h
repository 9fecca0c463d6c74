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

// What stands at the path of a file that is read only when it is there, for
// a caller to whom "there is no such file" and "there is one, but it cannot
// be read" mean different things (a policy: the default, or the strictest).
enum class FileToRead {
    Missing,      // nothing there: the name is absent (and maybe directories
                  // above it), none of them a link, below a directory that
                  // was searched
    RegularFile,  // a regular file (through links that lead to one)
    Unreadable,   // anything else, logged with the reason
};
// Unreadable: a relative path; a name that is a directory, a FIFO, a device
// or a socket; a link, the name's or one on the way, that loops or leads
// nowhere; a directory on the way that is no directory or cannot be
// searched. Nothing is opened (a FIFO never blocks the caller); a reader
// still checks what it opens.
FileToRead examineFileToRead(const std::string& fullPathname);
