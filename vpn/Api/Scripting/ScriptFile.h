#pragma once
// Opening a connect or disconnect script for running. The checks hold for
// the open descriptors, not for a path that may be swapped afterwards: the
// directory must be owned by root or this user and writable by nobody else,
// the script a regular file (never a link) with the same owner rule, and the
// descriptor checked is the one that runs.
#include <string>

namespace ScriptFile {

// The script directory, opened without following a link; -1 (logged) when
// it is missing or may be changed by someone else.
int OpenDirectory(const std::string& directory);

// The bare name inside the opened directory, opened without following a
// link and checked on its descriptor; -1 when refused (logged) or absent
// (rbExists false, not logged).
int OpenScript(int directoryFd, const std::string& directory, const std::string& name, bool& rbExists);

}  // namespace ScriptFile
