#pragma once
// Shared pieces of the enrollment library's tests: the library initialised
// once with a log whose records the test reads, owners for OpenSSL and
// library objects, and a request record filled the way a caller fills it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/SCEP/scep.h"
#include "support/CaptureLogger.h"
#include "support/ScepCa.h"

namespace scepkit {

typedef testsupport::Bytes Bytes;

// The process's log (records kept for the test to read) and the library
// initialised with the given log level, both once per process.
inline testsupport::CaptureStore& library(uint32_t level = LOG_ERR)
{
    static std::shared_ptr<testsupport::CaptureStore> store = std::make_shared<testsupport::CaptureStore>();
    static long status = 0;
    static CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    static const bool ready = [level] {
        return scep_init() == SCEP_STATUS_SUCCESS && scep_logging_set(level, LOG_TYPE_NORMAL) == SCEP_STATUS_SUCCESS;
    }();
    EXPECT_TRUE(ready);
    return *store;
}

struct BundleFree {
    void operator()(scep_cert_bundle_t* b) const { scep_cert_bundle_destroy(b); }
};
typedef std::unique_ptr<scep_cert_bundle_t, BundleFree> BundlePtr;

struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
typedef std::unique_ptr<STACK_OF(X509), StackFree> StackPtr;

// A list borrowing the certificates.
inline StackPtr stackOf(const std::vector<X509*>& certs)
{
    StackPtr stack(sk_X509_new_null());
    for (X509* cert : certs) {
        sk_X509_push(stack.get(), cert);
    }
    return stack;
}

inline std::string subjectCn(X509* cert)
{
    if (cert == nullptr) {
        return "(none)";
    }
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
    return text;
}

inline Bytes derOf(X509_REQ* req)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(req, &der);
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return out;
}

// A request record for a PKCSReq, made the way the enrollment client makes
// one: key, PKCS#10, transaction identifier from the key, self-signed
// wrapping certificate. Owns what it made.
class Request {
public:
    // The bundle is made, verified, from `bundleCerts`, or else from what a
    // GetCACert reply of the CA carries.
    Request(const testsupport::ScepCa& ca, scep_enc_alg_t cipher = SCEP_ENC_AES,
            const std::vector<X509*>& bundleCerts = {}, int keyIndex = 5)
    {
        StackPtr certs = stackOf(bundleCerts.empty() ? ca.certificates() : bundleCerts);
        m_bundle.reset(scep_stack_to_bundle(certs.get(), 1));
        m_key = testsupport::scepTestKey(keyIndex);
        m_name = scep_x509_name_create("/CN=client.test/O=Quillon Test");
        r.ca_certs = m_bundle.get();
        r.sig_alg_type = SCEP_HASH_SHA256;
        r.enc_alg_type = cipher;
        r.sig_pkey = m_key.get();
        r.p10_request = p10_enrollment_request_new(m_key.get(), SCEP_HASH_SHA256, m_name, "enroll-secret", nullptr,
                                                   nullptr, nullptr, nullptr, 0, 0, nullptr);
        r.transaction_id = scep_transaction_id_create(r.p10_request);
        ASN1_INTEGER* serial = scep_x509_int_create(7);
        r.wrapping_sig_cert =
            scep_x509_selfsigned_create(serial, m_name, m_key.get(), 525600, SCEP_HASH_SHA256, nullptr, nullptr);
        ASN1_INTEGER_free(serial);
        r.request_type = SCEP_REQUEST_PKCSREQ;
        r.operation = SCEP_OPERATION_ENROLL;
        r.reply.scep_reply_status = SCEP_REPLY_STATUS_UNKNOWN;
        r.reply.fail_info = SCEP_FAILINFO_NONE;
    }
    ~Request()
    {
        p10_enrollment_request_destroy(r.p10_request);
        X509_free(r.wrapping_sig_cert);
        if (r.sender_nonce != nullptr) {
            scep_nonce_destroy(r.sender_nonce);
            free(r.sender_nonce);
        }
        free(r.transaction_id);
        free(r.request_payload);
        PKCS7_free(r.reply.p7_reply);
        X509_NAME_free(m_name);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    Bytes payload() const { return Bytes(r.request_payload, r.request_payload + r.request_payload_len); }
    scep_status_t unwrap(const Bytes& reply)
    {
        return pkcs7_unwrap_and_verify(reply.data(), reply.size(), &r.reply, &r);
    }

    scep_request_t r{};

private:
    BundlePtr m_bundle;
    std::shared_ptr<EVP_PKEY> m_key;
    X509_NAME* m_name = nullptr;
};

}  // namespace scepkit
