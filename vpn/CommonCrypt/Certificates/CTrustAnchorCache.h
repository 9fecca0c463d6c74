#pragma once
// Trust anchors of the certificate directories, parsed once per process and
// shared by every store and verification. Each use costs one stat of the
// directory: the set is read again when the directory's identity, times,
// owner or mode changed, when it was marked stale (after our own import),
// or when it is older than a minute, so a file replaced in place is seen too.
// A directory that fails its ownership condition yields no anchors.
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

typedef struct x509_st X509;

class CAnchorSet {
public:
    CAnchorSet() = default;
    ~CAnchorSet();
    CAnchorSet(const CAnchorSet&) = delete;
    CAnchorSet& operator=(const CAnchorSet&) = delete;

    // Every distinct certificate of the directory's ".pem" and ".crt" files,
    // each owning one reference.
    std::vector<X509*> certs;
    // The same by the hash of their subject names, so that a verification
    // takes only the anchors that can issue something of its chain, the way
    // OpenSSL's hashed directories are looked up.
    std::unordered_multimap<unsigned long, X509*> bySubjectHash;
};

// The subject-name hash the index uses (0 when it cannot be made).
unsigned long AnchorNameHash(const struct X509_name_st* pName);

class CTrustAnchorCache {
public:
    enum class Owner {
        Any,           // a store's own directory
        MachineOwner,  // owned by the machine's CA owner, writable by nobody else
    };
    // dir ends in "/".
    static std::shared_ptr<const CAnchorSet> Get(const std::string& dir, Owner owner);
    // The next Get of the directory reads it again.
    static void MarkStale(const std::string& dir);
    // Whether a directory stat result meets the ownership condition.
    static bool OwnerAcceptable(const struct stat& st, Owner owner);
};
