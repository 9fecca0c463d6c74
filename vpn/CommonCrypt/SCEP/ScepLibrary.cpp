/*
 * Keeps the process-wide base for SCEP work: registered attribute identifiers, random bytes, and
 * lookups from enum values to OpenSSL algorithms or fixed texts. scep_init runs init_oids and then
 * scep_init_rand, and marks the library as initialised only when both report success. Code that
 * finds attributes through scep_oids must run after that. The algorithm and text lookups touch no
 * shared state and answer null for values they do not list.
 */
#include "CommonCrypt/SCEP/ScepLibrary.h"

#include <cstdlib>
#include <cstring>

#include <openssl/objects.h>
#include <openssl/rand.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"

// Each field holds the number OpenSSL assigned at registration, valid in this process only. Zero
// is NID_undef, so a field not yet filled matches no registered object.
scep_oid_t scep_oids;

namespace {

bool scep_initted = false;

// Ties an identifier to the scep_oids field that receives its number. The pointer to member lets
// init_oids fill the fields in one loop, so a new identifier needs a field and a table row but no
// further code.
struct OidEntry {
    int32_t scep_oid_t::*field;
    const char* oid;
    const char* shortName;
    const char* longName;
};

// The first seven are RFC 8894's; the last two sit under the documentation
// enterprise arc (RFC 5612), since only this client and its CA read them.
const OidEntry kOids[] = {
    {&scep_oid_t::nid_messageType, "2.16.840.1.113733.1.9.2", "messageType", "messageType"},
    {&scep_oid_t::nid_pkiStatus, "2.16.840.1.113733.1.9.3", "pkiStatus", "pkiStatus"},
    {&scep_oid_t::nid_failInfo, "2.16.840.1.113733.1.9.4", "failInfo", "failInfo"},
    {&scep_oid_t::nid_senderNonce, "2.16.840.1.113733.1.9.5", "senderNonce", "senderNonce"},
    {&scep_oid_t::nid_recipientNonce, "2.16.840.1.113733.1.9.6", "recipientNonce", "recipientNonce"},
    {&scep_oid_t::nid_transId, "2.16.840.1.113733.1.9.7", "transId", "transId"},
    {&scep_oid_t::nid_extensionReq, "2.16.840.1.113733.1.9.8", "extensionReq", "extensionReq"},
    {&scep_oid_t::nid_authz, "1.3.6.1.4.1.32473.1.1", "authzBlob", "authorization Blob"},
    {&scep_oid_t::nid_validity, "1.3.6.1.4.1.32473.1.2", "validity", "validity Period"},
};

}  // namespace

scep_status_t scep_init()
{
    // This guard matters beyond saving time. A second init_oids would clear scep_oids and then
    // fail, because OBJ_create refuses a name that is already registered.
    if (scep_initted) {
        return SCEP_STATUS_SUCCESS;
    }
    const scep_status_t status = init_oids();
    if (status != SCEP_STATUS_SUCCESS) {
        return status;
    }
    const scep_status_t rand = scep_init_rand();
    if (rand == SCEP_STATUS_SUCCESS) {
        scep_initted = true;
        scep_socketlib_init();
    }
    return rand;
}

scep_status_t scep_cleanup()
{
    scep_socketlib_cleanup();
    return SCEP_STATUS_SUCCESS;
}

void scep_socketlib_init() {}

void scep_socketlib_cleanup() {}

