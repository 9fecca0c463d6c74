/*
 * Computes the SHA-1 thumbprint of a PEM file's first certificate, with owning pointers that
 * release the file and certificate on each return.
 */
#include "ServedCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace gatewaysim {

bool servedCertificateThumbprint(const std::string& pemFile, std::string& thumbprint, std::string& error)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pemFile.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = "cannot open " + pemFile;
        return false;
    }
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert) {
        // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
        // failure of a later call.
        ERR_clear_error();
        error = "no certificate in " + pemFile;
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert.get(), EVP_sha1(), digest, &length) != 1) {
        error = "SHA-1 of " + pemFile + " failed";
        return false;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    thumbprint.clear();
    // High half first: byte 0xA1 gives "A1", and SHA-1's 20 bytes give 40 digits.
    for (unsigned int i = 0; i < length; ++i) {
        thumbprint += kDigits[digest[i] >> 4];
        thumbprint += kDigits[digest[i] & 0xF];
    }
    return true;
}

}  // namespace gatewaysim
