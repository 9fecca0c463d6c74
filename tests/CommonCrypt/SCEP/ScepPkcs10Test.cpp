// Key pairs, subject names from text, PKCS#10 requests and locally made
// certificates.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include <openssl/conf.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "CommonCrypt/SCEP/ScepTestKit.h"
#include "support/TempDir.h"

namespace {

// "/CN=alice/O=Example+OU=Unit": entries in order, "+" between entries of
// one relative distinguished name.
std::string nameText(const X509_NAME* name)
{
    std::string text;
    // OpenSSL numbers the sets from 0, so -1 matches none and the first entry always gets a "/".
    int previousSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // Entries of one relative distinguished name share a set number. With CN in set 0 and both
        // O and OU in set 1, the separators come out as "/", "/" and "+".
        text += set == previousSet ? "+" : "/";
        previousSet = set;
        text += OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        // The length is passed along because an ASN.1 string may contain zero bytes. The bytes are
        // taken as stored, without conversion to another encoding.
        text += "=" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                  static_cast<size_t>(ASN1_STRING_length(value)));
    }
    return text;
}

TEST(KeyPairs, SizesBelow2048AreRefused)
{
    scepkit::library();
    struct Row {
        int asked;
        int bits;  // 0: refused
    };
    // Zero asks for the default of 2048 bits. A negative size is refused like one that is too
    // small and does not fall back to the default.
    for (const Row& row : {Row{0, 2048}, Row{2048, 2048}, Row{2047, 0}, Row{1024, 0}, Row{-1, 0}}) {
        EVP_PKEY* key = rsa_keypair_new(row.asked);
        if (row.bits == 0) {
            EXPECT_EQ(key, nullptr) << row.asked;
            continue;
        }
        ASSERT_NE(key, nullptr) << row.asked;
        EXPECT_EQ(EVP_PKEY_get_bits(key), row.bits);
        // Must start as null: EVP_PKEY_get_bn_param then allocates the number, and the test has to
        // free it.
        BIGNUM* e = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key, "e", &e), 1);
        EXPECT_EQ(BN_get_word(e), 65537u);
        BN_free(e);
        keypair_destroy(key);
    }
}

