#pragma once
// The logging path of the enrollment protocol library. Every message goes
// through the sink log_qv into the application log, which maps the library's
// levels to importances and drops LOG_DEBUG; the LOG_DEBUG bit of the log
// context only switches on the expensive debug output (error-queue dumps,
// certificate descriptions, nonces), which goes the same way.
#include <cstdarg>

#include <openssl/bio.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

// The process-wide log context: null until scep_logging_set.
extern scep_log_ctx_t* scep_log_ctx;

// Creates the log context once; a second call changes nothing. `type` is
// ignored. Always reports success.
scep_status_t scep_logging_set(uint32_t flags, int32_t type);
scep_status_t scep_logging_unset(uint32_t flags);
scep_status_t scep_logging_file_set(FILE* fp);
// Whether the log context asks for debug output.
bool scep_log_debug_enabled();

void scep_log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The sink: formats into 1024 bytes (longer text is cut) and hands the line
// to the application log.
void log_qv(const char* pFunctionName, const char* pFilename, unsigned lineNumber, uint32_t level,
            const char* fmtstr, va_list args) __attribute__((format(printf, 5, 0)));

// Names a FIPS refusal at the head of the crypto library's error queue; with
// debug output on, also logs the whole queue (which empties it). Without it
// the queue is left as it is.
void scep_log_openssl_err();

// Debug description of a certificate (subject, issuer, serial, fingerprint,
// key usage); nothing unless debug output is on.
void scep_log_cert_info(X509* cert, scep_hash_alg_t hash_alg);
// Writes that description to `bio`; 1 when every write and the flush worked.
int scep_cert_info_bio(BIO* bio, X509* cert, scep_hash_alg_t fp_alg);
