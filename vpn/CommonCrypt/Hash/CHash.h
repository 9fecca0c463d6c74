#pragma once
// Message digests by algorithm name, streamed or in one call, as raw bytes or
// upper-case hexadecimal text. A digest object yields one digest: after the
// first successful GetHash it refuses more input and further digests.
#include <string>

#include "StatusCode.h"
#include "errors/HASHErrors.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

class CHash {
public:
    enum HashProvider { OPENSSL = 0, CAPI = 1 };
    enum CommonHashAlgorithm { SHA1 = 0, MD5 = 1, SHA256 = 2, SHA384 = 3, SHA512 = 4 };

    CHash() = default;
    virtual ~CHash() = default;
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    virtual long Update(unsigned char* data, const unsigned int& length) = 0;
    // length: capacity on entry, digest length on return (also when the
    // capacity is too small, with HASH_ERROR_INSUFFICIENT_BUFFER).
    virtual long GetHash(unsigned char* buffer, unsigned int& length) = 0;
    virtual long GetHash(std::string& hex);

    // Feeds a whole file, then gives the hexadecimal digest.
    long HashFile(const std::string& path, std::string& hex);
    // Feeds the string's bytes (no terminator), then gives the hexadecimal digest.
    long HashString(const std::string& data, std::string& hex);

    // One-call forms. Only the OPENSSL provider exists here: CAPI gives
    // HASH_ERROR_NOT_IMPLEMENTED, any other value HASH_ERROR_BAD_PARAMETER.
    static long GetHash(HashProvider provider, const char* algorithm, unsigned char* data,
                        const unsigned int& length, unsigned char* digest, unsigned int& digestLength);
    static long GetHash(HashProvider provider, CommonHashAlgorithm algorithm, unsigned char* data,
                        const unsigned int& length, unsigned char* digest, unsigned int& digestLength);
    static long GetHash(HashProvider provider, const char* algorithm, unsigned char* data,
                        const unsigned int& length, std::string& hex);

protected:
    bool m_bInitialized = false;  // a digest is under way
    bool m_bFinalized = false;    // the digest has been taken
};

class COpenSSLHash : public CHash {
public:
    // Starts a digest of any algorithm the library knows by that name.
    COpenSSLHash(long& status, const char* algorithm);
    ~COpenSSLHash() override;

    using CHash::GetHash;
    long Update(unsigned char* data, const unsigned int& length) override;
    long GetHash(unsigned char* buffer, unsigned int& length) override;

private:
    EVP_MD_CTX* m_pMdCtx = nullptr;
};