TEST(SubjectText, ParsesAndRefuses)
{
    testsupport::CaptureStore& log = scepkit::library();
    struct Row {
        const char* text;
        const char* name;  // null: refused
        const char* logLine;
    };
    // The expected name is in the form nameText writes, so escapes are already resolved in it. A
    // null logLine means the log is not checked, not that it stays empty. An empty value is
    // skipped when another element follows, as in "/CN=/O=x", but "/CN=" ends the string and is
    // refused. "/" alone gives a name without entries, not null.
    const Row rows[] = {
        {"/CN=alice/O=Example+OU=Unit", "/CN=alice/O=Example+OU=Unit", nullptr},
        {"/CN=a\\/b", "/CN=a/b", nullptr},
        {"/CN=a\\+b/O=x", "/CN=a+b/O=x", nullptr},
        {"/C\\N=x\\=y", "/CN=x=y", nullptr},
        {"/CN=/O=x", "/O=x", "No value provided for Subject Attribute CN, skipped"},
        {"/XX=foo/CN=bar", "/CN=bar", "Subject Attribute XX has no known NID, skipped"},
        {"/2.5.4.3=dotted/commonName=long", "/CN=dotted/CN=long", nullptr},
        {"/CN=a+", "/CN=a", nullptr},
        {"/", "", nullptr},
        {"CN=alice", nullptr, "Subject does not start with '/'."},
        {"", nullptr, "Subject does not start with '/'."},
        {"/CN=", nullptr, "end of string encountered while processing type of subject name element #0"},
        {"/CN=a/O", nullptr, "end of string encountered while processing type of subject name element #1"},
        {"/CN=x\\", nullptr, "escape character at end of string"},
        {"/C=TOOLONG", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        log.clear();
        X509_NAME* name = scep_x509_name_create(row.text);
        if (row.name == nullptr) {
            EXPECT_EQ(name, nullptr) << row.text;
        } else if (name == nullptr) {
            // Recorded without ending the test, so the remaining rows still run, and nameText is
            // not handed a null name.
            ADD_FAILURE() << row.text;
        } else {
            EXPECT_EQ(nameText(name), row.name) << row.text;
        }
        if (row.logLine != nullptr) {
            EXPECT_TRUE(log.has(row.logLine)) << row.text;
        }
        X509_NAME_free(name);
    }
    EXPECT_EQ(scep_x509_name_create(nullptr), nullptr);
    // Takes the bare value, without the "/CN=" that the text parser needs.
    X509_NAME* cn = scep_x509_cn_name_create("device-17");
    EXPECT_EQ(nameText(cn), "/CN=device-17");
    X509_NAME_free(cn);
}

// The file name is fixed, so a second request written to the same directory replaces the first.
std::string writePem(const TempDir& dir, X509_REQ* req)
{
    const std::string path = dir.path() + "/request.pem";
    FILE* file = fopen(path.c_str(), "w");
    PEM_write_X509_REQ(file, req);
    fclose(file);
    return path;
}

// `openssl req -verify` of the request: its exit status and what it said.
int opensslVerify(const std::string& path, std::string& said)
{
    // Needs the openssl program on the PATH. The error stream is merged in because popen passes on
    // standard output only, and the verdict may be written to either.
    const std::string command = "openssl req -verify -noout -in '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    // Reads to the end before pclose, so the program cannot block on a full pipe. A line longer
    // than the buffer arrives in pieces and is joined again in said.
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        said += buffer;
    }
    const int status = pclose(pipe);
    // -1 stands for a program that did not exit by itself, for example one ended by a signal, and
    // so cannot be confused with an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RequestFree {
    void operator()(X509_REQ* r) const { p10_enrollment_request_destroy(r); }
};
typedef std::unique_ptr<X509_REQ, RequestFree> RequestPtr;

TEST(Pkcs10, DefaultsVerifyWithOpenSslAndCarryNoChallenge)
{
    scepkit::library();
    TempDir dir;
    std::shared_ptr<EVP_PKEY> key = testsupport::scepTestKey(5);
    X509_NAME* subject = scep_x509_name_create("/CN=client.test/O=Quillon Test");
    RequestPtr req(p10_enrollment_request_new(key.get(), SCEP_HASH_SHA256, subject, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, 0, 0, nullptr));
    // The request keeps its own copy of the name, so the subject can go as soon as the request is
    // made.
    X509_NAME_free(subject);
    ASSERT_NE(req, nullptr);
    std::string said;
    EXPECT_EQ(opensslVerify(writePem(dir, req.get()), said), 0) << said;
    EXPECT_NE(said.find("verify OK"), std::string::npos) << said;
    EXPECT_EQ(X509_REQ_get_signature_nid(req.get()), NID_sha256WithRSAEncryption);
    // The -1 passed in starts the search at the first attribute, and the -1 expected back means
    // none was found.
    EXPECT_EQ(X509_REQ_get_attr_by_NID(req.get(), NID_pkcs9_challengePassword, -1), -1);

    // Returns a newly built stack that belongs to the caller, which is why it is released with its
    // elements at the end of the test.
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
    // Has to end the test on a mismatch, because the two elements are then fetched by fixed
    // positions.
    ASSERT_EQ(sk_X509_EXTENSION_num(exts), 2);
    X509_EXTENSION* ku = sk_X509_EXTENSION_value(exts, 0);
    X509_EXTENSION* eku = sk_X509_EXTENSION_value(exts, 1);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ku)), NID_key_usage);
    EXPECT_EQ(X509_EXTENSION_get_critical(ku), 1);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(eku)), NID_ext_key_usage);
    EXPECT_EQ(X509_EXTENSION_get_critical(eku), 1);
    char* kuText = scep_x509_ext_to_str(ku);
    char* ekuText = scep_x509_ext_to_str(eku);
    EXPECT_STREQ(kuText, "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment");
    // These usages were not asked for: null usage arguments select them, and both extensions come
    // out critical.
    EXPECT_STREQ(ekuText, "TLS Web Server Authentication, TLS Web Client Authentication");
    free(kuText);
    free(ekuText);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
}

