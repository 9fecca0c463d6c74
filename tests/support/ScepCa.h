#pragma once
// A SCEP certification authority for tests, written with the OpenSSL API
// alone (it never calls the enrollment library, so it can check it). It
// holds a CA key (optionally an intermediate under a root) and optional RA
// keys (one general-use RA, or an encryption and a signing RA), reads a
// pkiMessage (signature checked with the certificate it carries, envelope
// decrypted with the recipient's key) and builds CertRep replies on request:
// SUCCESS with the issued certificate, FAILURE with a failInfo, PENDING, and
// deliberately wrong ones.
//
//   testsupport::ScepCa ca({testsupport::ScepRaMode::Pair});
//   testsupport::ScepReceived got = ca.read(message);
//   std::vector<unsigned char> reply = ca.reply(got, testsupport::ScepReplySpec{});
//
// `answer` is the whole PKIOperation (one pkiMessage in, the planned CertRep
// out) and is safe to call from a listener thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace testsupport {

typedef std::vector<unsigned char> Bytes;

// RSA 2048-bit keys made once per process and handed out by index: tests
// need several distinct keys but not a fresh one per certificate.
std::shared_ptr<EVP_PKEY> scepTestKey(int index);

struct ScepCert {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
    Bytes der() const;
    std::string pem() const;
};

struct ScepCertSpec {
    ScepCertSpec(std::string cn, const ScepCert* issuedBy, bool isCa, std::string usage, int key)
        : commonName(std::move(cn)), issuer(issuedBy), ca(isCa), keyUsage(std::move(usage)), keyIndex(key)
    {
    }
    std::string commonName;
    const ScepCert* issuer = nullptr;  // null: self-signed
    bool ca = false;                   // basicConstraints CA:TRUE
    std::string keyUsage;              // OpenSSL syntax; empty: no keyUsage extension
    int keyIndex = 0;
    long lifetime = 86400;
    std::string issuerNameOverride;  // a forged issuer name (signed with its own key)
    const ScepCert* serialFrom = nullptr;  // copy that certificate's serial number
};
ScepCert makeScepCert(const ScepCertSpec& spec);

enum class ScepRaMode { None, General, Pair };

struct ScepCaOptions {
    ScepRaMode ra = ScepRaMode::None;
    bool intermediate = false;  // the issuing CA sits under a root
};

// What the CA saw in a pkiMessage.
struct ScepReceived {
    bool parsed = false;
    bool verified = false;   // signature checks out with the carried signer certificate
    bool decrypted = false;  // the envelope opened with the recipient key
    std::string digest;      // of the signer, short name ("SHA256")
    std::string cipher;      // of the envelope, short name ("AES-128-CBC")
    std::shared_ptr<X509> signer;
    // Signed attributes by name ("transId", "messageType", "senderNonce",
    // "recipientNonce", "pkiStatus", "failInfo"): value bytes and ASN.1 type.
    std::map<std::string, Bytes> attributes;
    std::map<std::string, int> attributeTypes;
    Bytes content;  // the decrypted inner bytes (a PKCS#10 for PKCSReq)

    std::string text(const std::string& name) const;
    bool has(const std::string& name) const { return attributes.count(name) != 0; }
};

struct ScepReplySpec {
    enum Status { Success, Failure, Pending };
    enum Signer {
        Expected,       // the RA signing key, or the CA without RAs
        ByCa,           // the CA key even where an RA signs
        Foreign,        // a self-made certificate carried in the reply
        Impostor,       // a certificate with the expected signer's issuer and serial but another key
    };
    Status status = Success;
    std::string failInfo = "2";  // with Failure; empty leaves it out
    std::string messageType = "3";
    std::optional<std::string> pkiStatus;      // replaces the status's number
    std::optional<std::string> transactionId;  // replaces the request's
    bool senderNonce = true;
    std::optional<Bytes> recipientNonce;  // replaces the request's senderNonce
    bool omitRecipientNonce = false;
    std::map<std::string, int> attributeTypes;  // ASN.1 type per attribute name, on purpose wrong
    Signer signer = Expected;
    std::string cipher = "AES-128-CBC";  // of the envelope of a SUCCESS; "DES-CBC" is made too
    bool signedInner = false;            // a SUCCESS whose content is signed-data, not enveloped
    std::optional<Bytes> successContent;  // a SUCCESS's DER PKCS#7 in place of the issued certificate (GetCert, GetCRL)
};

class ScepCa {
public:
    explicit ScepCa(const ScepCaOptions& options = ScepCaOptions());
    // From fixed identities (fuzz seeds, benchmarks): the CA and, optionally,
    // a general-use RA.
    ScepCa(const ScepCert& ca, const ScepCert* generalRa);

    const ScepCert& ca() const { return m_ca; }
    const ScepCert* root() const { return m_root ? &*m_root : nullptr; }
    const ScepCert& encryption() const;  // recipient of pkiMessages
    const ScepCert& signing() const;     // signer of CertReps
    // What a GetCACert reply carries: the CA, its root, the RA certificates.
    std::vector<X509*> certificates() const;
    Bytes certsOnlyDer() const;

    ScepReceived read(const Bytes& message) const;
    Bytes reply(const ScepReceived& request, const ScepReplySpec& spec) const;
    // A certificate for the PKCS#10 request, signed by the CA.
    std::shared_ptr<X509> issue(const Bytes& pkcs10) const;

    // The replies `answer` gives, in order; the last one is kept for every
    // later message. Default: SUCCESS.
    void plan(const std::vector<ScepReplySpec>& specs);
    // One PKIOperation. A PKCSReq's PKCS#10 is kept by transaction, so a
    // later GetCertInitial of the same transaction is answered with a
    // certificate for it. A message that does not verify or decrypt gets
    // FAILURE badMessageCheck; one that does not parse, no bytes.
    Bytes answer(const Bytes& message);
    // Every message `answer` has read, in order.
    std::vector<ScepReceived> received();

private:
    ScepCert m_ca;
    std::optional<ScepCert> m_root;
    std::optional<ScepCert> m_raEncryption;
    std::optional<ScepCert> m_raSigning;
    std::mutex m_planLock;  // guards the three below: answer may run on a listener thread
    std::vector<ScepReplySpec> m_plan{ScepReplySpec()};
    std::map<std::string, Bytes> m_requests;  // PKCS#10 by transaction
    std::vector<ScepReceived> m_received;
};

// A degenerate (certificates-only) PKCS#7 of the certificates, DER.
Bytes certsOnlyPkcs7(const std::vector<X509*>& certs);

}  // namespace testsupport
