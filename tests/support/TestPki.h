#pragma once
// Certificates made at run time for tests: a CA and the leaves it issues
// (server names, addresses and e-mail addresses as subject alternative names,
// validity relative to now, RSA keys of any size or EC keys of any curve, key
// usages, extended key usages, CRL distribution points, authority information
// access, extra subject attributes, the signature digest), written as PEM
// files. What the command line cannot make (a DNS name with a NUL inside) is
// made with the OpenSSL API.
#include <ctime>
#include <memory>
#include <string>
#include <utility>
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
    // The file name of the n-th certificate with this subject in a hashed
    // directory ("/etc/ssl/certs"): OpenSSL's subject hash, ".", n.
    std::string hashedName(int n = 0) const;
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
    int rsaBits = 2048;
    std::string ecCurve = "P-256";
    std::vector<std::string> emailNames;
    std::vector<std::string> rawDnsNames;  // DNS names written byte for byte (NULs included)
    std::string keyUsage;                  // e.g. "critical,digitalSignature"; empty: none
    std::string extKeyUsage;               // replaces the serverAuth/clientAuth default when set
    bool noExtKeyUsage = false;
    std::string crlDistributionPoints;  // e.g. "URI:http://crl.test/a.crl"
    std::string authorityInfoAccess;    // e.g. "OCSP;URI:http://ocsp.test"
    // Subject attributes after O and CN, in order: {"OU", "Sales"}.
    std::vector<std::pair<std::string, std::string>> extraSubject;
    std::string digest = "SHA256";  // signature digest
};

Identity makeCa(const std::string& commonName, KeyKind key = KeyKind::Rsa);
Identity issue(const Identity& issuer, const LeafOptions& options);
// A self-signed certificate with the leaf's options (no CA constraint).
Identity selfSigned(const LeafOptions& options);
// The certificate again, with its name and key, re-signed by the issuer with
// dates that ended an hour ago.
Identity expiredCopy(const Identity& certificate, const Identity& issuer);

struct Pkcs12Options {
    std::string friendlyName;  // becomes the certificate's nickname in a store; empty: none
    bool legacy = false;       // the old algorithms (RC2/3DES, SHA-1 MAC) instead of AES and PBKDF2
    bool withoutKey = false;   // certificates only (-nokeys)
};
// The bytes of a PKCS#12 container of the identity, its key and the chain,
// as `openssl pkcs12 -export` writes them: the stores under test must read
// what the tools people use produce, not what our own code would write.
std::string pkcs12(const Identity& id, const std::vector<Identity>& chain, const std::string& password,
                   const Pkcs12Options& options = Pkcs12Options());

}  // namespace testpki
