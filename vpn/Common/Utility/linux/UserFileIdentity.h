#pragma once
// The file-system identity of another user, taken on by one thread of a
// privileged process for a unit of work on that user's files.
//
// Whoever owns a directory can swap any name in it for a link, a hard link
// or a FIFO between any two calls, so no check made on a name protects a
// later open by that name. A privileged run therefore touches a user's files
// only inside a Scope: the calling thread's file-system uid and gid and its
// supplementary groups become the user's (Linux keeps them per thread; the
// process's other threads keep theirs), so every open, create, link, rename,
// unlink, chmod, stat and directory read reaches exactly what the user could
// reach alone, and what it makes belongs to the user.
//
//   UserFileIdentity::Identity user;
//   if (!UserFileIdentity::Lookup("alice", user)) ...;   // unknown user
//   {
//       const UserFileIdentity::Scope asUser(user);
//       if (!asUser.Ok()) return failure;               // nothing touched
//       ... work on the user's files ...
//       if (st.st_uid != asUser.Uid()) ...              // not the user's own
//   }
//
// An owner check in such work compares with the identity the scope holds
// (Uid, Gid), never with the process's own ids: those stay root's while the
// thread works as the user.
//
// A process that is not privileged, or work for its own user, switches
// nothing. A scope inside another for the same user changes nothing either.
#include <string>
#include <sys/types.h>
#include <vector>

class UserFileIdentity {
public:
    struct Identity {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;  // the user's supplementary groups
    };

    // The identity of a user by name from the user database, with the
    // groups the user's login would have; for an empty name the real user's
    // (the process's own unless it runs set-uid). False for a user nobody
    // knows.
    static bool Lookup(const std::string& user, Identity& rIdentity);
    // The same by uid.
    static bool Lookup(uid_t uid, Identity& rIdentity);
    // From ids already known, the groups looked up by the user's name (the
    // primary group alone without one).
    static Identity Of(uid_t uid, gid_t gid, const char* pUserName);
    // The process's own identity: a scope of it switches nothing.
    static Identity Own();

    // Whether a scope of this identity switches the thread: the process is
    // privileged and the identity is not its own.
    static bool Switches(const Identity& identity);

    class Scope {
    public:
        explicit Scope(const Identity& identity);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // False when the thread could not take the identity (logged): it is
        // unchanged and the caller must not touch the user's files.
        bool Ok() const { return m_bOk; }

        // The file-system ids the thread works with while the scope lasts:
        // the owner of what it makes, and of what counts as its own. The
        // user's when the scope switched (or one around it did); the
        // process's own when nothing needed switching.
        uid_t Uid() const { return m_uid; }
        gid_t Gid() const { return m_gid; }

    private:
        void noteIdsInForce();

        bool m_bOk = true;
        bool m_bSwitched = false;
        uid_t m_uid = 0;
        gid_t m_gid = 0;
        uid_t m_savedUid = 0;
        gid_t m_savedGid = 0;
        std::vector<gid_t> m_savedGroups;
    };
};
