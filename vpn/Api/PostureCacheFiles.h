#pragma once
// The posture cache's files under the real user's home, worked on with the
// real user's file-system identity: a set-uid run reaches through a link the
// user planted only what the user could reach alone, and what it makes there
// (the directory, the download, the version record) belongs to the user.
//
// Every call takes the identity for its own work and gives it back before it
// returns; a user that cannot be found, or an identity the thread cannot
// take, fails the call with nothing touched.
#include <cstddef>
#include <functional>
#include <string>

namespace posture {

// Runs work with the real user's file-system identity; false without running
// it when that identity cannot be had.
bool asCacheUser(const std::function<void()>& work);

// Makes the cache directory (and what leads to it) when missing, private to
// the user; false when it cannot be made private.
bool makeCacheDir(const std::string& dir);
// The version record holds the gateway's version text whole, as it was
// given: a text with a line end inside is the gateway's version too, and must
// read back as it was written or the module would be fetched again on every
// connect. No version text is longer than this.
const size_t kMaxVersionBytes = 4096;

// The version record without its trailing line ends; empty when it cannot
// be read or is longer than a version can be.
std::string readCachedVersion(const std::string& path);
// Whether path names a regular file.
bool holdsRegularFile(const std::string& path);
// Removes the version record (a missing one is no failure).
void forgetCachedVersion(const std::string& path);
// Puts the version record in place whole, private to the user; false (and
// nothing written) for a version longer than the record may hold.
bool writeCachedVersion(const std::string& path, const std::string& version);

}  // namespace posture
