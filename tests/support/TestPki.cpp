/*
 * Builds keys and certificates in memory with OpenSSL and turns them into the PEM, DER and PKCS#12
 * forms that tests feed to the code under test. Each certificate takes the same path: a key, then
 * an unsigned certificate with serial, dates and subject, then issuer name and extensions, and the
 * signature last, because it covers everything before it. An Identity holds certificate and key
 * through shared pointers, so plain copies share the same OpenSSL objects. PKCS#12 files alone are
 * made by running the openssl command on files in a temporary directory.
 */
#include "support/TestPki.h"

#include "support/HexDigest.h"
#include "support/OpenSslCommand.h"
#include "support/TempDir.h"

#include <cstdio>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace testpki {

namespace {

// The RSA size matters only for RSA keys and the curve only for the others. The deleter given to
// the shared pointer releases the key with its last holder.
std::shared_ptr<EVP_PKEY> newKey(KeyKind kind, int rsaBits = 2048, const std::string& curve = "P-256")
{
    EVP_PKEY* pKey = kind == KeyKind::Rsa ? EVP_RSA_gen(static_cast<unsigned int>(rsaBits)) : EVP_EC_gen(curve.c_str());
    if (pKey == nullptr) {
        throw std::runtime_error("key generation failed");
    }
    return std::shared_ptr<EVP_PKEY>(pKey, EVP_PKEY_free);
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context supplies
// the certificates that some values are computed from: "hash" for the subject key identifier
// digests the subject's public key, so that key must be set before the call.
void addExtension(X509* pCert, X509* pIssuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, pIssuer, pCert, nullptr, nullptr, 0);
    X509_EXTENSION* pExt = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (pExt == nullptr || X509_add_ext(pCert, pExt, -1) != 1) {
        throw std::runtime_error("extension " + value);
    }
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(pExt);
}

// The result has no issuer, extensions or signature yet; callers add them in that order. Both
// times are offsets in seconds from now, and negative ones lie in the past.
std::shared_ptr<X509> newCert(const std::string& commonName, EVP_PKEY* pSubjectKey, long notBefore, long notAfter)
{
    X509* pCert = X509_new();
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(pCert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Always sixteen content octets, positive: a leading zero octet would
    // shorten the integer now and then, and a test digesting its content
    // would then see DER's padding octet in one reading and not the other.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x40);
    BIGNUM* pSerial = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(pSerial, X509_get_serialNumber(pCert));
    BN_free(pSerial);
    X509_gmtime_adj(X509_getm_notBefore(pCert), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(pCert), notAfter);
    X509_NAME* pName = X509_get_subject_name(pCert);
    X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillon Test"), -1,
                               -1, 0);
    // Byte for byte, so that a test can write a NUL into the name; an empty
    // name gives a subject without any common name.
    if (!commonName.empty()) {
        X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.data()),
                                   static_cast<int>(commonName.size()), -1, 0);
    }
    X509_set_pubkey(pCert, pSubjectKey);
    return std::shared_ptr<X509>(pCert, X509_free);
}

// Takes over the BIO and frees it. The text is copied first, because pData points into the BIO's
// own memory.
std::string bioText(BIO* pBio)
{
    char* pData = nullptr;
    long length = BIO_get_mem_data(pBio, &pData);
    std::string text(pData, static_cast<size_t>(length));
    BIO_free(pBio);
    return text;
}

}  // namespace

std::string Identity::certPem() const
{
    BIO* pBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pBio, cert.get());
    return bioText(pBio);
}

std::string Identity::keyPem(const std::string& password) const
{
    BIO* pBio = BIO_new(BIO_s_mem());
    if (password.empty()) {
        PEM_write_bio_PrivateKey(pBio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        // With a password the key is written as encrypted PKCS#8; without one, the branch above
        // writes it in the clear.
        PEM_write_bio_PKCS8PrivateKey(pBio, key.get(), EVP_aes_256_cbc(), password.data(),
                                      static_cast<int>(password.size()), nullptr, nullptr);
    }
    return bioText(pBio);
}

std::string Identity::der() const
{
    unsigned char* pDER = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    int length = i2d_X509(cert.get(), &pDER);
    std::string bytes(reinterpret_cast<char*>(pDER), static_cast<size_t>(length));
    OPENSSL_free(pDER);
    return bytes;
}

std::string Identity::hashedName(int n) const
{
    char name[32];
    // The file name OpenSSL looks up in a hashed certificate directory: eight hex digits of the
    // subject hash, then a number that separates certificates with the same hash. A hash of 0x1a2b
    // with n = 0 gives "00001a2b.0".
    std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(cert.get()), n);
    return name;
}

