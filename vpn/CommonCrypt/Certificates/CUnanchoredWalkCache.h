#pragma once
// What a PEM store's chain walk said about a served chain for which the
// store holds no anchor, kept for the next verification of the same chain in
// this process. Such a walk can only end in "untrusted", yet it costs a
// signature check per certificate, and the NSS store asked after it walks the
// same chain again; a command verifies the same gateway chain again and again.
//
// Only a walk that found the missing anchor and nothing else is kept: its
// answer follows from the chain's bytes as served, the context, the server
// name and the time alone. The store asks again only after its own anchor
// lookup found none, so an anchor added since is never missed; an entry
// counts only while every certificate of the chain is within its dates.
//
//   std::string key = CUnanchoredWalkCache::KeyOf(context, serverName, leafDer, leafLength, intermediates);
//   if (CUnanchoredWalkCache::Holds(key)) { ... untrusted, and nothing else ... }
#include <cstdint>
#include <string>
#include <vector>

#include "CertificateTypes.h"

typedef struct x509_st X509;
struct stack_st_X509;

class CUnanchoredWalkCache {
public:
    // The key of a walk: the context, the server name and the chain's DER as served.
    static std::string KeyOf(eCertContextID certContextID, const char* pServerName, const uint8_t* pLeafDer,
                             size_t leafLength, const std::vector<std::vector<uint8_t>>& intermediates);
    // True when a walk with this key found only the missing anchor and every
    // certificate it was given is within its dates now.
    static bool Holds(const std::string& key);
    // Keeps a walk that found only the missing anchor, over the leaf and the
    // intermediates it was given.
    static void Keep(const std::string& key, X509* pLeaf, stack_st_X509* pIntermediates);
};
