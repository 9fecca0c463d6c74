#include "Common/Base/ThreadFileIdentity.h"

#include <sys/fsuid.h>

// An id no account has changes nothing and answers the id in force.
uid_t ThreadFileUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

gid_t ThreadFileGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }
