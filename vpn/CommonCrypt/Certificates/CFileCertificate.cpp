/*
 * Wraps one X.509 certificate and signs with the private key that belongs to it, loading that key
 * from its PEM file for each signature and freeing it afterwards. Both signing methods first ask
 * signatureSize, which needs only the public key, so a length query or a short buffer ends before
 * the file is touched. They then call getPrivateKey, which works out the path and owner, reads the
 * file through readKeyFile, decodes it with the stored password and compares it with the
 * certificate. A certificate must therefore have been set, by a constructor or Open, before
 * anything is signed. The rest keeps the stacks of intermediates and anchors, each holding its own
 * references, and answers questions about the certificate.
 */
#include "CommonCrypt/Certificates/CFileCertificate.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "Common/Utility/linux/UserFileIdentity.h"
#include "TestSeams.h"

namespace {

// These three deleters let std::unique_ptr hold OpenSSL handles, so that each early return in the
// signing methods and getPrivateKey releases the key and contexts without cleanup code of its own.
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// The password callback of the PEM reader: the certificate's password, or
// none, so that an encrypted key never waits for a terminal.
int passwordCallback(char* buffer, int size, int /*rwflag*/, void* userData)
{
    const std::string* pPassword = static_cast<const std::string*>(userData);
    if (buffer == nullptr || pPassword == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Bad Parameter");
        return 0;
    }
    if (pPassword->empty()) {
        CAPPLOG_DEBUG(DBG_Informational, "Password length is zero");
        return 0;
    }
    // Cut to the buffer it would be another password: one that can never
    // match, and a wrong key is worse than a clear refusal.
    if (static_cast<int>(pPassword->size()) > size) {
        CAPPLOG_DEBUG(DBG_Error, "The key password is longer than the %d bytes the key reader takes", size);
        // A negative result reports failure to the PEM reader, while the 0 returned above stands
        // for a password of no characters.
        return -1;
    }
    // No terminating zero is written: the reader goes by the returned length, so a password of
    // exactly size bytes still fits.
    std::copy(pPassword->begin(), pPassword->end(), buffer);
    return static_cast<int>(pPassword->size());
}

// Reads the key and tells whether its PEM form was encrypted (the password
// callback was consulted).
EVP_PKEY* readPrivateKey(BIO* pBio, const std::string& password, bool& rbEncrypted)
{
    // OpenSSL hands the callback a single user pointer, so the password and the flag travel
    // together in this struct. It lives on the stack, which is enough because the callback runs
    // only during the read below.
    struct Context {
        const std::string* pPassword;
        bool bAsked;
    } context{&password, false};
    EVP_PKEY* pKey = PEM_read_bio_PrivateKey(
        pBio, nullptr,
        [](char* buffer, int size, int rwflag, void* userData) -> int {
            Context* pContext = static_cast<Context*>(userData);
            // Set before the password is looked at, so an encrypted key counts as encrypted even
            // when the password is empty or too long. getPrivateKey relies on this to choose
            // between a bad password and a damaged file.
            pContext->bAsked = true;
            return passwordCallback(buffer, size, rwflag, const_cast<std::string*>(pContext->pPassword));
        },
        &context);
    rbEncrypted = context.bAsked;
    return pKey;
}

// A PEM key is a few kilobytes; a larger file is not one.
const off_t kMaxKeyFileBytes = 1 << 20;

// Closes its descriptor on every way out of readKeyFile, and skips the -1 of a failed open. It
// must not be copied, since both copies would close the same number.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Whether a descriptor's file belongs to the owner and nobody else may write it.
bool ownedAndPrivate(const struct stat& st, uid_t owner)
{
    // The two bits form the mask 022: modes 0600 and 0644 pass, 0664 and 0602 do not. Only write
    // permission is tested here, not read permission.
    return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads the key file through descriptors that were checked, never by path:
// its directory and the file are each opened without following a link, the
// file must be a regular file, and both must belong to the key's owner and
// be writable by nobody else. Anything else could be a key someone else put
// there (root's, through a link) or could change under us.
long readKeyFile(const std::string& keyPath, uid_t owner, std::vector<char>& rBytes)
{
    // Both a directory and a file name are needed, because they are opened separately. "a.key" has
    // no slash, "/a.key" has it at position 0 and "/d/" ends with it, so all three are refused.
    // The empty path of a certificate without a key also ends here.
    const size_t slash = keyPath.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == keyPath.size()) {
        CAPPLOG_RC(DBG_Error, "open", CERTIFICATE_ERROR_PROVIDER_ERROR, "open failed on %s", keyPath.c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const std::string dir = keyPath.substr(0, slash);
    // Every refusal gives the caller the same status; only the log tells the reasons apart.
    auto refuse = [&](const std::string& path, const char* why) {
        CAPPLOG_RC(DBG_Error, "CFileCertificate::readKeyFile", CERTIFICATE_ERROR_PROVIDER_ERROR,
                   "Refusing the private key %s: %s", path.c_str(), why);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    };
    auto openFailure = [&](const std::string& path) {
        // Saved first, because the lstat below may overwrite errno. That lstat only helps to word
        // the log entry: the open has already failed and nothing is read because of it.
        const int err = errno;
        struct stat link {};
        // A link opened as a directory without following it fails with ENOTDIR.
        if (err == ELOOP || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
            return refuse(path, "a link");
        }
        if (err == ENOTDIR) {
            return refuse(path, "not a directory");
        }
        CAPPLOG_RC(DBG_Error, "open", CERTIFICATE_ERROR_PROVIDER_ERROR, "open failed on %s: errno %d (%s)",
                   path.c_str(), err, std::strerror(err));
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    };
    // Both the check of the directory and the opening of the file go through this descriptor. If
    // the directory were renamed or replaced after the check, openat would still look in the one
    // that was checked.
    Fd dirFd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dirFd.fd < 0) {
        return openFailure(dir);
    }
    struct stat st {};
    if (::fstat(dirFd.fd, &st) != 0 || !ownedAndPrivate(st, owner)) {
        return refuse(dir, "its directory belongs to someone else or others may write it");
    }
    // Non-blocking: a FIFO put there must not hold the signature up.
    Fd fileFd{
        ::openat(dirFd.fd, keyPath.c_str() + slash + 1, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (fileFd.fd < 0) {
        return openFailure(keyPath);
    }
    // The tests look at the opened file, not at its name, so what passes here is the same file
    // that is read below. The type can only be tested after opening, which is why the open must
    // not block.
    if (::fstat(fileFd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return refuse(keyPath, "not a regular file");
    }
    // Tested on its own so that the log can name the cause: once the owner is known to match,
    // ownedAndPrivate can fail only on the write bits.
    if (st.st_uid != owner) {
        return refuse(keyPath, "it belongs to another user");
    }
    if (!ownedAndPrivate(st, owner)) {
        return refuse(keyPath, "group or others may write it");
    }
    if (st.st_size > kMaxKeyFileBytes) {
        return refuse(keyPath, "too large for a key");
    }
    // One byte more than the checked size serves to notice growth. A file of 1700 bytes gets a
    // buffer of 1701: normally the reads stop at 1700 with end of file, but if byte 1701 is filled
    // the file has grown and is refused. An empty file passes with no bytes and fails later, in
    // the PEM reader.
    rBytes.assign(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t done = 0;
    while (done < rBytes.size()) {
        const ssize_t n = ::read(fileFd.fd, rBytes.data() + done, rBytes.size() - done);
        // A signal arrived before any byte was read, so the same read is simply tried again. Short
        // reads are handled by the loop itself, which goes on from done.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Part of the key may already be in the buffer. OPENSSL_cleanse is used because a
            // compiler may drop an ordinary memset of memory that is about to be released.
            OPENSSL_cleanse(rBytes.data(), rBytes.size());
            rBytes.clear();
            return openFailure(keyPath);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == rBytes.size()) {
        // It grew while being read: not the file that was checked.
        OPENSSL_cleanse(rBytes.data(), rBytes.size());
        rBytes.clear();
        return refuse(keyPath, "changed while being read");
    }
    // Shrinking a vector does not move its contents, so no second copy of the key is left behind,
    // and the caller can wipe all of it through size().
    rBytes.resize(done);
    return 0;
}

}  // namespace

CFileCertificate::CFileCertificate(long& rStatus, uint32_t uiCertStore)
    : m_uiCertStore(uiCertStore)
{
    rStatus = 0;
}

uid_t CFileCertificate::defaultKeyOwner(uint32_t uiCertStore)
{
    // A user store's key is its user's; without a store to name the user, it
    // is the user the process runs for (the real user of a set-uid run),
    // never the privileged process itself.
    return uiCertStore == CERT_STORE_PEM_MACHINE ? TestSeams::MachineCaOwner() : ::getuid();
}

// With neither a key file nor a store root, GetPrivateKeyPath stays empty, so such a certificate
// is reported as a server certificate and cannot sign.
CFileCertificate::CFileCertificate(long& rStatus, uint32_t uiCertStore, X509* pX509)
    : CFileCertificate(rStatus, uiCertStore, pX509, std::string(), std::string())
{
}

CFileCertificate::CFileCertificate(long& rStatus, uint32_t uiCertStore, X509* pX509, std::string tstrCertFile,
                                   std::string tstrPrivKeyFile)
    : m_uiCertStore(uiCertStore),
      m_tstrPrivateKeyFile(std::move(tstrPrivKeyFile)),
      m_tstrCertFile(std::move(tstrCertFile))
{
    // A constructor has no return value, so callers must look at rStatus before using the object.
    // The inner certificate is stored only after it has opened; on failure it is deleted here.
    rStatus = 0;
    COpenSSLCertificate* pCert = new (std::nothrow) COpenSSLCertificate(rStatus);
    if (pCert == nullptr) {
        rStatus = CERTIFICATE_ERROR_MEMALLOC_FAILED;
        return;
    }
    if (rStatus == 0) {
        rStatus = pCert->Open(pX509);
    }
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::COpenSSLCertificate", rStatus);
        delete pCert;
        return;
    }
    m_pOSSLCert = pCert;
}

// Sets only the store and its root; the certificate itself must still come through Open. The key
// path depends on the certificate's fingerprint, so it is worked out on demand and not here.
CFileCertificate::CFileCertificate(long& rStatus, const std::string& tstrStoreRoot, uint32_t uiCertStore)
    : m_uiCertStore(uiCertStore), m_tstrStoreRoot(tstrStoreRoot)
{
    rStatus = 0;
    if (uiCertStore != CERT_STORE_PEM_USER && uiCertStore != CERT_STORE_PEM_MACHINE) {
        rStatus = CERTIFICATE_ERROR_BAD_PARAMETER;
    }
}

CFileCertificate::~CFileCertificate()
{
    // Each call drops one reference per certificate and frees the stack, and accepts null for a
    // stack that was never made. Certificates shared with other holders live on.
    sk_X509_pop_free(m_pVerifyCerts, X509_free);
    sk_X509_pop_free(m_pTrusted, X509_free);
    sk_X509_pop_free(m_pVerifiedChain, X509_free);
    delete m_pOSSLCert;
    m_pOSSLCert = nullptr;
}

long CFileCertificate::Open(uint32_t nCertLen, const uint8_t* pCertDER)
{
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    COpenSSLCertificate* pCert = new (std::nothrow) COpenSSLCertificate(rc);
    if (pCert == nullptr) {
        CAPPLOG_RC(DBG_Error, "COpenSSLCertUtils::GetOpenSSLCertFromDER", CERTIFICATE_ERROR_MEMALLOC_FAILED,
                   "m_pOSSLCert = NULL");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    rc = pCert->Open(nCertLen, pCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetOpenSSLCertFromDER", rc);
        delete pCert;
        return rc;
    }
    // The old certificate goes only after the new one has opened, so a failed Open leaves the
    // object as it was. A pointer obtained earlier from GetX509Cert must not be used after a
    // successful one.
    delete m_pOSSLCert;
    m_pOSSLCert = pCert;
    return 0;
}

long CFileCertificate::AddVerificationCert(uint32_t nCertLen, const uint8_t* pCertDER)
{
    if (pCertDER == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pVerifyCerts == nullptr && (m_pVerifyCerts = sk_X509_new_null()) == nullptr) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // d2i_X509 moves the pointer it is given past the bytes it parsed, so it gets a copy.
    const unsigned char* p = pCertDER;
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(nCertLen));
    if (pX509 == nullptr) {
        // The failed parse leaves entries in OpenSSL's error queue, which would otherwise turn up
        // in the log of a later, unrelated failure.
        ERR_clear_error();
        return 0;  // bytes that are no certificate add nothing to the chain
    }
    if (sk_X509_push(m_pVerifyCerts, pX509) <= 0) {
        X509_free(pX509);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long CFileCertificate::SetTrusted(stack_st_X509* pTrusted)
{
    if (pTrusted == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The former anchors are replaced, not added to. They are released before the new stack
    // exists, so if the allocation fails no anchors remain and isTrusted answers false.
    sk_X509_pop_free(m_pTrusted, X509_free);
    m_pTrusted = sk_X509_new_reserve(nullptr, sk_X509_num(pTrusted));
    if (m_pTrusted == nullptr) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Anchors are never changed once read, so a reference serves as well as a copy.
    for (int i = 0; i < sk_X509_num(pTrusted); ++i) {
        X509* pCert = sk_X509_value(pTrusted, i);
        if (pCert != nullptr && X509_up_ref(pCert) == 1) {
            // The stack was created with room for every entry, so this push does not have to
            // allocate. Null entries are left out.
            sk_X509_push(m_pTrusted, pCert);
        }
    }
    return 0;
}

long CFileCertificate::AddVerificationCert(X509* pX509)
{
    if (pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pVerifyCerts == nullptr && (m_pVerifyCerts = sk_X509_new_null()) == nullptr) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (X509_up_ref(pX509) != 1 || sk_X509_push(m_pVerifyCerts, pX509) <= 0) {
        X509_free(pX509);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long CFileCertificate::Open(X509* pX509)
{
    long rc = 0;
    COpenSSLCertificate* pCert = new (std::nothrow) COpenSSLCertificate(rc);
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (rc == 0) {
        rc = pCert->Open(pX509);
    }
    if (rc != 0) {
        delete pCert;
        return rc;
    }
    delete m_pOSSLCert;
    m_pOSSLCert = pCert;
    return 0;
}

bool CFileCertificate::isTrusted() const
{
    // Until SetTrusted has been called the answer is no. The search only looks for this very
    // certificate among the anchors; it builds no chain and checks no signature or date.
    if (m_pTrusted == nullptr) {
        return false;
    }
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509() == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL cert");
        return false;
    }
    for (int i = 0; i < sk_X509_num(m_pTrusted); ++i) {
        X509* pAnchor = sk_X509_value(m_pTrusted, i);
        if (pAnchor == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL cert in trusted stack");
            continue;
        }
        if (X509_cmp(pAnchor, m_pOSSLCert->GetX509()) == 0) {  // compares the SHA-1 digests
            return true;
        }
    }
    return false;
}

X509* CFileCertificate::GetX509Cert() const
{
    return m_pOSSLCert == nullptr ? nullptr : m_pOSSLCert->GetX509();
}

stack_st_X509* CFileCertificate::GetVerifiedChain() const
{
    // X509_chain_up_ref makes a new stack and takes a reference to each certificate, so the caller
    // must free it with sk_X509_pop_free, and the result stays valid after this object is gone.
    // Null also comes back if that duplication fails.
    return m_pVerifiedChain == nullptr ? nullptr : X509_chain_up_ref(m_pVerifiedChain);
}

long CFileCertificate::GetCertType(eCertType& reCertType) const
{
    // Gives the output a defined value before the first return.
    reCertType = CERT_TYPE_INVALID;
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    long rc = m_pOSSLCert->GetCertType(reCertType);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetCertType", rc);
    }
    // A certificate without a key serves only to authenticate its holder.
    if (reCertType != CERT_TYPE_SERVER && GetPrivateKeyPath().empty()) {
        reCertType = CERT_TYPE_SERVER;
    }
    return rc;
}

long CFileCertificate::GetProperties(CERT_PROPERTIES*& rpCertProps) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = m_pOSSLCert->GetProperties(rpCertProps);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetProperties", rc);
    }
    // The same correction as in GetCertType, so that both methods report the same type. The
    // pointer is tested because this line also runs after a failed call.
    if (rpCertProps != nullptr && rpCertProps->certType != CERT_TYPE_SERVER && GetPrivateKeyPath().empty()) {
        rpCertProps->certType = CERT_TYPE_SERVER;
    }
    return rc;
}

long CFileCertificate::GetSubjectAltName(CSubjectAltName& rSubjectAltName) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = m_pOSSLCert->GetSubjectAltName(rSubjectAltName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetSubjectAltName", rc);
    }
    return rc;
}

long CFileCertificate::GetCNList(std::list<std::string>& rltstrCommonNames) const
{
    // Cleared before the first check, so that names from an earlier call cannot be taken for this
    // certificate's.
    rltstrCommonNames.clear();
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = m_pOSSLCert->GetCNList(rltstrCommonNames);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetCNList", rc);
    }
    return rc;
}

long CFileCertificate::SetPassword(const char* pPassword)
{
    // Null keeps the password set before; to go back to none, pass an empty string. The password
    // is not tried here, so a wrong one shows only when a key is next read.
    if (pPassword != nullptr) {
        m_password = SecureString<std::string>(pPassword);
    }
    return 0;
}

std::string CFileCertificate::GetPrivateKeyPath() const
{
    // A path given to the constructor wins over the store layout. Without a store root there is
    // nothing to derive, and the empty member is returned.
    if (!m_tstrPrivateKeyFile.empty() || m_tstrStoreRoot.empty()) {
        return m_tstrPrivateKeyFile;
    }
    std::string thumbprint;
    if (GetFingerprint(thumbprint, HASH_SHA1) != 0) {
        return std::string();
    }
    // The derived name is lower case, and file names are case-sensitive: under the root "/r/" a
    // fingerprint starting "AB12" gives "/r/client/private/ab12" and so on. The parameter is
    // unsigned char because std::tolower is undefined for negative values other than EOF.
    std::transform(thumbprint.begin(), thumbprint.end(), thumbprint.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return m_tstrStoreRoot + "client/private/" + thumbprint + ".key";
}

long CFileCertificate::SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature,
                                uint32_t& rnSignatureLen, eHashAlg hashAlg, eRSAPaddingType nRSAPadding)
{
    if (pHash == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL hash pointer");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A null buffer is accepted only together with length 0, which is a size query: signatureSize
    // then puts the needed size in rnSignatureLen and the call ends with
    // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER.
    if (pSignature == nullptr && rnSignatureLen != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid length request paramters");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509() == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType publicType = CERT_KEY_INVALID;
    uint32_t needed = 0;
    const long sizeRc = signatureSize(publicType, needed, rnSignatureLen);
    if (sizeRc != 0) {
        return sizeRc;
    }
    // Without padding the input must fill the whole RSA block. For a 2048-bit key that is 256
    // bytes, so a bare 32-byte digest is refused here, before the key file is read.
    if (publicType == CERT_KEY_RSA && nRSAPadding == PADDING_RSA_NONE && nHashLen != needed) {
        CAPPLOG_DEBUG(DBG_Error, "Digest is not of the expected size for RSA signing");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    EVP_PKEY* pRawKey = nullptr;
    long keyRc = getPrivateKey(pRawKey);
    if (keyRc != 0) {
        CAPPLOG_ERROR_RC("CFileCertificate::getPrivateKey", keyRc);
        return keyRc;
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key(pRawKey);
    const eCertKeyType keyType = COpenSSLCertUtils::GetKeyType(key.get());
    const int keySize = EVP_PKEY_get_size(key.get());
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // From here ok carries the result: a step runs only if those before it succeeded, and every
    // failure meets in the one log entry after EVP_PKEY_sign.
    bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) == 1;
    // An EC key skips this block, so hashAlg and nRSAPadding have no effect on it and the digest
    // is signed as given.
    if (ok && keyType == CERT_KEY_RSA) {
        const EVP_MD* pMD = COpenSSLCertUtils::HashEnumToOpenSSLMD(hashAlg, CERT_KEY_RSA);
        switch (nRSAPadding) {
        case PADDING_RSA_NONE:
            ok = nHashLen == needed && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1;
            break;
        case PADDING_RSA_PKCS1:
            // Naming the digest makes OpenSSL put its identifier in front of the hash, as PKCS#1
            // v1.5 requires, and reject a hash whose length does not fit that digest.
            ok = pMD != nullptr && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_signature_md(ctx.get(), pMD) == 1;
            break;
        case PADDING_RSA_PSS:
            // The salt is as long as the digest, for instance 32 bytes with SHA-256. The verifier
            // has to expect the same length if it checks for a fixed one.
            ok = pMD != nullptr && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_signature_md(ctx.get(), pMD) == 1 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) == 1;
            break;
        default:
            ok = false;
        }
    }
    std::vector<uint8_t> signature(static_cast<size_t>(keySize));
    // Goes in as the room available and comes back as the bytes written. The DER form of an EC
    // signature varies in length from one signature to the next, hence the resize below.
    size_t length = signature.size();
    ok = ok && EVP_PKEY_sign(ctx.get(), signature.data(), &length, pHash, nHashLen) == 1;
    if (!ok) {
        CAPPLOG_RC(DBG_Error, "EVP_PKEY_sign", CERTIFICATE_ERROR_SIGN_FAILED, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    signature.resize(length);
    // OpenSSL returns an EC signature as a DER sequence, while callers were promised the
    // fixed-width form that signatureSize measured.
    if (keyType == CERT_KEY_ECDSA) {
        std::vector<uint8_t> raw;
        long rc = COpenSSLCertUtils::GetRawSigFromECDSASig(signature, key.get(), raw);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetRawSigFromECDSASig", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        signature.swap(raw);
    }
    std::copy(signature.begin(), signature.end(), pSignature);
    // On entry this was the caller's room; on success it becomes the exact length, which may be
    // smaller than the buffer.
    rnSignatureLen = static_cast<uint32_t>(signature.size());
    return 0;
}

long CFileCertificate::signatureSize(eCertKeyType& rType, uint32_t& rNeeded, uint32_t& rnRoom) const
{
    uint32_t keyBits = 0;
    uint32_t maxSignatureSize = 0;
    // Both callers make sure that m_pOSSLCert is not null before they come here.
    const long infoRc = m_pOSSLCert->GetKeyInfo(rType, keyBits, maxSignatureSize);
    if (infoRc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetKeyInfo", infoRc);
        return infoRc;
    }
    // The size is known from the certificate's public key: a size query
    // needs neither the key file nor its password. An EC signature is
    // written in its fixed-width form (r then s), so that is the size asked
    // for, not the larger DER bound: the TLS signer hands over exactly that.
    if (rType == CERT_KEY_RSA) {
        rNeeded = maxSignatureSize;
    } else if (rType == CERT_KEY_ECDSA) {
        // Each half is the key size rounded up to whole bytes: 256 bits give 32 * 2 = 64, and 521
        // bits give (521 + 7) / 8 = 66, so 132.
        rNeeded = (keyBits + 7) / 8 * 2;
    } else {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected key type: %d", static_cast<int>(rType));
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // rnRoom changes only when it is too small. With enough room it keeps the caller's value,
    // which HashAndSignData compares with the finished signature later.
    if (rnRoom < rNeeded) {
        rnRoom = rNeeded;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    return 0;
}

long CFileCertificate::HashAndSignData(const uint8_t* pData, uint32_t uiDataLen, uint8_t* pSignature,
                                       uint32_t& ruiSignatureLen, eHashAlg hashAlg,
                                       eRSAPaddingType /*nRSAPadding*/)
{
    if (pData == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509() == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Comes before the size is worked out, so in FIPS mode even a size query that names MD5 is
    // refused.
    if (COpenSSLCertificate::InFipsMode() && hashAlg == HASH_MD5) {
        CAPPLOG_DEBUG(DBG_Error, "Trying to use MD5 in FIPS Mode");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    eCertKeyType keyType = CERT_KEY_INVALID;
    uint32_t needed = 0;
    const long sizeRc = signatureSize(keyType, needed, ruiSignatureLen);
    if (sizeRc != 0) {
        return sizeRc;
    }
    // Tested after signatureSize so that a null buffer with length 0 gets its size answer; what
    // remains here is a null buffer that claims to have enough room.
    if (pSignature == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid length request paramters");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const EVP_MD* pMD = COpenSSLCertUtils::HashEnumToOpenSSLMD(hashAlg, keyType);
    if (pMD == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "COpenSSLCertUtils::HashEnumToOpenSSLMD failed");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* pRawKey = nullptr;
    const long keyRc = getPrivateKey(pRawKey);
    if (keyRc != 0) {
        CAPPLOG_ERROR_RC("CFileCertificae::getPrivateKey", keyRc);
        return keyRc;
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key(pRawKey);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) {
        CAPPLOG_RC(DBG_Error, "EVP_MD_CTX_new", CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_CTX_new returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (EVP_SignInit_ex(ctx.get(), pMD, nullptr) != 1) {
        CAPPLOG_RC(DBG_Error, "EVP_SignInit_ex", CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_SignInit_ex failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (EVP_SignUpdate(ctx.get(), pData, uiDataLen) != 1) {
        CAPPLOG_RC(DBG_Error, "EVP_SignUpdate", CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_SignUpdate failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // EVP_SignFinal is not told how large the buffer is, so it must hold the largest signature the
    // key can make. The minimum of 1 keeps an error result of zero or less from becoming an empty
    // buffer or an enormous size.
    std::vector<uint8_t> signature(static_cast<size_t>(std::max(EVP_PKEY_get_size(key.get()), 1)));
    unsigned int length = 0;
    if (EVP_SignFinal(ctx.get(), signature.data(), &length, key.get()) != 1) {
        CAPPLOG_RC(DBG_Error, "EVP_SignFinal", CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_SignFinal failed: %s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    signature.resize(length);
    if (keyType == CERT_KEY_ECDSA) {
        std::vector<uint8_t> raw;
        const long rawRc = COpenSSLCertUtils::GetRawSigFromECDSASig(signature, key.get(), raw);
        if (rawRc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetRawSigFromECDSASig", rawRc);
            return rawRc;
        }
        signature.swap(raw);
    }
    // Nothing has been written to the caller's buffer yet, so a signature that does not fit leaves
    // it untouched.
    if (signature.size() > ruiSignatureLen) {
        CAPPLOG_RC(DBG_Error, "EVP_SignFinal", CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_SignFinal failed: %s",
                   "signature larger than its key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::copy(signature.begin(), signature.end(), pSignature);
    ruiSignatureLen = static_cast<uint32_t>(signature.size());
    return 0;
}

long CFileCertificate::getPrivateKey(EVP_PKEY*& rpKey) const
{
    // The output must start as null: a key already held there would be overwritten and leaked. It
    // is set only on success.
    if (rpKey != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509() == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    const std::string keyPath = GetPrivateKeyPath();
    std::vector<char> pem;
    // An owner set explicitly is used even if it is user 0, which is why a separate flag records
    // the setting and not a special value of m_keyOwner.
    const uid_t owner = m_bKeyOwnerSet ? m_keyOwner : defaultKeyOwner(m_uiCertStore);
    // The key is read with its owner's identity: a privileged run reaches
    // through the user's names only what the user could reach.
    UserFileIdentity::Identity ownerIdentity;
    if (!UserFileIdentity::Lookup(owner, ownerIdentity)) {
        CAPPLOG_RC(DBG_Error, "CFileCertificate::readKeyFile", CERTIFICATE_ERROR_PROVIDER_ERROR,
                   "Refusing the private key %s: no user %u owns it", keyPath.c_str(), static_cast<unsigned>(owner));
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // This error stands if the owner's identity could not be taken on, in which case the file is
    // not opened at all. The inner block keeps asOwner alive for the read alone.
    long readRc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    {
        const UserFileIdentity::Scope asOwner(ownerIdentity);
        if (asOwner.Ok()) {
            readRc = readKeyFile(keyPath, owner, pem);
        }
    }
    if (readRc != 0) {
        return readRc;
    }
    // The memory BIO reads straight from pem without copying it, so pem must stay unchanged until
    // the BIO is freed; only then is it wiped. The size limit in readKeyFile keeps the cast to int
    // in range.
    BIO* pBio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (pBio == nullptr) {
        OPENSSL_cleanse(pem.data(), pem.size());
        CAPPLOG_ERROR_RC("BIO_new_mem_buf", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        ERR_clear_error();
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    const std::string& password = m_password;
    bool bEncrypted = false;
    std::unique_ptr<EVP_PKEY, KeyFree> key(readPrivateKey(pBio, password, bEncrypted));
    BIO_free(pBio);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!key) {
        // An encrypted key that does not open is a password problem (OpenSSL
        // cannot tell a wrong password from damage); anything else is a
        // damaged file.
        const long rc = bEncrypted ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_PROVIDER_ERROR;
        CAPPLOG_RC(DBG_Error, "PEM_read_bio_PrivateKey", rc, "Failed to read private key from file: %s",
                   keyPath.c_str());
        ERR_clear_error();
        return rc;
    }
    // Compares the public half of the key with the certificate's. Without this, a readable key of
    // another certificate would produce signatures that fail only at the peer.
    if (X509_check_private_key(m_pOSSLCert->GetX509(), key.get()) != 1) {
        CAPPLOG_RC(DBG_Error, "X509_check_private_key", CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED;
    }
    // Ownership passes to the caller; both signing methods put the key straight into a unique_ptr.
    rpKey = key.release();
    return 0;
}
