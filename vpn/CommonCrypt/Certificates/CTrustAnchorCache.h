#pragma once
// Trust anchors of the certificate directories, shared by every store and
// verification of the process. Each use costs a stat of the directory and of
// each file read: the set is replaced when the directory's identity, times,
// owner or mode changed, when a file it was read from changed (identity,
// size or times: a file rewritten in place leaves the directory's times
// alone), when it was marked stale (after our own import), or when it is
// older than a minute. A directory that fails its ownership condition
// yields no anchors.
//
// A store's own directory is read whole once (a handful of files with any
// name). A hashed directory (the system's, hundreds of files) is never read
// whole: the anchors of one subject-name hash are read from its "<hash>.N"
// files when a chain first asks for that hash, the way OpenSSL's hashed
// directories are looked up, and kept for the set's lifetime.
//
// In a directory with an owner condition, every anchor file must itself be a
// regular file owned by that owner and writable by nobody else (a link is
// followed only to such a file); any other file is refused with a log line.
//
//   auto set = CTrustAnchorCache::Get("/etc/ssl/certs/", Owner::MachineOwner, Layout::Hashed);
//   for (X509* pAnchor : set->WithSubjectHash(AnchorNameHash(X509_get_issuer_name(pCert)))) ...
#include <memory>
#include <string>
#include <ctime>
#include <sys/types.h>
#include <vector>

typedef struct x509_st X509;

// The subject-name hash of the index and of hashed file names (0 when it
// cannot be made).
unsigned long AnchorNameHash(const struct X509_name_st* pName);
// The bytes of the names whose hashes are kept (bounded, like their number).
size_t AnchorNameHashKeptBytes();

class CAnchorSet {
public:
    virtual ~CAnchorSet() = default;
    // The anchors whose subject name has this hash, borrowed: they live as
    // long as the set. Safe from several threads.
    virtual std::vector<X509*> WithSubjectHash(unsigned long hash) const = 0;
    // Whether the directory offers no anchor at all.
    virtual bool Empty() const = 0;
    // Whether a file of the directory was read as PEM, anchors or not (a
    // file holding only a key counts).
    virtual bool AnyFileRead() const = 0;
    // Whether every file read so far is still as it was read (and not so
    // freshly changed that a second change could hide behind equal times).
    virtual bool FilesUnchanged(time_t wallNow) const = 0;
};

class CTrustAnchorCache {
public:
    enum class Owner {
        Any,           // a store's own directory
        MachineOwner,  // owned by the machine's CA owner, writable by nobody else; so is each anchor file
    };
    enum class Layout {
        Listed,  // every ".pem" and ".crt" file holds anchors
        Hashed,  // anchors are found by subject-name hash in "<hash>.N" files
    };
    // dir ends in "/".
    static std::shared_ptr<const CAnchorSet> Get(const std::string& dir, Owner owner,
                                                 Layout layout = Layout::Listed);
    // The next Get of the directory reads it again.
    static void MarkStale(const std::string& dir);
    // Whether a directory stat result meets the ownership condition.
    static bool OwnerAcceptable(const struct stat& st, Owner owner);
};
