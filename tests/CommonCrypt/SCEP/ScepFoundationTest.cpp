// Initialisation, the algorithm and text tables, and the logging path.
#include <gtest/gtest.h>

#include <functional>

#include <openssl/asn1err.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pemerr.h>

#include "CommonCrypt/SCEP/ScepTestKit.h"

namespace {

// Strips the three header lines so that a test compares the message alone. A record without a
// "Line: " header comes back whole, so a failed comparison still shows all of its text.
std::string messageOf(const testsupport::CapturedRecord& record)
{
    // The record is "Function: ...\nFile: ...\nLine: ...\n<message>".
    const size_t at = record.text.find("\nLine: ");
    // The search starts one past the match because the match itself opens with a newline. Starting
    // at that newline would leave the "Line: " header in the result.
    const size_t end = at == std::string::npos ? std::string::npos : record.text.find('\n', at + 1);
    return end == std::string::npos ? record.text : record.text.substr(end + 1);
}

// Turns the library's debug output on for one test. The context is
// process-wide and scep_logging_set changes it only once, so the test
// flips the bit itself.
struct DebugOutputOn {
    DebugOutputOn() { scep_log_ctx->level |= LOG_DEBUG; }
    // Clears the bit on every way out of the test, a failed ASSERT included, so later tests in the
    // process start without debug output. It does not restore an earlier value: the bit is off
    // afterwards even if it was set before.
    ~DebugOutputOn() { scep_log_ctx->level &= ~static_cast<uint32_t>(LOG_DEBUG); }
};

TEST(Init, OnceAndIdentifiers)
{
    scepkit::library();
    // OBJ_new_nid(0) reserves nothing and returns the NID that would be handed out next. Equal
    // values before and after the second scep_init() therefore show that it registered no objects.
    const int nextNid = OBJ_new_nid(0);
    EXPECT_EQ(scep_init(), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(OBJ_new_nid(0), nextNid);  // nothing registered again

    struct Row {
        int nid;
        const char* oid;
        const char* shortName;
        const char* longName;
    };
    // A null oid leaves the numeric form unchecked, and such a row compares the two names only.
    const Row rows[] = {
        {scep_oids.nid_messageType, "2.16.840.1.113733.1.9.2", "messageType", "messageType"},
        {scep_oids.nid_pkiStatus, "2.16.840.1.113733.1.9.3", "pkiStatus", "pkiStatus"},
        {scep_oids.nid_failInfo, "2.16.840.1.113733.1.9.4", "failInfo", "failInfo"},
        {scep_oids.nid_senderNonce, "2.16.840.1.113733.1.9.5", "senderNonce", "senderNonce"},
        {scep_oids.nid_recipientNonce, "2.16.840.1.113733.1.9.6", "recipientNonce", "recipientNonce"},
        {scep_oids.nid_transId, "2.16.840.1.113733.1.9.7", "transId", "transId"},
        {scep_oids.nid_extensionReq, "2.16.840.1.113733.1.9.8", "extensionReq", "extensionReq"},
        {scep_oids.nid_authz, nullptr, "authzBlob", "authorization Blob"},
        {scep_oids.nid_validity, nullptr, "validity", "validity Period"},
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.nid, NID_undef) << row.shortName;
        EXPECT_STREQ(OBJ_nid2sn(row.nid), row.shortName);
        EXPECT_STREQ(OBJ_nid2ln(row.nid), row.longName);
        if (row.oid != nullptr) {
            char text[64];
            // The final 1 asks for dotted digits; with 0 OpenSSL would write the registered name
            // instead.
            OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(row.nid), 1);
            EXPECT_STREQ(text, row.oid);
        }
    }
    // The context was made once: a later call changes nothing.
    EXPECT_EQ(scep_logging_set(LOG_DEBUG, LOG_TYPE_NORMAL), SCEP_STATUS_SUCCESS);
    // The setter reports success even though it changed nothing, so only this check shows that the
    // level was ignored.
    EXPECT_FALSE(scep_log_debug_enabled());
}

