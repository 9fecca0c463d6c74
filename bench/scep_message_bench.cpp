// Cost of the enrollment messages against OpenSSL doing the same
// cryptography: reading a SUCCESS CertRep (pkcs7_unwrap_and_verify) against
// PKCS7_verify and PKCS7_decrypt of the same reply, and wrapping a PKCSReq
// (pkcs7_wrap) against PKCS7_encrypt plus PKCS7_sign of the same request.
// The CA (a general-use RA signs and receives) is the test fixture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "BenchRatio.h"
#include "CommonCrypt/SCEP/scep.h"
#include "support/ScepCa.h"

namespace {

using testsupport::Bytes;

// Runs one complete enrollment exchange as a fixture and then times its two halves, each through
// the library and through plain OpenSSL calls. The constructor wraps a request, lets the test CA
// read and answer it, and unwraps the answer, aborting unless the exchange succeeds. What it
// keeps, the PKCS#10 and the reply, is also the input of the OpenSSL versions, so both sides work
// on the same data. The library benchmarks reuse the single request structure and write their
// results into it, so they must not run in parallel.
struct Setup {
    testsupport::ScepCa ca{testsupport::ScepCaOptions{testsupport::ScepRaMode::General}};
    std::shared_ptr<EVP_PKEY> key = testsupport::scepTestKey(5);
    X509_NAME* name = nullptr;
    scep_cert_bundle_t* bundle = nullptr;
    scep_request_t request{};
    Bytes p10;
    Bytes reply;

    Setup()
    {
        if (scep_init() != SCEP_STATUS_SUCCESS) {
            std::abort();
        }
        scep_logging_set(LOG_ERR, LOG_TYPE_NORMAL);
        // The stack only borrows the certificates: pushing takes no reference and sk_X509_free
        // releases just the stack, so they stay with ca.
        STACK_OF(X509)* certs = sk_X509_new_null();
        for (X509* cert : ca.certificates()) {
            sk_X509_push(certs, cert);
        }
        bundle = scep_stack_to_bundle(certs, 1);
        sk_X509_free(certs);
        name = scep_x509_name_create("/CN=bench.client/O=Quillon Test");
        request.ca_certs = bundle;
        request.sig_alg_type = SCEP_HASH_SHA256;
        request.enc_alg_type = SCEP_ENC_AES;
        // A plain pointer into the shared key, which therefore has to live as long as the request.
        request.sig_pkey = key.get();
        request.p10_request = p10_enrollment_request_new(key.get(), SCEP_HASH_SHA256, name, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, 0, 0, nullptr);
        request.transaction_id = scep_transaction_id_create(request.p10_request);
        ASN1_INTEGER* serial = scep_x509_int_create(1);
        request.wrapping_sig_cert =
            scep_x509_selfsigned_create(serial, name, key.get(), 525600, SCEP_HASH_SHA256, nullptr, nullptr);
        ASN1_INTEGER_free(serial);
        request.request_type = SCEP_REQUEST_PKCSREQ;
        request.operation = SCEP_OPERATION_ENROLL;
        // Success leaves the encoded message in request_payload and its length beside it, which is
        // what the CA reads next.
        if (bundle == nullptr || pkcs7_wrap(&request) != SCEP_STATUS_SUCCESS) {
            std::abort();
        }
        const Bytes message(request.request_payload, request.request_payload + request.request_payload_len);
        const testsupport::ScepReceived got = ca.read(message);
        // The PKCS#10 as the CA recovered it from the message; WrapOpenSsl wraps these same bytes.
        p10 = got.content;
        reply = ca.reply(got, testsupport::ScepReplySpec{});
        // A trial run, so the benchmarks do not time an error path. Two results are checked: that
        // the message could be processed, and that the CA's answer in it is a success.
        if (read() != SCEP_STATUS_SUCCESS || request.reply.scep_reply_status != SCEP_REPLY_STATUS_SUCCESS) {
            std::abort();
        }
    }

    scep_status_t read()
    {
        const scep_status_t status = pkcs7_unwrap_and_verify(reply.data(), reply.size(), &request.reply, &request);
        // Each call leaves a parsed reply behind, so it is freed here to keep repeated passes from
        // piling up. The pointer is cleared so that the next call does not find a stale one.
        PKCS7_free(request.reply.p7_reply);
        request.reply.p7_reply = nullptr;
        return status;
    }
};

Setup& setup()
{
    // Made by whichever benchmark runs first, ahead of its timed loop. It is never deleted, so no
    // destructor runs at exit.
    static Setup* made = new Setup;
    return *made;
}

void UnwrapLibrary(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.read());
    }
}

