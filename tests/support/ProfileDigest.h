// The digest a gateway gives for a profile: SHA-1 of the file's bytes in
// upper-case hexadecimal, made here with OpenSSL, not with the client's own
// hashing.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace testsupport {

inline std::string profileDigest(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
        return std::string();
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace testsupport