TEST(Pkcs10, OptionsBecomeExtensionsAndAttributes)
{
    scepkit::library();
    std::shared_ptr<EVP_PKEY> key = testsupport::scepTestKey(5);
    X509_NAME* subject = scep_x509_cn_name_create("client.test");
    const unsigned char blob[] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The final 1 marks the data as critical. It travels through the request's extension and is
    // read back as crit further down.
    scep_authz_t* authz = scep_authz_create(blob, sizeof blob, 1);
    RequestPtr req(p10_enrollment_request_new(key.get(), SCEP_HASH_SHA256, subject, "one-time-challenge", authz,
                                              "critical,digitalSignature", "clientAuth", "critical,CA:FALSE", 300, 1,
                                              "DNS:client.test"));
    ASSERT_NE(req, nullptr);
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
    std::vector<int> nids;
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        nids.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(exts, i))));
    }
    // The vectors are compared element by element, so the order in which the extensions are added
    // is part of what is checked.
    EXPECT_EQ(nids, (std::vector<int>{NID_key_usage, NID_ext_key_usage, NID_basic_constraints, scep_oids.nid_authz,
                                      scep_oids.nid_validity, NID_subject_key_identifier, NID_subject_alt_name}));
    // 300 as the magnitude bytes of an INTEGER: 0x01 0x2C.
    const ASN1_OCTET_STRING* validity = X509_EXTENSION_get_data(scep_find_extension(exts, scep_oids.nid_validity));
    // 300 is 1 * 256 + 44, hence 0x01 0x2C. The extension holds just these bytes, without the tag
    // and length that a DER INTEGER would put in front.
    EXPECT_EQ(scepkit::Bytes(ASN1_STRING_get0_data(validity), ASN1_STRING_get0_data(validity) + ASN1_STRING_length(validity)),
              (scepkit::Bytes{0x01, 0x2C}));
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);

    // Gives a separate holder with its own data, to be destroyed in addition to the one the
    // request was made from.
    scep_authz_t* back = scep_X509_REQ_get_authz(req.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(scepkit::Bytes(scep_authz_data_get(back), scep_authz_data_get(back) + scep_authz_length_get(back)),
              scepkit::Bytes(blob, blob + sizeof blob));
    EXPECT_EQ(back->crit, 1);
    scep_authz_destroy(back);

    // The challenge is there, and wiping leaves zeros in its place.
    const int at = X509_REQ_get_attr_by_NID(req.get(), NID_pkcs9_challengePassword, -1);
    ASSERT_GE(at, 0);
    // Points into the request and is not a copy, so the same pointer shows the effect of the wipe
    // below.
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(req.get(), at), 0);
    const std::string challenge(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.asn1_string)),
                                static_cast<size_t>(ASN1_STRING_length(value->value.asn1_string)));
    EXPECT_EQ(challenge, "one-time-challenge");
    p10_challenge_password_wipe(req.get());
    // The length is kept: the 18 characters of the challenge become 18 zero bytes, and the
    // attribute itself stays in the request.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.asn1_string)),
                          static_cast<size_t>(ASN1_STRING_length(value->value.asn1_string))),
              std::string(challenge.size(), '\0'));

    // Refusals: no digest, no name, a usage text OpenSSL does not know.
    EXPECT_EQ(p10_enrollment_request_new(key.get(), SCEP_HASH_UNKNOWN, subject, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0, 0, nullptr),
              nullptr);
    EXPECT_EQ(p10_enrollment_request_new(key.get(), SCEP_HASH_SHA256, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0, 0, nullptr),
              nullptr);
    // A usage that cannot be parsed fails the whole request; it is not dropped in silence.
    EXPECT_EQ(p10_enrollment_request_new(key.get(), SCEP_HASH_SHA256, subject, nullptr, nullptr, "flyingSaucer",
                                         nullptr, nullptr, 0, 0, nullptr),
              nullptr);
    scep_authz_destroy(authz);
    X509_NAME_free(subject);
}

