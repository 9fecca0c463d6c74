#pragma once
// The password of a connect that does not carry it on the command line:
// read from the terminal with its echo off when standard input is a
// terminal, else as one line of standard input, so that it appears neither
// in the process's arguments nor in the shell's history.
#include <string>

#include "Common/Base/SecureString.h"

class RunSupervisor;

enum class PasswordRead {
    Read,
    Failed,   // no line, a NUL, too long, or unreadable
    Stopped,  // a stop signal came first (the supervisor reports stops)
};

// Reads up to the end of the line (the line end is not part of the
// password). Failed when the input ended before a line was given, held a NUL
// (which would cut the password short unseen), was longer than 1023 bytes or
// could not be read. A stop signal while it waits ends the read (Stopped),
// so the run ends as every other run does. The prompt goes to the terminal
// (standard error when there is none), never to standard output. While the
// echo is off, whatever signal ends the process leaves the terminal as it
// found it: the supervisor holds the settings for its stop signals, a
// handler of this reader's for every other signal whose default ends the
// process.
PasswordRead readPassword(SecureString<std::string>& password, RunSupervisor& supervisor);
