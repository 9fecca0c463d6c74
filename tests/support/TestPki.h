#pragma once
// Certificates made at run time for TLS tests: a CA and the leaves it issues
// (server names and addresses as subject alternative names, validity relative
// to now, RSA 2048 or EC P-256 keys), written as PEM files.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace testpki {

enum class KeyKind { Rsa, Ec };

struct Identity {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
    std::string certPem() const;
    std::string keyPem(const std::string& password = std::string()) const;  // encrypted when a password is given
    std::string der() const;
    // Upper-case hexadecimal SHA-1 of the DER certificate.
    std::string sha1() const;
};

struct LeafOptions {
    std::string commonName = "gateway.test";
    std::vector<std::string> dnsNames{"gateway.test", "localhost"};
    std::vector<std::string> ipAddresses{"127.0.0.1"};
    long notBeforeOffset = -3600;  // seconds from now
    long notAfterOffset = 86400;
    KeyKind key = KeyKind::Rsa;
    bool clientAuth = false;  // extended key usage clientAuth instead of serverAuth
    bool ca = false;          // an intermediate CA instead of a leaf
};

Identity makeCa(const std::string& commonName, KeyKind key = KeyKind::Rsa);
Identity issue(const Identity& issuer, const LeafOptions& options);

}  // namespace testpki
