/*
 * Computes message digests through OpenSSL's EVP interface, either streamed through an object or
 * in one static call. The base class builds its text, file and string helpers on the virtual
 * Update and raw GetHash, so a derived class has just those two to supply. The static forms check
 * the provider, build a COpenSSLHash, feed it once and take the result. A status of 0 means
 * success, and two flags keep the order: input needs a started context, and nothing more is
 * accepted once the digest is taken.
 */
#include "CommonCrypt/Hash/CHash.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CBinHex.h"

namespace {

const unsigned int WORK_BUFFER_SIZE = EVP_MAX_MD_SIZE;
const std::streamsize FILE_BLOCK_SIZE = 1024;

// EVP_MD_fetch hands out a counted reference; this gives it back on each exit of the constructor.
struct MdDeleter {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

}  // namespace

// -------------------------------------------------------------------- CHash

long CHash::GetHash(std::string& hex)
{
    unsigned char digest[WORK_BUFFER_SIZE];
    unsigned int length = sizeof digest;
    long rc = GetHash(digest, length);
    if (rc != 0) {
        return rc;
    }
    // Two digits per byte and a terminator: a 20-byte SHA-1 digest fills 41 characters, a 64-byte
    // SHA-512 digest 129.
    char text[2 * WORK_BUFFER_SIZE + 1];
    unsigned textLength = sizeof text;
    rc = CBinHex::bin2hex(digest, length, text, textLength);
    if (rc == 0) {
        hex.assign(text);
        m_bFinalized = true;
    }
    return rc;
}

// Reads in blocks of 1024 bytes, so memory use does not grow with the file: 2500 bytes become
// updates of 1024, 1024 and 452. An empty file yields the digest of no input. On failure hex keeps
// its old value.
long CHash::HashFile(const std::string& path, std::string& hex)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        CAPPLOG_ERROR_RC("std::ifstream::open", HASH_ERROR_IO);
        return HASH_ERROR_IO;
    }
    unsigned char block[FILE_BLOCK_SIZE];
    long rc = 0;
    for (;;) {
        file.read(reinterpret_cast<char*>(block), FILE_BLOCK_SIZE);
        // A short last block sets failbit together with eofbit, so testing fail() here would throw
        // away its bytes; bad() alone means a read error.
        if (file.bad()) {
            CAPPLOG_ERROR_RC("std::ifstream::read", HASH_ERROR_IO);
            rc = HASH_ERROR_IO;
            break;
        }
        const unsigned int got = static_cast<unsigned int>(file.gcount());
        rc = Update(block, got);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CHash::Update", rc);
            break;
        }
        // Tested after the update so that the partial last block is counted. A file of exactly
        // 1024 bytes ends on a second read of 0 bytes, which Update accepts.
        if (file.eof()) {
            break;
        }
    }
    file.close();
    if (rc == 0) {
        rc = GetHash(hex);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CHash::GetHash", rc);
        }
    }
    return rc;
}

long CHash::HashString(const std::string& data, std::string& hex)
{
    const unsigned int length = static_cast<unsigned int>(data.size());
    long rc = Update(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), length);
    CAPPLOG_RETURN_IF_FAILED("CHash::Update", rc);
    rc = GetHash(hex);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CHash::GetHash", rc);
    }
    return rc;
}

namespace {

long checkProvider(CHash::HashProvider provider)
{
    if (provider == CHash::OPENSSL) {
        return 0;
    }
    return provider == CHash::CAPI ? HASH_ERROR_NOT_IMPLEMENTED : HASH_ERROR_BAD_PARAMETER;
}

// Starts a digest for a one-call form; logs and returns a failure.
std::unique_ptr<COpenSSLHash> startDigest(CHash::HashProvider provider, const char* algorithm,
                                          unsigned char* data, const unsigned int& length, long& rc)
{
    rc = checkProvider(provider);
    if (rc != 0) {
        return nullptr;
    }
    // The constructor reports through rc, but a failed nothrow new never runs it and leaves rc at
    // 0; hence the null test comes first.
    std::unique_ptr<COpenSSLHash> hash(new (std::nothrow) COpenSSLHash(rc, algorithm));
    if (!hash) {
        rc = HASH_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CHash", rc, "provider = %d", static_cast<int>(provider));
        return nullptr;
    }
    rc = hash->Update(data, length);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CHash::UpdateHash", rc);
        return nullptr;
    }
    return hash;
}

}  // namespace

