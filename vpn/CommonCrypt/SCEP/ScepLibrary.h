#pragma once
// The shared base of the enrollment protocol library: one-time
// initialisation with the SCEP attribute identifiers, random bytes, the
// algorithm mappings and the constant texts of failInfo and pkiStatus.
//
//   if (scep_init() != SCEP_STATUS_SUCCESS) { ... }
//   scep_logging_set(LOG_ERR, LOG_TYPE_NORMAL);
//
// The state here is process-wide and unlocked: scep_init and
// scep_logging_set are called once, from one thread, before anything else.
#include <cstddef>

#include "CommonCrypt/SCEP/ScepTypes.h"

extern scep_oid_t scep_oids;

// Initialises the library once; later calls return success at once.
scep_status_t scep_init();
// Stops the socket layer; the library stays initialised.
scep_status_t scep_cleanup();
void scep_socketlib_init();
void scep_socketlib_cleanup();
// Registers the nine identifiers of scep_oids (called by scep_init).
scep_status_t init_oids();
// Adds 1024 fresh bytes to the crypto library's random pool.
scep_status_t scep_init_rand();
scep_status_t scep_rand_bytes(unsigned char* buffer, size_t buffer_len);
// A malloc'ed copy of len bytes; null for no bytes or len <= 0.
void* memdup(const void* mem, long len);

const EVP_MD* scep_hashalg(scep_hash_alg_t type);
// The cipher of an enveloped data; null for Blowfish and unknown values.
const EVP_CIPHER* scep_encalg(scep_enc_alg_t type);
// Names no algorithm: always null.
const char* scep_hashalg_str(scep_hash_alg_t type);

// Constant texts, never released; null for values without one.
const char* scep_failinfo_str(int fail);
const char* scep_failinfo_get(const scep_request_t* request);
const char* scep_reply_status_str(int status);