TEST(ExtensionConfig, UsagesAreMarkedCritical)
{
    testsupport::CaptureStore& log = scepkit::library();
    struct Row {
        const char* usage;
        const char* written;
        bool warns;
    };
    // The prefix is added where it is missing, with a warning, and is not doubled where it is
    // present.
    for (const Row& row : {Row{"digitalSignature", "critical,digitalSignature", true},
                           Row{"critical,digitalSignature", "critical,digitalSignature", false}}) {
        log.clear();
        CONF* conf = create_ext_nconf("ext", row.usage, nullptr, nullptr, nullptr, "DNS:a.test");
        ASSERT_NE(conf, nullptr);
        EXPECT_STREQ(NCONF_get_string(conf, "ext", "keyUsage"), row.written);
        EXPECT_STREQ(NCONF_get_string(conf, "ext", "subjectAltName"), "DNS:a.test");
        // Written without having been asked for; "hash" tells OpenSSL to derive the identifier
        // from the public key.
        EXPECT_STREQ(NCONF_get_string(conf, "ext", "subjectKeyIdentifier"), "hash");
        EXPECT_EQ(log.has("key usage requested is not marked critical."), row.warns);
        NCONF_free(conf);
    }
}

// ASN1_TIME_diff splits the span into whole days and remaining seconds, so both parts are needed:
// one hour is 0 days and 3600 seconds, while 25 hours would be 1 day and 3600 seconds.
long lifetimeOf(X509* cert)
{
    int days = 0;
    int seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    return days * 86400L + seconds;
}

