#pragma once
// Bytes and digests as hexadecimal text, made with OpenSSL, never with the
// client's own encoders or hashing, so that an expectation built from them
// is the test's own:
//
//   EXPECT_EQ(testsupport::certDigestHex(cert, EVP_sha1()), thumbprint);
//   EXPECT_EQ("3031", testsupport::lowerHex(der));
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// Two upper-case digits a byte, nothing between them.
inline std::string upperHex(const unsigned char* data, size_t length)
{
    std::string text(2 * length + 1, '\0');
    size_t written = 0;
    if (OPENSSL_buf2hexstr_ex(&text[0], text.size(), &written, data, static_cast<long>(length), '\0') != 1) {
        return std::string();
    }
    text.resize(written > 0 ? written - 1 : 0);
    return text;
}

inline std::string upperHex(const std::string& bytes)
{
    return upperHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

inline std::string upperHex(const std::vector<unsigned char>& bytes) { return upperHex(bytes.data(), bytes.size()); }

// The same in lower case.
template <typename Bytes>
std::string lowerHex(const Bytes& bytes)
{
    std::string text = upperHex(bytes);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The digest of the bytes under md (EVP_sha1(), ...) in upper-case
// hexadecimal; empty when no digest can be made (md null, say).
inline std::string digestHex(const EVP_MD* md, const unsigned char* data, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (md == nullptr || EVP_Digest(data, length, digest, &digestLength, md, nullptr) != 1) {
        return std::string();
    }
    return upperHex(digest, digestLength);
}

inline std::string digestHex(const EVP_MD* md, const std::string& bytes)
{
    return digestHex(md, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The digest of a certificate's DER: its thumbprint under md.
inline std::string certDigestHex(const X509* cert, const EVP_MD* md)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (cert == nullptr || md == nullptr || X509_digest(cert, md, digest, &digestLength) != 1) {
        return std::string();
    }
    return upperHex(digest, digestLength);
}

// The digest of a key's SubjectPublicKeyInfo DER (what a key pin names).
inline std::string keyDigestHex(const EVP_PKEY* key, const EVP_MD* md)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        return std::string();
    }
    const std::string text = digestHex(md, der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return text;
}

}  // namespace testsupport
