// Opening 1,000 certificates and reading their properties through the
// certificate model, against the floor of the same fields taken with OpenSSL
// directly: d2i_X509, the decodes of the alternative names, key usage,
// extended key usage and CRL distribution points, both name prints and the
// SHA-1 digest. The certificates are made at start: one EC key, a thousand
// subjects, each with DNS and IP names, usages and a CRL point.
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

namespace {

// Builds a set of DER-encoded certificates in memory, then times two ways of reading the same
// bytes. One benchmark opens each certificate through COpenSSLCertificate and asks for its
// properties; the other makes the OpenSSL calls itself and serves as the floor. Both walk the
// whole list in each iteration and share it through certificates(), which builds it on the first
// call and returns the same vector afterwards. main has the list built first, then hands over to
// benchratio::run, which prints the ratio of the two times.
const int kCertificates = 1000;

// The value is written in OpenSSL's configuration syntax and nid selects how it is parsed.
// X509_add_ext stores a copy, so the extension made here is still ours to free. The context has no
// configuration database, so a value cannot refer to a named section.
void addExtension(X509* pCert, X509* pIssuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, pIssuer, pCert, nullptr, nullptr, 0);
    X509_EXTENSION* pExt = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(pCert, pExt, -1);
    X509_EXTENSION_free(pExt);
}

const std::vector<std::string>& certificates()
{
    static std::vector<std::string> ders = [] {
        std::vector<std::string> out;
        EVP_PKEY* pKey = EVP_EC_gen("P-256");
        for (int i = 0; i < kCertificates; ++i) {
            X509* pCert = X509_new();
            // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
            X509_set_version(pCert, 2);
            ASN1_INTEGER_set(X509_get_serialNumber(pCert), 100000 + i);
            X509_gmtime_adj(X509_getm_notBefore(pCert), -3600);
            X509_gmtime_adj(X509_getm_notAfter(pCert), 86400);
            const std::string name = "host" + std::to_string(i) + ".example.com";
            X509_NAME* pSubject = X509_get_subject_name(pCert);
            X509_NAME_add_entry_by_txt(pSubject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"),
                                       -1, -1, 0);
            X509_NAME_add_entry_by_txt(pSubject, "OU", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("Gateways"), -1, -1, 0);
            X509_NAME_add_entry_by_txt(pSubject, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
            // The name belongs to the certificate and is edited in place, so it is not freed here.
            X509_NAME* pIssuer = X509_get_issuer_name(pCert);
            X509_NAME_add_entry_by_txt(pIssuer, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1,
                                       -1, 0);
            X509_NAME_add_entry_by_txt(pIssuer, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("Bench CA"), -1, -1, 0);
            X509_set_pubkey(pCert, pKey);
            const std::string san = "DNS:" + name + ",DNS:alt.example.com,IP:192.0.2.1,IP:2001:db8::1";
            addExtension(pCert, pCert, NID_subject_alt_name, san.c_str());
            addExtension(pCert, pCert, NID_key_usage, "critical,digitalSignature,keyAgreement");
            addExtension(pCert, pCert, NID_ext_key_usage, "serverAuth");
            addExtension(pCert, pCert, NID_crl_distribution_points, "URI:http://crl.example.com/bench.crl");
            // Signing comes last because the signature covers the names, key and extensions set
            // above.
            X509_sign(pCert, pKey, EVP_sha256());
            // Given a null pointer, i2d_X509 allocates the buffer itself, which is why
            // OPENSSL_free follows. DER may contain zero bytes, so the copy goes by length.
            unsigned char* pDER = nullptr;
            const int length = i2d_X509(pCert, &pDER);
            out.emplace_back(reinterpret_cast<char*>(pDER), static_cast<size_t>(length));
            OPENSSL_free(pDER);
            X509_free(pCert);
        }
        EVP_PKEY_free(pKey);
        return out;
    }();
    return ders;
}

void BM_CertificateProperties(benchmark::State& state)
{
    const std::vector<std::string>& ders = certificates();
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& der : ders) {
            long rc = 0;
            COpenSSLCertificate cert(rc);
            cert.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data()));
            CERT_PROPERTIES* pProps = nullptr;
            cert.GetProperties(pProps);
            // Summing values from the properties gives DoNotOptimize a result that depends on the
            // reads. This must happen before FreeProperties.
            total += pProps->tstrSubjName.size() + pProps->tstrAltNameDNS.size() + pProps->ulKeyUsage;
            cert.FreeProperties(pProps);
        }
        benchmark::DoNotOptimize(total);
    }
}

// BIO_get_mem_data returns a pointer into the BIO's own buffer, so the text is copied out before
// BIO_free.
std::string printed(const X509_NAME* pName)
{
    BIO* pBio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(pBio, pName, 0, 0x2031F);
    char* pData = nullptr;
    const long length = BIO_get_mem_data(pBio, &pData);
    std::string text(pData, static_cast<size_t>(length));
    BIO_free(pBio);
    return text;
}

void BM_OpenSSLFloor(benchmark::State& state)
{
    const std::vector<std::string>& ders = certificates();
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& der : ders) {
            // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local
            // one.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            X509* pCert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            // X509_get_ext_d2i decodes anew on each call and the caller owns the result, hence the
            // four matching frees below.
            GENERAL_NAMES* pNames =
                static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(pCert, NID_subject_alt_name, nullptr, nullptr));
            ASN1_BIT_STRING* pUsage =
                static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(pCert, NID_key_usage, nullptr, nullptr));
            EXTENDED_KEY_USAGE* pExtUsage =
                static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(pCert, NID_ext_key_usage, nullptr, nullptr));
            CRL_DIST_POINTS* pPoints =
                static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(pCert, NID_crl_distribution_points, nullptr, nullptr));
            total += printed(X509_get_subject_name(pCert)).size() + printed(X509_get_issuer_name(pCert)).size();
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int digestLength = 0;
            X509_digest(pCert, EVP_sha1(), digest, &digestLength);
            // Each certificate has two DNS and two IP names and a 20-byte SHA-1 digest, so this
            // adds 4 + 20 = 24.
            total += static_cast<size_t>(sk_GENERAL_NAME_num(pNames)) + digestLength;
            GENERAL_NAMES_free(pNames);
            ASN1_BIT_STRING_free(pUsage);
            EXTENDED_KEY_USAGE_free(pExtUsage);
            CRL_DIST_POINTS_free(pPoints);
            X509_free(pCert);
        }
        benchmark::DoNotOptimize(total);
    }
}

}  // namespace

// One iteration covers all 1,000 certificates, so 5 ms here means 5 µs per certificate.
BENCHMARK(BM_CertificateProperties)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSLFloor)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    certificates();  // made before anything is timed
    return benchratio::run(argc, argv, [](const benchratio::Times& times) {
        // Both names must match the registered benchmarks, or the line reads "not measured". With
        // 6 ms against 4 ms it prints 1.50x and ok; a missed target does not change the exit
        // status.
        benchratio::printRatio(times, "BM_CertificateProperties", "BM_OpenSSLFloor", 2);
    });
}