TEST(LocalCertificates, SelfSignedAndIssued)
{
    testsupport::CaptureStore& log = scepkit::library();
    std::shared_ptr<EVP_PKEY> key = testsupport::scepTestKey(5);
    X509_NAME* subject = scep_x509_cn_name_create("wrapping");
    ASN1_INTEGER* serial = scep_x509_int_create(42);

    X509* self = scep_x509_selfsigned_create(serial, subject, key.get(), 0, SCEP_HASH_SHA256, nullptr, nullptr);
    ASSERT_NE(self, nullptr);
    // A lifetime of 0 selects one hour.
    EXPECT_EQ(lifetimeOf(self), 3600);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(self), subject), 0);
    EXPECT_EQ(X509_verify(self, key.get()), 1);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(self)), 42);
    ASSERT_NE(X509_get0_subject_key_id(self), nullptr);
    ASSERT_NE(X509_get0_authority_key_id(self), nullptr);
    // Subject and issuer are the same key here, so the two identifiers have to agree.
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_subject_key_id(self), X509_get0_authority_key_id(self)), 0);
    EXPECT_EQ(scep_x509_selfsigned_create(serial, subject, key.get(), 0, SCEP_HASH_UNKNOWN, nullptr, nullptr), nullptr);

    // A certificate signed by the self-signed one, carrying authorization
    // data, with extensions from a configuration.
    const unsigned char blob[] = {1, 2, 3};
    scep_authz_t* authz = scep_authz_create(blob, sizeof blob, 0);
    CONF* conf = create_ext_nconf(nullptr, "critical,digitalSignature", nullptr, nullptr, nullptr, nullptr);
    X509_NAME* leafName = scep_x509_cn_name_create("leaf");
    // The leaf gets key 4 while the issuer signs with key 5, so a signature check against the
    // wrong one of the two would fail. The certificate holds its own reference to the key, which
    // lets the temporary pointer go at the end of this statement.
    X509* leaf = scep_x509_create(serial, leafName, testsupport::scepTestKey(4).get(), 600, authz, conf, nullptr);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(lifetimeOf(leaf), 600);
    // The two refused attempts, without an issuer and without a digest, leave the leaf in a state
    // in which it can still be signed.
    EXPECT_EQ(scep_x509_sign_cert(leaf, nullptr, key.get(), SCEP_HASH_SHA256), -1);
    EXPECT_EQ(scep_x509_sign_cert(leaf, self, key.get(), SCEP_HASH_UNKNOWN), -1);
    ASSERT_EQ(scep_x509_sign_cert(leaf, self, key.get(), SCEP_HASH_SHA256), SCEP_STATUS_SUCCESS);
    // The issuer comes first and the certificate to be checked second.
    EXPECT_EQ(scep_verify_cert(self, leaf), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(X509_get_key_usage(leaf), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
    scep_authz_t* back = scep_X509_get_authz(leaf);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(scep_authz_length_get(back), sizeof blob);
    scep_authz_destroy(back);

    // An issuer without a key identifier gives no authority key identifier.
    X509* bare = scep_x509_create(serial, subject, key.get(), 0, nullptr, nullptr, nullptr);
    // X509_delete_ext only detaches the extension and hands it to the caller, so it has to be
    // freed here.
    X509_EXTENSION_free(X509_delete_ext(bare, X509_get_ext_by_NID(bare, NID_subject_key_identifier, -1)));
    X509* under = scep_x509_create(serial, leafName, key.get(), 0, nullptr, nullptr, nullptr);
    // Earlier signings in this test wrote to the same capture; after this, the message can only
    // come from the call below.
    log.clear();
    EXPECT_EQ(scep_x509_sign_cert(under, bare, key.get(), SCEP_HASH_SHA256), SCEP_STATUS_SUCCESS);
    EXPECT_TRUE(log.has("issuer cert does not have subject-keyid, so don't set auth-keyid"));

    X509_free(under);
    X509_free(bare);
    X509_free(leaf);
    X509_free(self);
    X509_NAME_free(leafName);
    NCONF_free(conf);
    scep_authz_destroy(authz);
    ASN1_INTEGER_free(serial);
    X509_NAME_free(subject);
}

TEST(Authorization, HoldersAndAttribute)
{
    scepkit::library();
    const unsigned char blob[] = {9, 8, 7};
    scep_authz_t* authz = scep_authz_create(blob, sizeof blob, 0);
    ASSERT_NE(authz, nullptr);
    EXPECT_EQ(authz->refcount, 1);
    EXPECT_EQ(authz->oid, scep_oids.nid_authz);
    ++authz->refcount;  // a request takes a hold
    // The count goes from 2 to 1, so this call gives up one hold and releases nothing.
    scep_authz_destroy(authz);
    EXPECT_EQ(scep_authz_length_get(authz), sizeof blob);  // still alive for the request
    STACK_OF(X509_ATTRIBUTE)* attrs = sk_X509_ATTRIBUTE_new_null();
    EXPECT_EQ(add_authz_attr(attrs, authz), 1);
    unsigned char* out = nullptr;
    // The return value is the length of the data, 3 bytes here, and out receives an allocated copy
    // that the caller frees.
    EXPECT_EQ(scep_attribute_get(attrs, scep_oids.nid_authz, V_ASN1_OCTET_STRING, &out), 3);
    free(out);
    sk_X509_ATTRIBUTE_pop_free(attrs, X509_ATTRIBUTE_free);
    // The count goes from 1 to 0, so authz must not be used after this line.
    scep_authz_destroy(authz);  // the request lets go: released
    // Empty data is refused, so a holder made this way has at least one byte. The accessor below
    // accepts a null holder and answers with null.
    EXPECT_EQ(scep_authz_create(blob, 0, 0), nullptr);
    EXPECT_EQ(scep_authz_data_get(nullptr), nullptr);
}

}  // namespace