TEST(Sink, LevelsMapToImportances)
{
    testsupport::CaptureStore& log = scepkit::library();
    struct Row {
        uint32_t level;
        bool reaches;
        Logging::DebugImportance importance;
        const char* text;
    };
    // A level is matched as a whole value, not bit by bit. The texts show LOG_ERR as 1 and
    // LOG_WARN as 2, yet their combination 3 is neither: it goes out as informational with the
    // prefix "Unknown".
    const Row rows[] = {
        {LOG_ERR, true, DBG_Error, "Error : note 1"},
        {LOG_WARN, true, DBG_Warning, "Warn : note 2"},
        {LOG_INFO, true, DBG_Informational, "Info : note 4"},
        {LOG_DEBUG, false, DBG_Informational, ""},
        {3, true, DBG_Informational, "Unknown : note 3"},
        {16, true, DBG_Informational, "Unknown : note 16"},
    };
    for (const Row& row : rows) {
        log.clear();
        scep_log(row.level, "note %u", row.level);
        const std::vector<testsupport::CapturedRecord> records = log.records();
        if (!row.reaches) {
            EXPECT_TRUE(records.empty()) << row.level;
            continue;
        }
        // Must stop the test on a mismatch, since the checks below index records[0].
        ASSERT_EQ(records.size(), 1u) << row.level;
        EXPECT_EQ(records[0].importance, row.importance);
        EXPECT_EQ(messageOf(records[0]), row.text);
        // The header names the sink itself as the function, not the code that called it.
        EXPECT_NE(records[0].text.find("Function: scep_log\n"), std::string::npos);
    }
    // Debug output asked for or not, LOG_DEBUG stays out of the log.
    DebugOutputOn debug;
    // The record of the last row, level 16, is still in the capture and would make the check for
    // an empty log fail.
    log.clear();
    scep_log(LOG_DEBUG, "never");
    EXPECT_TRUE(log.records().empty());
}

TEST(Sink, LongMessagesAreCut)
{
    testsupport::CaptureStore& log = scepkit::library();
    log.clear();
    const std::string text(2000, 'x');
    scep_log(LOG_ERR, "%s", text.c_str());
    ASSERT_EQ(log.records().size(), 1u);
    // The cut applies to the formatted message and not to the prefix: of 2000 characters 1023
    // remain, and with the 8 of "Error : " the text is 1031 long.
    EXPECT_EQ(messageOf(log.records()[0]), "Error : " + std::string(1023, 'x'));
}

// The FIPS refusal is named only for what OpenSSL 3 reports when FIPS
// properties refuse an algorithm: an unsupported fetch in the EVP library.
TEST(OpenSslErrors, FipsRefusalIsNamedByLibraryAndReason)
{
    testsupport::CaptureStore& log = scepkit::library();
    const std::string fipsText = "Certificate enrollment required an algorithm not supported in FIPS mode.";
    struct Row {
        const char* name;
        bool fips;
        std::function<void()> fail;
        bool named;
    };
    // The first two rows both fetch an algorithm that cannot be had, and only the one under FIPS
    // properties is named. The last two fail under FIPS properties for unrelated reasons and must
    // not be named.
    const Row rows[] = {
        {"digest refused under FIPS properties", true,
         [] { EVP_MD_free(EVP_MD_fetch(nullptr, "MD5", nullptr)); }, true},
        {"cipher missing without FIPS", false,
         [] { EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr)); }, false},
        {"reason 184 of another library", true, [] { ERR_raise(ERR_LIB_ASN1, ASN1_R_ILLEGAL_TIME_VALUE); }, false},
        {"another error under FIPS properties", true, [] { ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE); }, false},
    };
    for (const Row& row : rows) {
        // ERR_peek_error returns the oldest entry, so anything left from the row before would be
        // taken for the error of this one.
        ERR_clear_error();
        log.clear();
        ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, row.fips ? 1 : 0), 1);
        row.fail();
        const unsigned long queued = ERR_peek_error();
        ASSERT_NE(queued, 0u) << row.name;
        scep_log_openssl_err();
        // The properties belong to the default library context, which the whole process shares, so
        // they go off again before the next row or test fetches anything. The logging call above
        // runs while they are still set.
        EXPECT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);
        EXPECT_EQ(log.has(fipsText), row.named) << row.name;
        // Without debug output the queue is left as it was.
        EXPECT_EQ(ERR_peek_error(), queued) << row.name;
    }
    // The rows leave their errors queued, so the last one is removed here before other tests run
    // on this thread.
    ERR_clear_error();
}