scep_status_t init_oids()
{
    memset(&scep_oids, 0, sizeof scep_oids);
    for (const OidEntry& entry : kOids) {
        const int nid = OBJ_create(entry.oid, entry.shortName, entry.longName);
        // Registration stops at the first refusal. Fields of earlier rows keep their numbers, and
        // the failing row and those after it stay 0.
        if (nid == NID_undef) {
            scep_log(LOG_ERR, "cannot create OIDs");
            return SCEP_STATUS_ERROR;
        }
        scep_oids.*entry.field = nid;
    }
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_init_rand()
{
    // Fresh bytes from the kernel's generator, not a fixed pattern: seeding
    // with known bytes would add nothing.
    unsigned char seed[1024];
    // The buffer is mixed in only when it was really filled. The entropy estimate of 0.0 tells
    // OpenSSL not to count these bytes, as they came from its own generator. A failure here does
    // not fail the initialisation.
    if (RAND_priv_bytes(seed, sizeof seed) == 1) {
        RAND_add(seed, sizeof seed, 0.0);
    }
    OPENSSL_cleanse(seed, sizeof seed);
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_rand_bytes(unsigned char* buffer, size_t buffer_len)
{
    // RAND_bytes takes an int, so a larger length is refused before the cast could change it. On
    // an error the buffer must not be used as random data.
    if (buffer == nullptr || buffer_len > static_cast<size_t>(INT32_MAX)) {
        return SCEP_STATUS_ERROR;
    }
    return RAND_bytes(buffer, static_cast<int>(buffer_len)) == 1 ? SCEP_STATUS_SUCCESS : SCEP_STATUS_ERROR;
}

// The length is a signed long, so negative lengths can arrive and are refused before they turn
// into huge sizes. The caller releases the copy with free.
void* memdup(const void* mem, long len)
{
    if (mem == nullptr || len <= 0) {
        return nullptr;
    }
    void* copy = malloc(static_cast<size_t>(len));
    if (copy != nullptr) {
        memcpy(copy, mem, static_cast<size_t>(len));
    }
    return copy;
}

// The result is a constant object owned by OpenSSL and is not freed. Callers have to test for null
// before they digest or sign with it.
const EVP_MD* scep_hashalg(scep_hash_alg_t type)
{
    switch (type) {
    case SCEP_HASH_MD5:
        return EVP_md5();
    case SCEP_HASH_SHA1:
        return EVP_sha1();
    case SCEP_HASH_SHA256:
        return EVP_sha256();
    case SCEP_HASH_SHA224:
        return EVP_sha224();
    case SCEP_HASH_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// The choice also fixes the key material: SCEP_ENC_AES takes a 16-byte key and a 16-byte IV,
// SCEP_ENC_3DES a 24-byte key and an 8-byte IV.
const EVP_CIPHER* scep_encalg(scep_enc_alg_t type)
{
    switch (type) {
    case SCEP_ENC_DES:
        return EVP_des_cbc();
    case SCEP_ENC_3DES:
        return EVP_des_ede3_cbc();
    case SCEP_ENC_AES:
        return EVP_aes_128_cbc();
    default:
        return nullptr;
    }
}

const char* scep_hashalg_str(scep_hash_alg_t)
{
    return nullptr;
}

const char* scep_failinfo_str(int fail)
{
    switch (fail) {
    case SCEP_FAILINFO_NONE:
        return "No Failinfo provided";
    case SCEP_FAILINFO_BADALG:
        return "Unrecognized or unsupported algorithm ident";
    case SCEP_FAILINFO_BADMSGCHK:
        return "Integrity check failed";
    case SCEP_FAILINFO_BADREQ:
        return "Transaction not permitted or supported";
    case SCEP_FAILINFO_BADTIME:
        return "Message time field was not sufficiently close to the system time";
    case SCEP_FAILINFO_BADCERTID:
        return "No certificate could be identified matching";
    default:
        return nullptr;
    }
}

// Null can mean either no request or a fail_info value without a text, so callers cannot tell the
// two apart.
const char* scep_failinfo_get(const scep_request_t* request)
{
    return request == nullptr ? nullptr : scep_failinfo_str(request->reply.fail_info);
}

const char* scep_reply_status_str(int status)
{
    switch (status) {
    case SCEP_REPLY_STATUS_SUCCESS:
        return "SUCCESS";
    case SCEP_REPLY_STATUS_FAILURE:
        return "FAILURE";
    case SCEP_REPLY_STATUS_PENDING:
        return "PENDING";
    case SCEP_REPLY_STATUS_UNKNOWN:
        return "unknown";
    default:
        return nullptr;
    }
}