std::string Identity::sha1() const { return testsupport::certDigestHex(cert.get(), EVP_sha1()); }

Identity makeCa(const std::string& commonName, KeyKind kind)
{
    Identity ca;
    ca.key = newKey(kind);
    // Valid from one day ago until ten days ahead, so small clock differences do not matter.
    ca.cert = newCert(commonName, ca.key.get(), -86400, 10 * 86400);
    // Subject and issuer are the same name, and the certificate's own key signs it below, which
    // makes this a root.
    X509_set_issuer_name(ca.cert.get(), X509_get_subject_name(ca.cert.get()));
    addExtension(ca.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.cert.get(), ca.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash");
    X509_sign(ca.cert.get(), ca.key.get(), EVP_sha256());
    return ca;
}

namespace {

// Builds the extension from objects instead of configuration text, where a comma would split a
// name and a NUL would end it. Each name therefore goes in byte for byte.
void addRawDnsNames(X509* pCert, const std::vector<std::string>& names)
{
    GENERAL_NAMES* pNames = sk_GENERAL_NAME_new_null();
    for (const std::string& name : names) {
        ASN1_IA5STRING* pText = ASN1_IA5STRING_new();
        ASN1_STRING_set(pText, name.data(), static_cast<int>(name.size()));
        GENERAL_NAME* pName = GENERAL_NAME_new();
        // The "set0" call hands pText to pName, and the push hands pName to the list, so the one
        // free at the end releases them all. The extension is encoded from the list and keeps no
        // pointer into it.
        GENERAL_NAME_set0_value(pName, GEN_DNS, pText);
        sk_GENERAL_NAME_push(pNames, pName);
    }
    if (X509_add1_ext_i2d(pCert, NID_subject_alt_name, pNames, 0, X509V3_ADD_DEFAULT) != 1) {
        throw std::runtime_error("raw alternative names");
    }
    GENERAL_NAMES_free(pNames);
}

// Everything a leaf carries besides its names, then the signature.
void finishLeaf(Identity& leaf, const Identity* pIssuer, const LeafOptions& options)
{
    X509* pCert = leaf.cert.get();
    // A null pIssuer means self-signed: the leaf then stands in as its own issuer here, for the
    // issuer name and for the signing key.
    X509* pIssuerCert = pIssuer != nullptr ? pIssuer->cert.get() : pCert;
    X509_NAME* pName = X509_get_subject_name(pCert);
    for (const auto& attribute : options.extraSubject) {
        X509_NAME_add_entry_by_txt(pName, attribute.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(attribute.second.data()),
                                   static_cast<int>(attribute.second.size()), -1, 0);
    }
    // Set after the extra attributes are in the subject; a self-signed leaf would otherwise carry
    // an issuer name that lacks them and differs from its subject.
    X509_set_issuer_name(pCert, pIssuer != nullptr ? X509_get_subject_name(pIssuer->cert.get()) : pName);
    // A CA gets fixed usages, and the key usage and extended key usage options are not consulted
    // for it.
    if (options.ca) {
        addExtension(pCert, pIssuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(pCert, pIssuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(pCert, pIssuerCert, NID_basic_constraints, "critical,CA:FALSE");
        if (!options.keyUsage.empty()) {
            addExtension(pCert, pIssuerCert, NID_key_usage, options.keyUsage);
        }
        if (!options.noExtKeyUsage) {
            // An explicit list wins over the clientAuth flag, which only picks between the two
            // defaults.
            addExtension(pCert, pIssuerCert, NID_ext_key_usage,
                         !options.extKeyUsage.empty() ? options.extKeyUsage
                                                      : options.clientAuth ? "clientAuth" : "serverAuth");
        }
    }
    std::string san;
    for (const std::string& name : options.dnsNames) {
        san += (san.empty() ? "" : ",") + std::string("DNS:") + name;
    }
    for (const std::string& address : options.ipAddresses) {
        san += (san.empty() ? "" : ",") + std::string("IP:") + address;
    }
    for (const std::string& email : options.emailNames) {
        san += (san.empty() ? "" : ",") + std::string("email:") + email;
    }
    if (!options.rawDnsNames.empty()) {
        addRawDnsNames(pCert, options.rawDnsNames);
    } else if (!san.empty()) {
        addExtension(pCert, pIssuerCert, NID_subject_alt_name, san);
    }
    if (!options.crlDistributionPoints.empty()) {
        addExtension(pCert, pIssuerCert, NID_crl_distribution_points, options.crlDistributionPoints);
    }
    if (!options.authorityInfoAccess.empty()) {
        addExtension(pCert, pIssuerCert, NID_info_access, options.authorityInfoAccess);
    }
    // The digest is looked up by name, and an unknown name ends in the same exception as a failed
    // signature.
    const EVP_MD* pMD = EVP_get_digestbyname(options.digest.c_str());
    EVP_PKEY* pSigner = pIssuer != nullptr ? pIssuer->key.get() : leaf.key.get();
    if (pMD == nullptr || X509_sign(pCert, pSigner, pMD) <= 0) {
        throw std::runtime_error("signing with " + options.digest);
    }
}

}  // namespace

Identity expiredCopy(const Identity& certificate, const Identity& issuer)
{
    Identity copy = certificate;
    // The struct copy still shares the certificate with the original, so it gets its own duplicate
    // before the dates change. The key stays shared.
    copy.cert.reset(X509_dup(certificate.cert.get()), X509_free);
    // The validity ran from two hours ago to one hour ago. The dates are part of the signed
    // content, so the copy is signed again; the issuer name is kept, so the issuer passed in must
    // be the one that issued the original.
    X509_gmtime_adj(X509_getm_notBefore(copy.cert.get()), -7200);
    X509_gmtime_adj(X509_getm_notAfter(copy.cert.get()), -3600);
    if (X509_sign(copy.cert.get(), issuer.key.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("expiredCopy: signing failed");
    }
    return copy;
}

Identity issue(const Identity& issuer, const LeafOptions& options)
{
    Identity leaf;
    leaf.key = newKey(options.key, options.rsaBits, options.ecCurve);
    leaf.cert = newCert(options.commonName, leaf.key.get(), options.notBeforeOffset, options.notAfterOffset);
    finishLeaf(leaf, &issuer, options);
    return leaf;
}

Identity selfSigned(const LeafOptions& options)
{
    Identity leaf;
    leaf.key = newKey(options.key, options.rsaBits, options.ecCurve);
    leaf.cert = newCert(options.commonName, leaf.key.get(), options.notBeforeOffset, options.notAfterOffset);
    finishLeaf(leaf, nullptr, options);
    return leaf;
}

std::string pkcs12(const Identity& id, const std::vector<Identity>& chain, const std::string& password,
                   const Pkcs12Options& options)
{
    TempDir work;
    const std::string cert = work.write("c.pem", id.certPem());
    const std::string key = work.write("k.pem", id.keyPem());
    // The password is given on the command line, so the command does not stop to ask for one.
    std::vector<std::string> args{"pkcs12", "-export", "-in", cert, "-passout", "pass:" + password,
                                  "-out", work.file("o.p12")};
    if (options.withoutKey) {
        args.push_back("-nokeys");
    } else {
        args.push_back("-inkey");
        args.push_back(key);
    }
    if (options.legacy) {
        args.push_back("-legacy");
    }
    if (!options.friendlyName.empty()) {
        args.push_back("-name");
        args.push_back(options.friendlyName);
    }
    std::string chainPem;
    // The chain goes into one PEM file in the order given; an empty chain leaves the option out.
    for (const Identity& c : chain) {
        chainPem += c.certPem();
    }
    if (!chainPem.empty()) {
        args.push_back("-certfile");
        args.push_back(work.write("chain.pem", chainPem));
    }
    const testsupport::CommandResult r = testsupport::runOpenssl(args);
    if (r.exitStatus != 0) {
        throw std::runtime_error("openssl pkcs12 -export: " + r.output);
    }
    // The content is read into the result before work is destroyed and removes the directory,
    // along with the unencrypted key file.
    return TempDir::read(work.file("o.p12"));
}

}  // namespace testpki