// The counterpart of the check above: with the debug bit set, logging consumes the queue, so a
// caller cannot look at the error afterwards.
TEST(OpenSslErrors, DebugOutputEmptiesTheQueue)
{
    scepkit::library();
    DebugOutputOn debug;
    ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    scep_log_openssl_err();
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(DebugOutput, NoncesNeverReachStandardOutput)
{
    scepkit::library();
    DebugOutputOn debug;
    const unsigned char bytes[16] = {0xAB};
    scep_nonce_t* nonce = scep_nonce_create(sizeof bytes, bytes);
    ::testing::internal::CaptureStdout();
    print_nonce(nonce, "Sender Nonce before send");
    // Pushes out what stdio still buffers, so that a printed nonce could not be missed when the
    // captured text is read.
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    scep_nonce_destroy(nonce);
    // scep_nonce_destroy does not release the holder itself, which is why it is freed separately
    // and last.
    free(nonce);
}

TEST(DebugOutput, CertificateDescription)
{
    scepkit::library();
    testsupport::ScepCa ca;
    BIO* bio = BIO_new(BIO_s_mem());
    // With an unknown hash the description still carries a fingerprint, and the check below finds
    // it to be SHA1.
    ASSERT_EQ(scep_cert_info_bio(bio, ca.ca().cert.get(), SCEP_HASH_UNKNOWN), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    ASSERT_GT(length, 0);
    // The terminator is part of the written length. The next line relies on it when it reads the
    // buffer, which still belongs to the BIO, as a C string.
    EXPECT_EQ(data[length - 1], '\0');
    const std::string text(data);
    char* sha1 = scep_cert_fingerprint(ca.ca().cert.get(), SCEP_HASH_SHA1);
    // rfind with position 0 can match only at the start, so this is a prefix test. It ends before
    // the serial number, whose value is not compared.
    EXPECT_EQ(text.rfind("found certificate with:\n   subject: /O=Quillon Test/CN=SCEP CA\n"
                         "   issuer: /O=Quillon Test/CN=SCEP CA\n   Serial: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n   SHA1 fingerprint: " + std::string(sha1) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n   usage: Digital Signature, Key Encipherment, Certificate Sign, CRL Sign\n"),
              std::string::npos)
        << text;
    free(sha1);
    BIO_free(bio);
}

TEST(Tables, AlgorithmsAndTexts)
{
    scepkit::library();
    struct HashRow {
        scep_hash_alg_t alg;
        int nid;
    };
    for (const HashRow& row : {HashRow{SCEP_HASH_MD5, NID_md5}, HashRow{SCEP_HASH_SHA1, NID_sha1},
                               HashRow{SCEP_HASH_SHA256, NID_sha256}, HashRow{SCEP_HASH_SHA224, NID_sha224},
                               HashRow{SCEP_HASH_SHA512, NID_sha512}, HashRow{SCEP_HASH_UNKNOWN, NID_undef}}) {
        const EVP_MD* md = scep_hashalg(row.alg);
        // A missing digest is mapped to NID_undef, so the unknown algorithm is compared like the
        // others and no null pointer is dereferenced.
        EXPECT_EQ(md == nullptr ? NID_undef : EVP_MD_get_type(md), row.nid);
        EXPECT_EQ(scep_hashalg_str(row.alg), nullptr);
    }
    struct CipherRow {
        scep_enc_alg_t alg;
        int nid;
    };
    // Blowfish has an enumerator but no cipher behind it and gives null just as the unknown
    // algorithm does.
    for (const CipherRow& row : {CipherRow{SCEP_ENC_DES, NID_des_cbc}, CipherRow{SCEP_ENC_3DES, NID_des_ede3_cbc},
                                 CipherRow{SCEP_ENC_AES, NID_aes_128_cbc}, CipherRow{SCEP_ENC_BLOWFISH, NID_undef},
                                 CipherRow{SCEP_ENC_UNKNOWN, NID_undef}}) {
        const EVP_CIPHER* cipher = scep_encalg(row.alg);
        EXPECT_EQ(cipher == nullptr ? NID_undef : EVP_CIPHER_get_nid(cipher), row.nid);
    }
    EXPECT_STREQ(scep_failinfo_str(-1), "No Failinfo provided");
    EXPECT_STREQ(scep_failinfo_str(2), "Transaction not permitted or supported");
    EXPECT_STREQ(scep_failinfo_str(4), "No certificate could be identified matching");
    // The value after the last text gives null, while -1 has a text of its own. Whoever prints the
    // result has to allow for null.
    EXPECT_EQ(scep_failinfo_str(5), nullptr);
    EXPECT_STREQ(scep_reply_status_str(0), "SUCCESS");
    EXPECT_STREQ(scep_reply_status_str(2), "FAILURE");
    EXPECT_STREQ(scep_reply_status_str(3), "PENDING");
    EXPECT_STREQ(scep_reply_status_str(-1), "unknown");
    // 1 is a gap between SUCCESS at 0 and FAILURE at 2. It gives null and not the "unknown" that
    // -1 gives.
    EXPECT_EQ(scep_reply_status_str(1), nullptr);
    scep_request_t request{};
    request.reply.fail_info = SCEP_FAILINFO_BADTIME;
    EXPECT_STREQ(scep_failinfo_get(&request), "Message time field was not sufficiently close to the system time");

    const char bytes[] = "abc";
    // The size counts the terminator, 4 bytes for "abc", which is what makes the copy usable as a
    // C string.
    char* copy = static_cast<char*>(memdup(bytes, sizeof bytes));
    EXPECT_STREQ(copy, "abc");
    free(copy);
    EXPECT_EQ(memdup(bytes, 0), nullptr);
    EXPECT_EQ(memdup(nullptr, 3), nullptr);
    unsigned char random[32] = {};
    EXPECT_EQ(scep_rand_bytes(random, sizeof random), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(scep_rand_bytes(nullptr, 4), SCEP_STATUS_ERROR);
    // Cleaning up must not be final: the library is initialised again here, and later tests in the
    // same process use it.
    EXPECT_EQ(scep_cleanup(), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(scep_init(), SCEP_STATUS_SUCCESS);
}

}  // namespace