// What any reader of the reply must do at least: check the signature with
// the RA's certificate and open the envelope with the requester's key.
void UnwrapOpenSsl(benchmark::State& state)
{
    Setup& s = setup();
    X509* signer = s.ca.signing().cert.get();
    for (auto _ : state) {
        // d2i_PKCS7 moves the pointer it is given past the parsed data, so every pass starts from
        // a fresh copy.
        const unsigned char* p = s.reply.data();
        PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(s.reply.size()));
        STACK_OF(X509)* signers = sk_X509_new_null();
        sk_X509_push(signers, signer);
        X509_STORE* store = X509_STORE_new();
        BIO* content = BIO_new(BIO_s_mem());
        // PKCS7_NOVERIFY leaves out the chain check, which is why an empty store is enough, and
        // PKCS7_NOINTERN takes the signer only from the given stack, not from the message.
        const int verified =
            PKCS7_verify(p7, signers, store, nullptr, content, PKCS7_NOINTERN | PKCS7_NOVERIFY | PKCS7_BINARY);
        char* data = nullptr;
        // The pointer leads into the BIO's own memory, so content must stay alive until the
        // envelope has been parsed.
        const long length = BIO_get_mem_data(content, &data);
        const unsigned char* q = reinterpret_cast<const unsigned char*>(data);
        PKCS7* envelope = d2i_PKCS7(nullptr, &q, length);
        BIO* plain = BIO_new(BIO_s_mem());
        // With no certificate given, OpenSSL tries the key on the envelope's recipients instead of
        // looking up a matching one.
        const int decrypted = PKCS7_decrypt(envelope, s.key.get(), nullptr, plain, PKCS7_BINARY);
        char* inner = nullptr;
        const long innerLength = BIO_get_mem_data(plain, &inner);
        const unsigned char* r = reinterpret_cast<const unsigned char*>(inner);
        // The decrypted content is itself a PKCS#7 structure, so reading the reply takes a third
        // parse.
        PKCS7* certs = d2i_PKCS7(nullptr, &r, innerLength);
        benchmark::DoNotOptimize(verified + decrypted);
        PKCS7_free(certs);
        BIO_free(plain);
        PKCS7_free(envelope);
        BIO_free(content);
        X509_STORE_free(store);
        sk_X509_free(signers);
        PKCS7_free(p7);
    }
}

void WrapLibrary(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pkcs7_wrap(&s.request));
    }
}

// Envelope the PKCS#10 for the RA, sign the envelope with the wrapping
// certificate.
void WrapOpenSsl(benchmark::State& state)
{
    Setup& s = setup();
    X509* recipient = s.ca.encryption().cert.get();
    for (auto _ : state) {
        STACK_OF(X509)* recipients = sk_X509_new_null();
        sk_X509_push(recipients, recipient);
        BIO* in = BIO_new_mem_buf(s.p10.data(), static_cast<int>(s.p10.size()));
        PKCS7* envelope = PKCS7_encrypt(recipients, in, EVP_aes_128_cbc(), PKCS7_BINARY);
        unsigned char* der = nullptr;
        // With der null, i2d_PKCS7 allocates the buffer itself, which OPENSSL_free must release.
        const int length = i2d_PKCS7(envelope, &der);
        // The memory BIO reads der in place without copying it, so der is freed only after the
        // BIO.
        BIO* data = BIO_new_mem_buf(der, length);
        PKCS7* signedData =
            PKCS7_sign(s.request.wrapping_sig_cert, s.key.get(), nullptr, data, PKCS7_BINARY | PKCS7_NOSMIMECAP);
        unsigned char* out = nullptr;
        benchmark::DoNotOptimize(i2d_PKCS7(signedData, &out));
        OPENSSL_free(out);
        PKCS7_free(signedData);
        BIO_free(data);
        OPENSSL_free(der);
        PKCS7_free(envelope);
        BIO_free(in);
        sk_X509_free(recipients);
    }
}

BENCHMARK(UnwrapLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(UnwrapOpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(WrapLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(WrapOpenSsl)->Unit(benchmark::kMicrosecond);

void report(const benchratio::Times& times)
{
    // The strings must equal the names of the benchmark functions registered above.
    benchratio::printRatio(times, "UnwrapLibrary", "UnwrapOpenSsl", 1.5);
    benchratio::printRatio(times, "WrapLibrary", "WrapOpenSsl", 1.5);
}

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::run(argc, argv, report);
}
