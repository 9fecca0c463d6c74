#pragma once
// A user's first NSS database, made where no reader looks. NSS writes a new
// database file by file and table by table; a process killed halfway would
// leave a database other readers (certutil, the next run) cannot open. So
// the new database is made in a hidden directory beside its place, private
// and the user's like the place itself, and the whole directory is renamed
// into place once NSS has made it: a reader finds the whole database or
// none. The hidden directory is locked while its maker lives; one left by a
// killed process is swept by the next maker (only ours, never through a link).
//
//   NssDatabaseAside aside;
//   if (aside.Prepare(dirFd, "/home/u/.tavik/certificates/nssdb/") == 0) {
//       ... NSS_Initialize on "/proc/self/fd/" + std::to_string(aside.Fd()) ...
//       aside.Commit();   // or aside.Discard() when NSS could not make it
//   }
#include <string>

// The files NSS makes and opens by name inside a database directory: the
// databases, the module list, and what SQLite writes beside a database.
extern const char* const kNssDatabaseFiles[9];

class NssDatabaseAside {
public:
    NssDatabaseAside() = default;
    ~NssDatabaseAside();
    NssDatabaseAside(const NssDatabaseAside&) = delete;
    NssDatabaseAside& operator=(const NssDatabaseAside&) = delete;

    // Makes the hidden directory beside the checked, empty database
    // directory dirFd (whose path is dirPath): the parent must be the
    // owner's and is reached without a link. Leftovers of killed makers are
    // swept first. 0, or a CERTSTORE_ERRORS code (logged).
    long Prepare(int dirFd, const std::string& dirPath);
    // The hidden directory, open and locked; -1 before Prepare succeeded.
    int Fd() const { return m_fd; }
    // Renames the hidden directory over the (empty) database directory.
    // True when done: Fd() is then the database directory, and the caller
    // takes it (TakeFd). False (logged) when the place is taken: the hidden
    // directory stays for Discard.
    bool Commit();
    // Hands the descriptor over (the lock goes with it).
    int TakeFd();
    // Removes the hidden directory and what NSS made in it.
    void Discard();

    // Removes the hidden directories killed makers left beside the database
    // directory named target, in the directory parentFd: each a directory of
    // parentFd's owner under a name mkdtemp could have given, reached
    // without a link, holding nothing but files NSS makes, that no living
    // maker locks. Anything else is left whole.
    static void SweepLeftovers(int parentFd, const std::string& parentPath, const std::string& target);
    // The same beside the checked database directory dirFd (path dirPath).
    static void SweepBeside(int dirFd, const std::string& dirPath);

private:
    int m_parentFd = -1;
    int m_fd = -1;
    std::string m_parentPath;
    std::string m_name;
    std::string m_target;
};