long CHash::GetHash(HashProvider provider, const char* algorithm, unsigned char* data, const unsigned int& length,
                    unsigned char* digest, unsigned int& digestLength)
{
    long rc = 0;
    std::unique_ptr<COpenSSLHash> hash = startDigest(provider, algorithm, data, length, rc);
    if (!hash) {
        return rc;
    }
    rc = hash->GetHash(digest, digestLength);
    // A short buffer is an expected answer and not logged: digestLength now holds the size to
    // provide when calling again.
    if (rc != 0 && rc != HASH_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_ERROR_RC("CHash::GetHash", rc);
    }
    return rc;
}

long CHash::GetHash(HashProvider provider, CommonHashAlgorithm algorithm, unsigned char* data,
                    const unsigned int& length, unsigned char* digest, unsigned int& digestLength)
{
    long rc = checkProvider(provider);
    if (rc != 0) {
        return rc;
    }
    // Indexed by CommonHashAlgorithm, so the order must match its values: SHA256 = 2 picks
    // "sha256".
    static const char* const names[] = {"sha1", "md5", "sha256", "sha384", "sha512"};
    const int index = static_cast<int>(algorithm);
    if (index < 0 || index >= static_cast<int>(sizeof names / sizeof names[0])) {
        return HASH_ERROR_BAD_PARAMETER;
    }
    return GetHash(provider, names[index], data, length, digest, digestLength);
}

long CHash::GetHash(HashProvider provider, const char* algorithm, unsigned char* data, const unsigned int& length,
                    std::string& hex)
{
    long rc = 0;
    std::unique_ptr<COpenSSLHash> hash = startDigest(provider, algorithm, data, length, rc);
    if (!hash) {
        return rc;
    }
    rc = hash->GetHash(hex);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CHash::GetHash", rc);
    }
    return rc;
}

// -------------------------------------------------------------- COpenSSLHash

COpenSSLHash::COpenSSLHash(long& status, const char* algorithm)
{
    // A constructor cannot return a status, so each failure sets it and leaves m_bInitialized
    // false, which makes Update and GetHash refuse later.
    if (algorithm == nullptr) {
        status = HASH_ERROR_NULL_POINTER;
        return;
    }
    // As the rest of the program starts the library: never from the system's
    // configuration file, which could load providers of its own.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    m_pMdCtx = EVP_MD_CTX_new();
    if (m_pMdCtx == nullptr) {
        status = HASH_ERROR_MEMALLOC_FAILED;
        return;
    }
    // Fetched by name so that the library's default properties (FIPS mode)
    // decide which implementations are allowed.
    std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, algorithm, nullptr));
    if (!md) {
        status = HASH_ERROR_GET_DIGEST;
        return;
    }
    // The context takes its own reference to the algorithm, so md may go when the constructor
    // ends.
    if (EVP_DigestInit_ex(m_pMdCtx, md.get(), nullptr) != 1) {
        status = HASH_ERROR_INIT;
        return;
    }
    m_bInitialized = true;
    status = 0;
}

COpenSSLHash::~COpenSSLHash() { EVP_MD_CTX_free(m_pMdCtx); }

long COpenSSLHash::Update(unsigned char* data, const unsigned int& length)
{
    if (!m_bInitialized || m_bFinalized) {
        return HASH_ERROR_NOT_INITIALIZED;
    }
    // A null pointer with length 0 passes, since hashing nothing is valid.
    if (length != 0 && data == nullptr) {
        return HASH_ERROR_NULL_POINTER;
    }
    return EVP_DigestUpdate(m_pMdCtx, data, length) == 1 ? 0L : static_cast<long>(HASH_ERROR_UPDATE);
}

long COpenSSLHash::GetHash(unsigned char* buffer, unsigned int& length)
{
    if (!m_bInitialized || m_bFinalized) {
        return HASH_ERROR_NOT_INITIALIZED;
    }
    // Size and buffer are checked before finalizing, which can be done once only. A caller may
    // pass length 0, learn 32 for SHA-256, and call again on the same object.
    const int size = EVP_MD_CTX_get_size(m_pMdCtx);
    if (size <= 0) {
        return HASH_ERROR_GET_HASH;
    }
    if (length < static_cast<unsigned int>(size)) {
        length = static_cast<unsigned int>(size);
        return HASH_ERROR_INSUFFICIENT_BUFFER;
    }
    if (buffer == nullptr) {
        return HASH_ERROR_NULL_POINTER;
    }
    unsigned char work[WORK_BUFFER_SIZE];
    unsigned int produced = 0;
    if (EVP_DigestFinal_ex(m_pMdCtx, work, &produced) != 1) {
        return HASH_ERROR_GET_HASH;
    }
    memcpy(buffer, work, produced);
    // A plain memset of a buffer about to leave scope may be optimized away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(work, sizeof work);
    length = produced;
    m_bFinalized = true;
    return 0;
}
