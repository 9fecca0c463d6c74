#pragma once
// The two halves shared by the certificate-store benchmarks: a CCertHelper
// made for one server-certificate check as the TLS transport makes it (leaf
// and intermediate from the handshake, OCSP off), and the floor,
// X509_verify_cert on the same chain against an X509_STORE built once. Each
// benchmark keeps its own way of placing the root where the helper finds it.
#include <benchmark/benchmark.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <string>

#include "CommonCrypt/Certificates/CCertHelper.h"
#include "support/TestPki.h"

namespace chainbench {

struct Chain {
    testpki::Identity root;
    testpki::Identity inter;
    testpki::Identity leaf;
};

// The certificate as a peer's handshake delivers it: decoded from its DER
// bytes. One signed in this process keeps no encoding and is encoded afresh
// each time anything reads its bytes or checks its signature, a cost that no
// verification of a received chain pays, ours or the floor's.
inline void asReceived(testpki::Identity& rIdentity)
{
    const std::string der = rIdentity.der();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    rIdentity.cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

// A root called "<prefix> Root", an intermediate CA "<prefix> Intermediate"
// and a leaf under it, each as received.
inline Chain makeChain(const std::string& prefix)
{
    Chain made;
    made.root = testpki::makeCa(prefix + " Root");
    testpki::LeafOptions interOptions;
    interOptions.ca = true;
    interOptions.commonName = prefix + " Intermediate";
    made.inter = testpki::issue(made.root, interOptions);
    made.leaf = testpki::issue(made.inter, testpki::LeafOptions{});
    for (testpki::Identity* pIdentity : {&made.root, &made.inter, &made.leaf}) {
        asReceived(*pIdentity);
    }
    return made;
}

// One helper over `stores` for `user` per iteration; `failure` is reported
// when the chain does not verify.
inline void helperVerification(benchmark::State& state, const Chain& chain, unsigned int stores,
                               const std::string& user, const char* failure)
{
    STACK_OF(X509)* pSent = sk_X509_new_null();
    sk_X509_push(pSent, chain.leaf.cert.get());
    sk_X509_push(pSent, chain.inter.cert.get());
    X509_STORE* pEmpty = X509_STORE_new();
    for (auto _ : state) {
        X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(pCtx, pEmpty, chain.leaf.cert.get(), pSent);
        long rc = 0;
        CCertHelper helper(rc, stores, user);
        std::string thumbprint;
        unsigned int reasons = 0;
        rc = helper.VerifyServerCertificate(pCtx, CERT_CONTEXT_SSL, "gateway.test", thumbprint, reasons,
                                            CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF);
        if (rc != 0 || reasons != 0) {
            state.SkipWithError(failure);
        }
        X509_STORE_CTX_free(pCtx);
    }
    X509_STORE_free(pEmpty);
    sk_X509_free(pSent);
}

inline void x509VerifyFloor(benchmark::State& state, const Chain& chain, X509_STORE* pFloorStore)
{
    STACK_OF(X509)* pUntrusted = sk_X509_new_null();
    sk_X509_push(pUntrusted, chain.inter.cert.get());
    for (auto _ : state) {
        X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(pCtx, pFloorStore, chain.leaf.cert.get(), pUntrusted);
        X509_STORE_CTX_set_purpose(pCtx, X509_PURPOSE_SSL_SERVER);
        if (X509_verify_cert(pCtx) != 1) {
            state.SkipWithError("the floor did not verify");
        }
        X509_STORE_CTX_free(pCtx);
    }
    sk_X509_free(pUntrusted);
}

}  // namespace chainbench
