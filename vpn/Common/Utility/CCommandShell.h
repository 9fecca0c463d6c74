#pragma once
// Runs a command line through the system shell and hands back what it
// printed on its standard output. The shell starts with every signal at its
// default action and none blocked, whatever this process or thread has set.
//
// The shell interprets the whole line, so only constant command lines written
// into the program may be given here. A command that includes anything from
// outside (a path, a host, a user's answer) must be started with an argument
// vector through CProcessApi instead, where no shell sees it.
#include <fstream>
#include <list>
#include <ostream>
#include <string>

#include "PlatformTypes.h"
#include "StatusCode.h"

class CCommandShell {
public:
    CCommandShell() = default;
    explicit CCommandShell(const TCHAR* command) : m_Command(command != nullptr ? command : "") {}
    virtual ~CCommandShell() = default;

    // Writes everything the command prints to out. GLOBAL_ERROR_UNEXPECTED
    // when the command cannot be started, its output cannot be read, or it
    // ends with a non-zero exit status or by a signal; what it printed is
    // written to out in every case.
    long Execute(const TCHAR* command, std::ostream& out);
    // The command given at construction; GLOBAL_ERROR_NOT_INITIALIZED
    // without one.
    long Execute(std::ofstream& file);
    long Execute(std::string& result);
    // Appends the output lines (ExtractLines), also those of a command that
    // failed.
    long Execute(std::list<std::string>& lines);
    long Execute(const TCHAR* command, std::list<std::string>& lines);

    // Splits at line feeds; each line is cut at its first carriage return.
    // Empty lines are kept as empty strings, and a last line without a line
    // feed is kept too.
    static void ExtractLines(const std::string& text, std::list<std::string>& lines);

    // Runs the command and logs how long it took and what it printed.
    long ExecuteAndLogResults();

private:
    std::string m_Command;
};
