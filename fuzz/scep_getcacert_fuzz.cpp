// A GetCACert reply of either content type ("application/x-x509-ca-cert":
// one DER certificate; "application/x-x509-ca-ra-cert": a certificates-only
// PKCS#7) with the input as its body, analysed with and without the non-CA
// exemption: a bundle or none, never a crash; a bundle made without the
// exemption has a CA certificate.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonCrypt/SCEP/scep.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        useDroppingLog("fuzz");
        scep_init();
        scep_logging_set(LOG_ERR | LOG_DEBUG, LOG_TYPE_NORMAL);
        return true;
    }();
    (void)ready;
    for (const char* type : {"application/x-x509-ca-cert", "application/x-x509-ca-ra-cert"}) {
        const std::string head = std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + type + "\r\n\r\n";
        for (int allow = 0; allow <= 1; ++allow) {
            scep_http_reply_t http{};
            http.buffer = static_cast<char*>(malloc(head.size() + size + 1));
            memcpy(http.buffer, head.data(), head.size());
            if (size > 0) {
                memcpy(http.buffer + head.size(), data, size);
            }
            http.buffer[head.size() + size] = '\0';
            http.buffer_size = head.size() + size;
            scep_cert_bundle_t* bundle = scep_GetCaCert_analyze_response_with_check_policy(&http, allow);
            if (bundle != nullptr) {
                check(allow == 1 || scep_cacert_get(bundle) != nullptr || bundle->type != CA_ONLY);
                scep_cert_bundle_destroy(bundle);
            }
            http_reply_cleanup(&http);
        }
    }
    return 0;
}
