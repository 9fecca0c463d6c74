#pragma once
// The file-system identity the calling thread works with: the owner of what
// it makes, and the one an "is this file our own" check compares with.
//
// Linux keeps a file-system uid and gid per thread. A thread working on a
// user's files for a privileged process holds the user's
// (UserFileIdentity::Scope); every other thread holds the process's own. The
// process's effective ids stay as they were meanwhile, so a check against
// geteuid() would take root's files for the user's own and the user's for a
// stranger's.
//
//   struct stat st;
//   if (fstat(fd, &st) == 0 && st.st_uid == ThreadFileUid()) ... // made by us
#include <sys/types.h>

// The calling thread's file-system uid.
uid_t ThreadFileUid();
// The calling thread's file-system gid.
gid_t ThreadFileGid();
