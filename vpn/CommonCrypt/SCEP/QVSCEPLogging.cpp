/*
 * Formats the protocol library's messages into a fixed buffer and passes them to the application
 * log at a matching importance. scep_log packs its arguments for log_qv, which does the mapping
 * and formatting. The shared scep_log_ctx, created once by scep_logging_set, decides whether the
 * costly descriptions are built at all. Those are collected in a memory BIO first and then sent
 * through scep_log like other messages.
 */
#include "CommonCrypt/SCEP/QVSCEPLogging.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "Common/Base/SafeString.h"
#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/SCEP/ScepCertCheck.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"

scep_log_ctx_t* scep_log_ctx = nullptr;

namespace {

// Every library message carries the same reporting location: the library's
// messages are told apart by their text, not by where they were raised.
const unsigned kScepLogLine = 126;

const size_t kLogBufferSize = 1024;

}  // namespace

// Only the flags of the call that creates the context count. If memory runs out the context stays
// null, which readers take as debug output off.
scep_status_t scep_logging_set(uint32_t flags, int32_t)
{
    if (scep_log_ctx == nullptr) {
        scep_log_ctx_t* ctx = static_cast<scep_log_ctx_t*>(calloc(1, sizeof(scep_log_ctx_t)));
        if (ctx != nullptr) {
            ctx->level = flags;
            ctx->pname = strdup("scep");
            scep_log_ctx = ctx;
        }
    }
    return SCEP_STATUS_SUCCESS;
}

// Leaves the context and its level in place.
scep_status_t scep_logging_unset(uint32_t)
{
    return SCEP_STATUS_SUCCESS;
}

// The file is not used; messages keep going to the application log.
scep_status_t scep_logging_file_set(FILE*)
{
    return SCEP_STATUS_SUCCESS;
}

bool scep_log_debug_enabled()
{
    return scep_log_ctx != nullptr && (scep_log_ctx->level & LOG_DEBUG) != 0;
}

void scep_log(uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_qv("scep_log", __FILE__, kScepLogLine, level, format, args);
    va_end(args);
}

void log_qv(const char* pFunctionName, const char* pFilename, unsigned lineNumber, uint32_t level,
            const char* fmtstr, va_list args)
{
    // LOG_INFO relies on this default, and an unrecognized level is still logged, as informational
    // with the text "Unknown".
    Logging::DebugImportance importance = DBG_Informational;
    const char* levelText = "Unknown";
    switch (level) {
    case LOG_ERR:
        importance = DBG_Error;
        levelText = "Error";
        break;
    case LOG_WARN:
        importance = DBG_Warning;
        levelText = "Warn";
        break;
    case LOG_INFO:
        levelText = "Info";
        break;
    case LOG_DEBUG:
        // Returns before formatting, so a dropped message costs little.
        return;
    default:
        break;
    }
    char buffer[kLogBufferSize] = {};
    safe_vsnprintfA(buffer, sizeof buffer, fmtstr, args);
    // The finished text is passed as an argument, not as the format, so a percent sign in a
    // certificate name is not interpreted again.
    CAppLog::LogDebugMessage(pFunctionName, pFilename, lineNumber, importance, "%s : %s", levelText, buffer);
}

void scep_log_openssl_err()
{
    // An algorithm fetch refused while FIPS properties are the default is how
    // OpenSSL 3 reports an algorithm outside FIPS mode.
    const unsigned long head = ERR_peek_error();
    // The head was only peeked at, so the entry stays for the dump below. This test must come
    // before ERR_print_errors, which empties the queue.
    if (head != 0 && ERR_GET_LIB(head) == ERR_LIB_EVP && ERR_GET_REASON(head) == ERR_R_UNSUPPORTED &&
        EVP_default_properties_is_fips_enabled(nullptr) == 1) {
        scep_log(LOG_ERR,
                 "Certificate enrollment required an algorithm not supported in FIPS mode. This error usually "
                 "indicates a non-FIPS compliant ceriticate authority is being used(e.g. MS 2000 CA).");
    }
    if (!scep_log_debug_enabled()) {
        return;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return;
    }
    ERR_print_errors(bio);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length > 0 && data != nullptr) {
        // A memory BIO does not terminate its data, so the text is copied by length.
        std::string text(data, static_cast<size_t>(length));
        scep_log(LOG_DEBUG, "openssl errors: %s\n", text.c_str());
    }
    BIO_free(bio);
}

void scep_log_cert_info(X509* cert, scep_hash_alg_t hash_alg)
{
    if (!scep_log_debug_enabled() || cert == nullptr) {
        return;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return;
    }
    if (scep_cert_info_bio(bio, cert, hash_alg) == 1) {
        // Adds the terminator that %s below depends on. The logged count is that of all bytes in
        // the BIO, terminators included.
        BIO_write(bio, "", 1);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        if (length > 0 && data != nullptr) {
            scep_log(LOG_DEBUG, "%d:%s", static_cast<int>(length), data);
        }
    }
    BIO_free(bio);
}

int scep_cert_info_bio(BIO* bio, X509* cert, scep_hash_alg_t fp_alg)
{
    if (bio == nullptr || cert == nullptr) {
        return 0;
    }
    char name[1024];
    // In the lines below ok stands last in each condition, so a failed write is remembered but the
    // remaining ones are still attempted.
    bool ok = true;
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
    ok = BIO_printf(bio, "found certificate with:\n   subject: %s\n", name) > 0 && ok;
    X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof name);
    ok = BIO_printf(bio, "   issuer: %s\n", name) > 0 && ok;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    if (serial != nullptr) {
        ok = BIO_printf(bio, "   Serial: %lu\n", static_cast<unsigned long>(ASN1_INTEGER_get(serial))) > 0 && ok;
    }
    const scep_hash_alg_t alg = fp_alg == SCEP_HASH_UNKNOWN ? SCEP_HASH_SHA1 : fp_alg;
    char* fingerprint = scep_cert_fingerprint(cert, alg);
    // A fingerprint that cannot be made only leaves its line out; it does not count as a failure.
    if (fingerprint != nullptr) {
        ok = BIO_printf(bio, "   %s fingerprint: %s\n", OBJ_nid2sn(EVP_MD_get_type(scep_hashalg(alg))),
                        fingerprint) > 0 && ok;
        free(fingerprint);
    }
    // The search starts at -1 to include the first extension. A certificate without key usage
    // simply gets no usage line.
    const int at = X509_get_ext_by_NID(cert, NID_key_usage, -1);
    if (at >= 0) {
        ok = BIO_printf(bio, "   usage: ") > 0 && ok;
        ok = X509V3_EXT_print(bio, X509_get_ext(cert, at), 0, 0) == 1 && ok;
        ok = BIO_printf(bio, "\n") > 0 && ok;
    }
    ok = BIO_printf(bio, "%c", '\0') > 0 && ok;
    ok = BIO_flush(bio) == 1 && ok;
    return ok ? 1 : 0;
}
