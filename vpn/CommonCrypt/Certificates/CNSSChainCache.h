#pragma once
// What the NSS store's issuer walk found for one served chain, kept for the
// next verification of the same chain in this process: the walk costs a
// database lookup per issuer and the decoding of every certificate, and a
// command verifies the same gateway chain again and again.
//
// The walk reads the database (its certificates and trust flags), so an
// entry counts only while the database is as it was: each use costs one
// stat of the database file, and an entry is dropped when that file
// changed, when it changed too recently to tell two changes apart, when our
// own process changed the database (Invalidate), or after a minute.
//
//   std::string key = CNSSChainCache::KeyOf(context, leafDer, leafLength, pIntermediates);
//   if (auto walk = CNSSChainCache::Find(key)) { ... verify against walk->anchors ... }
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CertificateTypes.h"

typedef struct x509_st X509;

struct CNssWalk {
    CNssWalk() = default;
    ~CNssWalk();
    CNssWalk(const CNssWalk&) = delete;
    CNssWalk& operator=(const CNssWalk&) = delete;

    // Each holds one reference.
    X509* pLeaf = nullptr;
    std::vector<X509*> intermediates;  // every certificate between the leaf and the anchors, walked or sent
    std::vector<X509*> anchors;        // the database's trusted CAs for the context
    uint32_t uiReasons = 0;            // findings of the walk (an explicitly distrusted certificate)
};

class CNSSChainCache {
public:
    // The key of a verification: the context and the chain's DER as served.
    static std::string KeyOf(eCertContextID certContextID, const uint8_t* pLeafDer, size_t leafLength,
                             const std::vector<std::vector<uint8_t>>* pIntermediates);
    // The walk kept for the key while the database is unchanged, or null.
    static std::shared_ptr<const CNssWalk> Find(const std::string& key);
    // Keeps a walk made after a Find of its key, unless the database changed
    // since that Find.
    static void Keep(const std::string& key, std::shared_ptr<const CNssWalk> walk);
    // Drops every walk: the database was changed by this process.
    static void Invalidate();
};
