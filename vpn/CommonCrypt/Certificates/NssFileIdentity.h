#pragma once
// The file-system identity a privileged process takes on while it works on
// the NSS database of another user. NSS and SQLite open the database's files
// by name, and not only when NSS is initialised: a write transaction opens
// the database again and makes its journal beside it. Whoever owns the
// directory can swap any of those names for a link, a hard link or a FIFO
// between any two calls, so no check on a name protects a privileged open.
// Instead every call into NSS runs with the user's file-system uid, gid and
// groups, on the calling thread only (Linux keeps them per thread), so NSS
// reaches exactly what the user could reach by itself.
//
//   NssFileIdentity::Adopt(uid, gid);   // once the database's user is known
//   {
//       NssFileIdentity::Scope asUser;  // this thread, until the scope ends
//       ... NSS calls, file work inside the user's directories ...
//   }
//
// A process that is not privileged, or that acts for root, changes nothing.
// The switch itself is UserFileIdentity's, which every other privileged
// work on a user's files goes through as well.
#include <memory>
#include <sys/types.h>

#include "Common/Utility/linux/UserFileIdentity.h"

class NssFileIdentity {
public:
    // The user whose database NSS works on from now on. Checks once that this
    // thread can switch to the user and back; false (logged) when it cannot,
    // and nothing is adopted.
    static bool Adopt(uid_t uid, gid_t gid, const char* pUserName);
    // No user: calls run with the process's own identity again.
    static void Clear();

    // Switches the calling thread to the adopted user for the scope's life
    // and back at its end. A scope inside one that switched this thread
    // changes nothing (NSS calls back into code that calls NSS). A switch
    // that fails ends the process rather than let NSS reach a file with the
    // privileged identity.
    class Scope {
    public:
        Scope();
        // The same for a user given here, before any database is adopted
        // (finding where the user's database is).
        Scope(uid_t uid, gid_t gid, const char* pUserName);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        void enter(const UserFileIdentity::Identity& identity);
        std::unique_ptr<UserFileIdentity::Scope> m_switch;
    };
};
