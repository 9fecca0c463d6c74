#pragma once
// The data of the enrollment protocol library: its status codes (success is
// SCEP_STATUS_SUCCESS, 3, never 0), the protocol enumerations of RFC 8894 and
// the records one transaction works on. Every object is an OpenSSL object or
// a plain record handed out as an owned pointer with its own destroy call.
#include <cstddef>
#include <cstdint>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

// Callers compare with SCEP_STATUS_SUCCESS; 0 is a failure.
enum scep_status_t : int32_t {
    SCEP_STATUS_ERROR = 0,    // bad argument, missing object, allocation failure, protocol error
    SCEP_STATUS_PENDING = 1,  // the CA has not decided yet
    SCEP_STATUS_FAILURE = 2,  // the CA answered with pkiStatus FAILURE
    SCEP_STATUS_SUCCESS = 3,
    SCEP_STATUS_TIMEOUT = 4,  // declared, never produced
    SCEP_STATUS_SS = 5,       // declared, never produced
    SCEP_STATUS_FILE = 6,     // declared, never produced
    SCEP_STATUS_NET = 7,      // the CA could not be reached
    SCEP_STATUS_P7 = 8,       // building or reading a PKCS#7 message failed
};

enum scep_hash_alg_t : int32_t {
    SCEP_HASH_UNKNOWN = 0,
    SCEP_HASH_MD5 = 1,
    SCEP_HASH_SHA1 = 2,
    SCEP_HASH_SHA256 = 3,
    SCEP_HASH_SHA224 = 4,
    SCEP_HASH_SHA512 = 5,
};

// AES (AES-128-CBC, what RFC 8894 prefers and CAs advertise as "AES" or
// "SCEPStandard") is the cipher to offer; single DES is only ever read.
enum scep_enc_alg_t : int32_t {
    SCEP_ENC_UNKNOWN = 0,
    SCEP_ENC_BLOWFISH = 1,
    SCEP_ENC_DES = 2,
    SCEP_ENC_3DES = 3,
    SCEP_ENC_AES = 4,
};

// The messageType of a pkiMessage.
enum scep_request_type_t : int32_t {
    SCEP_REQUEST_UNKNOWN = -1,
    SCEP_REQUEST_PKCSREQ = 19,
    SCEP_REQUEST_GETCERTINIT = 20,
    SCEP_REQUEST_GETCERT = 21,
    SCEP_REQUEST_GETCRL = 22,
};

enum scep_reply_type_t : int32_t {
    SCEP_REPLY_CERTREP = 3,
};

// The pkiStatus of a CertRep.
enum scep_reply_status_t : int32_t {
    SCEP_REPLY_STATUS_UNKNOWN = -1,
    SCEP_REPLY_STATUS_SUCCESS = 0,
    SCEP_REPLY_STATUS_FAILURE = 2,
    SCEP_REPLY_STATUS_PENDING = 3,
};

enum scep_failinfo_t : int32_t {
    SCEP_FAILINFO_NONE = -1,
    SCEP_FAILINFO_BADALG = 0,
    SCEP_FAILINFO_BADMSGCHK = 1,
    SCEP_FAILINFO_BADREQ = 2,
    SCEP_FAILINFO_BADTIME = 3,
    SCEP_FAILINFO_BADCERTID = 4,
};

enum scep_operation_t : int32_t {
    SCEP_OPERATION_UNKNOWN = 0,
    SCEP_OPERATION_GETCA = 1,
    SCEP_OPERATION_ENROLL = 2,
    SCEP_OPERATION_GETCERT = 3,
    SCEP_OPERATION_GETCRL = 4,
    SCEP_OPERATION_GETCAPS = 5,
    SCEP_OPERATION_GETNEXTCA = 6,
};

// Bits of the log context's level; only LOG_DEBUG is ever consulted.
enum LOGGING_LEVELS : uint32_t {
    LOG_NONE = 0,
    LOG_ERR = 1,
    LOG_WARN = 2,
    LOG_INFO = 4,
    LOG_DEBUG = 8,
};

enum LOGGING_TYPE : int32_t {
    LOG_TYPE_NORMAL = 0,
    LOG_TYPE_NO_FUNCNAME = 1,
    LOG_TYPE_ADD_LEVEL = 2,  // accepted, has no effect
};

// Object numbers of the SCEP attributes, filled once by init_oids.
struct scep_oid_t {
    int32_t nid_messageType;
    int32_t nid_pkiStatus;
    int32_t nid_failInfo;
    int32_t nid_senderNonce;
    int32_t nid_recipientNonce;
    int32_t nid_transId;
    int32_t nid_extensionReq;
    int32_t nid_authz;
    int32_t nid_validity;
};

struct scep_log_ctx_t {
    uint32_t level;  // LOGGING_LEVELS bits
    char* pname;     // copied, never read
};

// Which member of scep_cert_bundle_t::u is valid.
enum cert_bundle_type : int32_t {
    CA_ONLY = 0,
    USAGE_CERT = 1,
    SIG_ENC_CERT = 2,
};

struct scep_cert_pair_t {
    X509* encryption_cert;
    X509* signature_cert;
};

// A CA as a client sees it. Every certificate is the bundle's own copy in
// `certs` (the CA first, then the usage certificate or the encryption and
// signature pair); the other fields borrow from that list.
struct scep_cert_bundle_t {
    STACK_OF(X509) * certs;
    int32_t num_certs;  // entries when the bundle was made, before merging
    X509* cacert;
    cert_bundle_type type;
    union {
        scep_cert_pair_t p;
        X509* general_usage_cert;
    } u;
};

// Opaque authorization bytes that travel as an extension or an attribute
// under nid_authz; shared by counting holders.
struct scep_authz_t {
    int32_t refcount;
    int32_t oid;
    int32_t crit;
    ASN1_OCTET_STRING* data;
};

struct scep_nonce_t {
    uint32_t len;
    unsigned char* nonce;  // owned
};

struct scep_p10_info_t {
    X509_NAME* subject_name_ssl;  // owned
    char* challenge_password;     // owned; wiped before release
    EVP_PKEY* sig_pkey;           // borrowed
    scep_authz_t* authorization;  // one hold
    char* usage;                  // owned
    char* xusage;                 // owned
    char* basic_constraints;      // owned
    long validity;
};

struct scep_reply_t {
    int32_t reply_type;  // not set by the library
    scep_reply_status_t scep_reply_status;
    scep_failinfo_t fail_info;
    PKCS7* p7_reply;  // decrypted certificates-only container of a SUCCESS reply
};

// One transaction.
struct scep_request_t {
    scep_cert_bundle_t* ca_certs;  // borrowed
    scep_hash_alg_t sig_alg_type;
    scep_enc_alg_t enc_alg_type;
    scep_hash_alg_t fp_alg_type;
    X509* wrapping_sig_cert;
    EVP_PKEY* sig_pkey;  // borrowed
    X509_REQ* p10_request;
    scep_p10_info_t p10_info;
    scep_nonce_t* sender_nonce;  // owned
    scep_request_type_t request_type;
    scep_operation_t operation;
    char* transaction_id;  // owned
    scep_authz_t* p7_authorization;  // one hold
    unsigned long serial;
    unsigned char* request_payload;
    size_t request_payload_len;
    scep_reply_t reply;
    // What the request made for itself and alone holds: a PKCS#10 request,
    // a self-signed wrapping certificate, a key of a quick enrollment.
    // Released with the request.
    X509_REQ* own_p10_request;
    X509* own_wrapping_cert;
    EVP_PKEY* own_pkey;
};
