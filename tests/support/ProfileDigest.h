// The digest a gateway gives for a profile: SHA-1 of the file's bytes in
// upper-case hexadecimal, made here with OpenSSL, not with the client's own
// hashing.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "support/HexDigest.h"

namespace testsupport {

inline std::string profileDigest(const std::string& bytes) { return digestHex(EVP_sha1(), bytes); }

}  // namespace testsupport
