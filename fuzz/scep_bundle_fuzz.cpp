// Certificates as a CA hands them out (GetCACert): a certificates-only
// PKCS#7, or one DER certificate. Each is classified into a bundle, with and
// without verification, and every input gives a bundle or none, never a
// crash or a hang; a bundle's getters name certificates of its own list.
#include <cstdint>
#include <cstdlib>

#include "CommonCrypt/SCEP/scep.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

namespace {

bool listed(STACK_OF(X509) * certs, X509* cert)
{
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        if (sk_X509_value(certs, i) == cert) {
            return true;
        }
    }
    return false;
}

void classify(STACK_OF(X509) * certs)
{
    for (int verify = 0; verify <= 1; ++verify) {
        scep_cert_bundle_t* bundle = scep_stack_to_bundle(certs, verify);
        if (bundle == nullptr) {
            continue;
        }
        STACK_OF(X509)* own = scep_cert_bundle_sk(bundle);
        check(sk_X509_num(own) >= scep_cert_bundle_count(bundle));
        for (X509* cert : {scep_cacert_get(bundle), scep_enccert_get(bundle), scep_sigcert_get(bundle)}) {
            check(cert == nullptr || listed(own, cert));
        }
        char* pem = scep_bundle_to_pem(bundle);
        free(pem);
        X509_STORE_free(bundle_to_store(bundle));
        scep_cert_bundle_destroy(bundle);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        useDroppingLog("fuzz");
        scep_init();
        scep_logging_set(LOG_ERR | LOG_DEBUG, LOG_TYPE_NORMAL);
        return true;
    }();
    (void)ready;
    const unsigned char* p = data;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(size));
    if (p7 != nullptr) {
        STACK_OF(X509)* certs = find_certs_p7(p7);
        if (certs != nullptr) {
            classify(certs);
        }
        PKCS7_free(p7);
    }
    p = data;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (cert != nullptr) {
        STACK_OF(X509)* one = sk_X509_new_null();
        sk_X509_push(one, cert);
        classify(one);
        sk_X509_pop_free(one, X509_free);
    }
    return 0;
}
