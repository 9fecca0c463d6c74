#pragma once
// A whole file replaced at once: the new contents go into a file that has no
// name until it is complete and synced, and then take the destination's name
// in one step. Readers see the old file or the whole new one, and a process
// killed at any moment leaves no partial or temporary file behind.
//
// Where the file system cannot make an unnamed file, the new contents go into
// a hidden name beside the destination (".<name>.xxxxxxxx"). Such a name, and
// the short-lived one an unnamed file takes just before its rename, is locked
// while its writer lives; the next write of the same destination (or its
// owner's sweep of the whole directory) removes the ones whose writer is gone.
//
// Nothing is logged here: every failure is returned as the errno it came
// with, for the caller to log with its own words.
#include <cstddef>
#include <string>
#include <sys/types.h>

class CAtomicFile {
public:
    explicit CAtomicFile(const std::string& destination);
    // An uncommitted file is discarded.
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the new file with the mode (before the file-creation mask).
    // 0 or the errno.
    int Open(mode_t mode);
    // The new file's descriptor, for fchmod and fchown before Commit.
    int Descriptor() const { return m_fd; }
    // Writes all the bytes (retrying short writes). 0 or the errno.
    int Write(const void* pData, size_t length);
    // Syncs the new file and gives it the destination's name, replacing the
    // old file (or, with bNoReplace, failing with EEXIST when one exists).
    // 0 or the errno; on failure the old file is as it was.
    int Commit(bool bNoReplace = false);

    // Gives the new file the destination's name only while that name is
    // free, and no other name on the way: an unnamed file is linked straight
    // into place, so a kill at any moment leaves it there whole or nowhere
    // (for a file that must never outlive its writer under a second name).
    // EEXIST while the name is taken, the new file kept for another try;
    // otherwise as Commit.
    int LinkIntoPlace();

    const std::string& Destination() const { return m_destination; }

    // Writes the whole content where the path leads, as any program writing
    // that path would, and fails as it would (a file we may not write, a
    // missing directory). What stands there is decided on the opened
    // descriptor: a regular file at the path itself, or nothing, in a
    // directory we may write: replaced as above (an existing file keeps its
    // mode); a regular file in a directory we may not write: written in
    // place. A link is followed and its target written (or made, for a link
    // that leads nowhere yet), never replaced by a file of ours; a pipe or a
    // device is written as it is ("/dev/stdout" reaches the caller's
    // output). A pipe without a reader fails (ENXIO) instead of waiting for
    // one. 0 or the errno; pFailedStep, if given, names the step that failed
    // ("open" for the path's own open).
    static int WriteAtPath(const std::string& path, const void* pData, size_t length, mode_t mode,
                           const char** pFailedStep = nullptr);

    // Removes the temporary names of earlier writes of the destination whose
    // writer is gone (Open does this first): regular files owned by the
    // calling thread's file-system identity (ThreadFileIdentity), so that a
    // thread working as a user removes the user's leftovers and nothing else.
    static void RemoveStaleTemporaries(const std::string& destination);
    // The same for every destination in the directory open at directoryFd
    // (which the caller opened and checked, and keeps): for an owner that
    // sweeps its whole directory when it starts, so that no copy of a file
    // outlives its writer under a second name until the next write of it.
    static void RemoveStaleTemporariesAt(int directoryFd);

private:
    int openNamed(mode_t mode);
    int giveTemporaryName();
    void discard();
    // After the file was put in place with the outcome err: a failed file
    // is thrown away, a placed one closed and its name made durable.
    int finishPlacing(int err);

    std::string m_destination;
    std::string m_directory;
    std::string m_temporary;  // the hidden name the file holds now; empty while it has none
    int m_fd = -1;
};
