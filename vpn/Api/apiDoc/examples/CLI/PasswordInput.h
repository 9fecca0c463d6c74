#pragma once
// The password of a connect that does not carry it on the command line:
// read from the terminal with its echo off when standard input is a
// terminal, else as one line of standard input, so that it appears neither
// in the process's arguments nor in the shell's history.
#include <string>

#include "Common/Base/SecureString.h"

class RunSupervisor;

// Reads up to the end of the line (the line end is not part of the
// password). False when the input ended before a line was given, held a NUL
// (which would cut the password short unseen), was longer than 1023 bytes or
// could not be read. The prompt goes to the terminal (standard error when
// there is none), never to standard output. While the echo is off, whatever
// signal ends the process leaves the terminal as it found it: the supervisor
// holds the settings for SIGINT and SIGTERM, a handler of this reader's for
// every other signal whose default ends the process.
bool readPassword(SecureString<std::string>& password, RunSupervisor& supervisor);
