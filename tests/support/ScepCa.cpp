/*
 * Plays the authority's side of SCEP in memory: it builds certificates, takes client messages
 * apart and produces signed replies. A message enters through answer(), which decodes it with
 * read(), records it, picks the next planned reply and hands both to reply(); that one issues a
 * certificate, envelopes it and signs the result. m_planLock guards the plan, the record and the
 * remembered requests, while the RSA keys are shared by the whole process. Helpers throw on
 * failure, and answer() turns an exception from reply() into an empty answer.
 */
#include "support/ScepCa.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace testsupport {

namespace {

// The key of the certificates a reply carries to pose as someone else.
const int kStrangerKey = 4;

// The SCEP attributes of RFC 8894, by dotted identifier: the fixture works
// on the identifiers themselves and registers nothing with OpenSSL.
const std::pair<const char*, const char*> kAttributes[] = {
    {"messageType", "2.16.840.1.113733.1.9.2"},   {"pkiStatus", "2.16.840.1.113733.1.9.3"},
    {"failInfo", "2.16.840.1.113733.1.9.4"},      {"senderNonce", "2.16.840.1.113733.1.9.5"},
    {"recipientNonce", "2.16.840.1.113733.1.9.6"}, {"transId", "2.16.840.1.113733.1.9.7"},
};

std::string attributeName(const ASN1_OBJECT* object)
{
    char text[128];
    // The last argument forces dotted output, so the lookup does not depend on the names OpenSSL
    // knows. The object ending in 9.7 becomes "transId"; one that is not in the table keeps its
    // dotted text as its name.
    OBJ_obj2txt(text, sizeof text, object, 1);
    for (const auto& entry : kAttributes) {
        if (std::string(text) == entry.second) {
            return entry.first;
        }
    }
    return text;
}

const char* attributeOid(const std::string& name)
{
    for (const auto& entry : kAttributes) {
        if (name == entry.first) {
            return entry.second;
        }
    }
    throw std::runtime_error("unknown attribute " + name);
}

void fail(const std::string& what)
{
    throw std::runtime_error("ScepCa: " + what);
}

Bytes bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The pointer refers to memory the BIO owns, so the bytes are copied out before the caller
    // frees it.
    return Bytes(data, data + (length > 0 ? length : 0));
}

Bytes p7Der(PKCS7* p7)
{
    unsigned char* der = nullptr;
    // Given a null pointer, the encoder allocates the buffer itself, hence the OPENSSL_free below.
    const int length = i2d_PKCS7(p7, &der);
    if (length <= 0) {
        fail("i2d_PKCS7");
    }
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The "hash" key identifier is computed from the subject certificate in this context, so the
    // public key must be set before that extension is added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
        fail("extension " + value);
    }
    // X509_add_ext stores a copy, so this one still has to be released.
    X509_EXTENSION_free(ext);
}

void randomSerial(X509* cert)
{
    unsigned char serial[12];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the number positive and setting the lowest keeps the first byte
    // from being zero, so the serial is always 12 bytes long: 0x80 becomes 0x01, 0xFE becomes
    // 0x7F.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
}

// Encrypts for one recipient with the named cipher. Single DES lives in the
// legacy provider, which this fixture loads into a context of its own.
PKCS7* envelope(const Bytes& data, X509* recipient, const std::string& cipherName)
{
    // Built once and kept for the life of the process. The default provider is loaded by name
    // because loading legacy alone would turn off its automatic loading, and the RSA step needs
    // it.
    static OSSL_LIB_CTX* legacyContext = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(ctx, "default");
        OSSL_PROVIDER_load(ctx, "legacy");
        return ctx;
    }();
    OSSL_LIB_CTX* ctx = cipherName == "DES-CBC" ? legacyContext : nullptr;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx, cipherName.c_str(), nullptr);
    if (cipher == nullptr) {
        fail("cipher " + cipherName);
    }
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, recipient);
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    PKCS7* p7 = PKCS7_encrypt_ex(recipients, in, cipher, PKCS7_BINARY, ctx, nullptr);
    BIO_free(in);
    // Frees the stack alone; the recipient was pushed without a new reference and still belongs to
    // the caller.
    sk_X509_free(recipients);
    EVP_CIPHER_free(cipher);
    if (p7 == nullptr) {
        ERR_print_errors_fp(stderr);
        fail("PKCS7_encrypt " + cipherName);
    }
    return p7;
}

void addAttribute(STACK_OF(X509_ATTRIBUTE) * *attrs, const std::string& name, int type, const Bytes& value)
{
    ASN1_OBJECT* object = OBJ_txt2obj(attributeOid(name), 1);
    // The bytes go in unchanged under whatever ASN.1 type is asked for, which lets a reply carry
    // an attribute of the wrong type.
    if (X509at_add1_attr_by_OBJ(attrs, object, type, value.data(), static_cast<int>(value.size())) == nullptr) {
        fail("attribute " + name);
    }
    ASN1_OBJECT_free(object);
}

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

}  // namespace

std::shared_ptr<EVP_PKEY> scepTestKey(int index)
{
    static std::mutex lock;
    static std::map<int, std::shared_ptr<EVP_PKEY>> keys;
    // Held during generation as well, so two threads asking for the same index get one key.
    // Certificates made with equal indexes therefore share a key, even across ScepCa objects.
    std::lock_guard<std::mutex> guard(lock);
    auto found = keys.find(index);
    if (found != keys.end()) {
        return found->second;
    }
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) {
        fail("key generation");
    }
    std::shared_ptr<EVP_PKEY> shared(key, EVP_PKEY_free);
    keys[index] = shared;
    return shared;
}

Bytes ScepCert::der() const
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return out;
}

std::string ScepCert::pem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    const Bytes bytes = bioBytes(bio);
    BIO_free(bio);
    return std::string(bytes.begin(), bytes.end());
}

ScepCert makeScepCert(const ScepCertSpec& spec)
{
    ScepCert made;
    made.key = scepTestKey(spec.keyIndex);
    X509* cert = X509_new();
    made.cert.reset(cert, X509_free);
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    if (spec.serialFrom != nullptr) {
        X509_set_serialNumber(cert, X509_get_serialNumber(spec.serialFrom->cert.get()));
    } else {
        randomSerial(cert);
    }
    // Both times are offsets in seconds from now. Starting an hour back tolerates clock
    // differences; a lifetime of 3600 ends an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), spec.lifetime);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillon Test"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
    X509_set_pubkey(cert, made.key.get());
    // Without an issuer the certificate stands in as its own, which makes it self-signed.
    X509* issuerCert = spec.issuer != nullptr ? spec.issuer->cert.get() : cert;
    EVP_PKEY* issuerKey = spec.issuer != nullptr ? spec.issuer->key.get() : made.key.get();
    // The override changes only the issuer name. The signature still comes from issuerKey, so name
    // and signing key need not belong together.
    if (!spec.issuerNameOverride.empty()) {
        X509_NAME* forged = X509_NAME_new();
        X509_NAME_add_entry_by_txt(forged, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Quillon Test"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(forged, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(spec.issuerNameOverride.c_str()), -1, -1,
                                   0);
        X509_set_issuer_name(cert, forged);
        X509_NAME_free(forged);
    } else {
        X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    }
    addExtension(cert, issuerCert, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (!spec.keyUsage.empty()) {
        addExtension(cert, issuerCert, NID_key_usage, spec.keyUsage);
    }
    addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0) {
        fail("X509_sign");
    }
    return made;
}

std::string ScepReceived::text(const std::string& name) const
{
    auto found = attributes.find(name);
    // A missing attribute and an empty one both read as an empty string; look in attributes itself
    // to tell them apart.
    return found == attributes.end() ? std::string() : std::string(found->second.begin(), found->second.end());
}

ScepCa::ScepCa(const ScepCaOptions& options)
{
    const char* caUsage = "critical,keyCertSign,cRLSign,digitalSignature,keyEncipherment";
    if (options.intermediate) {
        // The root must exist before the issuing CA is made from it. The key indexes keep the
        // roles apart: 0 for the CA, 1 for the RA or its encryption half, 2 for RA signing, 3 for
        // the root. A message handled with the wrong role's key thus fails.
        m_root = makeScepCert({"SCEP Root", nullptr, true, "critical,keyCertSign,cRLSign", 3});
        m_ca = makeScepCert({"SCEP Issuing CA", &*m_root, true, caUsage, 0});
    } else {
        m_ca = makeScepCert({"SCEP CA", nullptr, true, caUsage, 0});
    }
    if (options.ra == ScepRaMode::General) {
        m_raEncryption = makeScepCert({"SCEP RA", &m_ca, false, "critical,digitalSignature,keyEncipherment", 1});
    } else if (options.ra == ScepRaMode::Pair) {
        m_raEncryption = makeScepCert({"SCEP RA Encryption", &m_ca, false, "critical,keyEncipherment", 1});
        m_raSigning = makeScepCert({"SCEP RA Signing", &m_ca, false, "critical,digitalSignature", 2});
    }
}

// Takes ready-made certificates. No root is stored, so certificates() does not list one even if
// the CA has an issuer.
ScepCa::ScepCa(const ScepCert& ca, const ScepCert* generalRa) : m_ca(ca)
{
    if (generalRa != nullptr) {
        m_raEncryption = *generalRa;
    }
}

const ScepCert& ScepCa::encryption() const
{
    return m_raEncryption ? *m_raEncryption : m_ca;
}

const ScepCert& ScepCa::signing() const
{
    // With a pair this is the signing half, with a general RA the same certificate that
    // encryption() returns, and with no RA the CA itself.
    if (m_raSigning) {
        return *m_raSigning;
    }
    return m_raEncryption ? *m_raEncryption : m_ca;
}

std::vector<X509*> ScepCa::certificates() const
{
    // The pointers are borrowed and stay valid only while this object holds the certificates.
    std::vector<X509*> certs{m_ca.cert.get()};
    if (m_root) {
        certs.push_back(m_root->cert.get());
    }
    if (m_raEncryption) {
        certs.push_back(m_raEncryption->cert.get());
    }
    if (m_raSigning) {
        certs.push_back(m_raSigning->cert.get());
    }
    return certs;
}

Bytes ScepCa::certsOnlyDer() const
{
    return certsOnlyPkcs7(certificates());
}

Bytes certsOnlyPkcs7(const std::vector<X509*>& certs)
{
    PKCS7* p7 = PKCS7_new();
    if (PKCS7_set_type(p7, NID_pkcs7_signed) != 1 || PKCS7_content_new(p7, NID_pkcs7_data) != 1) {
        fail("certs-only PKCS#7");
    }
    // A degenerate signed-data carries no content at all.
    ASN1_OCTET_STRING_free(p7->d.sign->contents->d.data);
    // Cleared after the free so that the encoder leaves the field out and PKCS7_free does not
    // release it again.
    p7->d.sign->contents->d.data = nullptr;
    for (X509* cert : certs) {
        // Adds a reference of its own, so the caller's certificates outlive the container.
        PKCS7_add_certificate(p7, cert);
    }
    const Bytes der = p7Der(p7);
    PKCS7_free(p7);
    return der;
}

// Fills the result in stages and returns early where one fails, so the flags tell how far it got:
// parsed, then verified, then decrypted. A bad signature still leaves the attributes and signer
// readable, but no cipher or content.
ScepReceived ScepCa::read(const Bytes& message) const
{
    ScepReceived got;
    // The decoder advances the pointer it is given, so it gets a copy.
    const unsigned char* p = message.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(message.size()));
    if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
        PKCS7_free(p7);
        return got;
    }
    got.parsed = true;
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    if (si != nullptr) {
        got.digest = OBJ_nid2sn(OBJ_obj2nid(si->digest_alg->algorithm));
        STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_signed_attributes(si);
        // A null attribute list has a count of -1, so the loop does not run. The type is noted for
        // each attribute, the bytes only for octet and printable strings.
        for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
            X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
            const std::string name = attributeName(X509_ATTRIBUTE_get0_object(attr));
            got.attributeTypes[name] = value->type;
            if (value->type == V_ASN1_OCTET_STRING || value->type == V_ASN1_PRINTABLESTRING) {
                const ASN1_STRING* s = value->value.asn1_string;
                got.attributes[name] = Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
            }
        }
    }
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    if (sk_X509_num(signers) > 0) {
        X509* signer = sk_X509_value(signers, 0);
        // The returned stack only borrows its certificates from the message, so a reference is
        // taken before p7 is freed. The reply is later enveloped for this certificate.
        X509_up_ref(signer);
        got.signer.reset(signer, X509_free);
    }
    sk_X509_free(signers);

    X509_STORE* store = X509_STORE_new();
    BIO* out = BIO_new(BIO_s_mem());
    // NOVERIFY skips the chain check, so the empty store does no harm and a self-signed requester
    // passes. What is proven is that the signature matches the certificate inside the message.
    got.verified = PKCS7_verify(p7, nullptr, store, nullptr, out, PKCS7_NOVERIFY | PKCS7_BINARY) == 1;
    const Bytes inner = bioBytes(out);
    BIO_free(out);
    X509_STORE_free(store);
    PKCS7_free(p7);
    // Failures are expected input here, and their entries would otherwise stay in this thread's
    // OpenSSL error queue and confuse later calls.
    ERR_clear_error();
    if (!got.verified) {
        return got;
    }
    p = inner.data();
    PKCS7* env = d2i_PKCS7(nullptr, &p, static_cast<long>(inner.size()));
    if (env != nullptr && PKCS7_type_is_enveloped(env)) {
        got.cipher = OBJ_nid2sn(OBJ_obj2nid(env->d.enveloped->enc_data->algorithm->algorithm));
        BIO* plain = BIO_new(BIO_s_mem());
        // With the certificate given, OpenSSL looks for the recipient entry with its issuer and
        // serial. A request enveloped for the CA therefore stays undecrypted when an RA is in use.
        got.decrypted =
            PKCS7_decrypt(env, encryption().key.get(), encryption().cert.get(), plain, PKCS7_BINARY) == 1;
        got.content = bioBytes(plain);
        BIO_free(plain);
    }
    PKCS7_free(env);
    ERR_clear_error();
    return got;
}

std::shared_ptr<X509> ScepCa::issue(const Bytes& pkcs10) const
{
    const unsigned char* p = pkcs10.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(pkcs10.size()));
    if (req == nullptr) {
        fail("PKCS#10 does not parse");
    }
    EVP_PKEY* key = X509_REQ_get0_pubkey(req);
    // The request must be signed by the key it contains, which shows that the requester holds the
    // private half.
    if (key == nullptr || X509_REQ_verify(req, key) != 1) {
        X509_REQ_free(req);
        fail("PKCS#10 signature");
    }
    X509* cert = X509_new();
    std::shared_ptr<X509> issued(cert, X509_free);
    X509_set_version(cert, 2);
    randomSerial(cert);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_subject_name(cert, X509_REQ_get_subject_name(req));
    X509_set_issuer_name(cert, X509_get_subject_name(m_ca.cert.get()));
    X509_set_pubkey(cert, key);
    // The key was borrowed from the request, so the request can be freed only once the subject and
    // key have been put into the certificate.
    X509_REQ_free(req);
    addExtension(cert, m_ca.cert.get(), NID_basic_constraints, "CA:FALSE");
    addExtension(cert, m_ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    if (X509_sign(cert, m_ca.key.get(), EVP_sha256()) <= 0) {
        fail("issue X509_sign");
    }
    return issued;
}

Bytes ScepCa::reply(const ScepReceived& request, const ScepReplySpec& spec) const
{
    // Content: for SUCCESS the issued certificate (and the CA) in a
    // certificates-only container, enveloped for the requester's signer.
    Bytes content;
    // The other statuses leave the content empty, so such replies consist of signed attributes
    // alone.
    if (spec.status == ScepReplySpec::Success) {
        if (!request.signer) {
            fail("no requester certificate to encrypt for");
        }
        Bytes certsOnly;
        if (spec.successContent) {
            certsOnly = *spec.successContent;
        } else {
            std::shared_ptr<X509> issued = issue(request.content);
            certsOnly = certsOnlyPkcs7({issued.get(), m_ca.cert.get()});
        }
        // Puts the certificates straight into the signed message, without encryption, to see how a
        // client treats a missing envelope.
        if (spec.signedInner) {
            content = certsOnly;
        } else {
            PKCS7* env = envelope(certsOnly, request.signer.get(), spec.cipher);
            content = p7Der(env);
            PKCS7_free(env);
        }
    }

    // The default is the RA's signing certificate where there is one; ByCa picks the CA even then.
    ScepCert signer = spec.signer == ScepReplySpec::ByCa ? m_ca : signing();
    if (spec.signer == ScepReplySpec::Foreign) {
        signer = makeScepCert({"Somebody Else", nullptr, false, "digitalSignature", kStrangerKey});
    } else if (spec.signer == ScepReplySpec::Impostor) {
        // The impostor copies the issuer name and serial of the expected signer but is made and
        // signed with the stranger's key. A client that compares only those two fields would
        // accept it. Copying the common name is enough because makeScepCert adds the same
        // organisation to each name.
        X509_NAME* expectedIssuer = X509_get_issuer_name(signing().cert.get());
        const int at = X509_NAME_get_index_by_NID(expectedIssuer, NID_commonName, -1);
        const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(expectedIssuer, at));
        ScepCertSpec forged{"SCEP RA Signing", nullptr, false, "digitalSignature", kStrangerKey};
        forged.issuerNameOverride.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                                         static_cast<size_t>(ASN1_STRING_length(cn)));
        forged.serialFrom = &signing();
        signer = makeScepCert(forged);
    }

    // PARTIAL puts off the signing, which leaves room to add the signer and its attributes before
    // PKCS7_final computes the signature.
    PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_PARTIAL | PKCS7_BINARY);
    PKCS7_SIGNER_INFO* si = p7 == nullptr ? nullptr
                                          : PKCS7_sign_add_signer(p7, signer.cert.get(), signer.key.get(),
                                                                  EVP_sha256(), PKCS7_BINARY | PKCS7_NOSMIMECAP);
    if (si == nullptr) {
        fail("PKCS7_sign_add_signer");
    }
    // Adding the signer has already created this list with the content type in it, so attrs is the
    // signer's own list and what is added through it gets signed.
    STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_signed_attributes(si);
    // Replaces only the ASN.1 type of the named attribute; its bytes stay the same.
    auto typeOf = [&spec](const std::string& name, int normal) {
        auto found = spec.attributeTypes.find(name);
        return found == spec.attributeTypes.end() ? normal : found->second;
    };
    const std::string transId = spec.transactionId ? *spec.transactionId : request.text("transId");
    addAttribute(&attrs, "transId", typeOf("transId", V_ASN1_PRINTABLESTRING), textBytes(transId));
    addAttribute(&attrs, "messageType", typeOf("messageType", V_ASN1_PRINTABLESTRING), textBytes(spec.messageType));
    const char* statusText = spec.status == ScepReplySpec::Success ? "0" : spec.status == ScepReplySpec::Failure ? "2" : "3";
    // Overriding pkiStatus changes the text alone. Status Success with the text "3" still carries
    // the certificate while claiming to be pending.
    addAttribute(&attrs, "pkiStatus", typeOf("pkiStatus", V_ASN1_PRINTABLESTRING),
                 textBytes(spec.pkiStatus ? *spec.pkiStatus : std::string(statusText)));
    if (spec.status == ScepReplySpec::Failure && !spec.failInfo.empty()) {
        addAttribute(&attrs, "failInfo", typeOf("failInfo", V_ASN1_PRINTABLESTRING), textBytes(spec.failInfo));
    }
    if (spec.senderNonce) {
        Bytes nonce(16);
        RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
        addAttribute(&attrs, "senderNonce", typeOf("senderNonce", V_ASN1_OCTET_STRING), nonce);
    }
    if (!spec.omitRecipientNonce) {
        // A planned nonce wins over the echo of the request's senderNonce. If the request had
        // none, the attribute is present but empty, unlike with omitRecipientNonce, which drops
        // it.
        auto found = request.attributes.find("senderNonce");
        const Bytes echoed = spec.recipientNonce ? *spec.recipientNonce
                                                 : (found == request.attributes.end() ? Bytes() : found->second);
        addAttribute(&attrs, "recipientNonce", typeOf("recipientNonce", V_ASN1_OCTET_STRING), echoed);
    }
    static const unsigned char kNothing[1] = {0};
    // BIO_new_mem_buf refuses a null pointer, which an empty vector may return, so a dummy byte
    // with length 0 takes its place.
    BIO* in = BIO_new_mem_buf(content.empty() ? kNothing : content.data(), static_cast<int>(content.size()));
    // Digests the content and signs the attributes, so nothing may be added to them after this
    // call.
    if (PKCS7_final(p7, in, PKCS7_BINARY) != 1) {
        ERR_print_errors_fp(stderr);
        fail("PKCS7_final");
    }
    BIO_free(in);
    const Bytes der = p7Der(p7);
    PKCS7_free(p7);
    return der;
}

void ScepCa::plan(const std::vector<ScepReplySpec>& specs)
{
    // A new RSA key takes a random and, on a loaded machine, long time: it
    // is made here, on the test's thread, so that it never falls inside a
    // client's wait for the reply that a listener thread builds.
    for (const ScepReplySpec& spec : specs) {
        if (spec.signer == ScepReplySpec::Foreign || spec.signer == ScepReplySpec::Impostor) {
            scepTestKey(kStrangerKey);
        }
    }
    // Taken only after the key is made, so a slow generation does not hold up answer().
    std::lock_guard<std::mutex> guard(m_planLock);
    // The plan is never left empty, because answer() reads its front without checking.
    m_plan = specs.empty() ? std::vector<ScepReplySpec>{ScepReplySpec()} : specs;
}

std::vector<ScepReceived> ScepCa::received()
{
    std::lock_guard<std::mutex> guard(m_planLock);
    return m_received;
}

Bytes ScepCa::answer(const Bytes& message)
{
    ScepReceived got = read(message);
    ScepReplySpec spec;
    {
        std::lock_guard<std::mutex> guard(m_planLock);
        // Recorded before the content of a poll is replaced below, so tests see what the client
        // really sent. Messages that do not parse are recorded too and also use up a planned
        // reply.
        m_received.push_back(got);
        spec = m_plan.front();
        // The last entry stays and repeats: with Pending then Success planned, the first message
        // gets Pending and every later one Success.
        if (m_plan.size() > 1) {
            m_plan.erase(m_plan.begin());
        }
        const std::string transaction = got.text("transId");
        // Type 19 is the enrolment request and 20 the poll for its result. A poll carries no
        // PKCS#10, so the one stored under the same transaction is put in its place for issue() to
        // work on.
        if (got.decrypted && got.text("messageType") == "19") {
            m_requests[transaction] = got.content;
        } else if (got.decrypted && got.text("messageType") == "20" && m_requests.count(transaction) != 0) {
            got.content = m_requests[transaction];
        }
    }
    // Outside the lock from here on, so that the signing work does not block plan() or received().
    // Without a signer there is nobody to reply to.
    if (!got.parsed || !got.signer) {
        return Bytes();
    }
    // A request that fails its checks gets a failure whatever was planned, though the plan's other
    // settings, such as its signer, still apply.
    if (!got.verified || !got.decrypted) {
        spec.status = ScepReplySpec::Failure;
        spec.failInfo = "1";  // badMessageCheck
    }
    try {
        return reply(got, spec);
    } catch (const std::exception&) {
        // What cannot be answered (a SUCCESS for content that is no
        // PKCS#10) gets no bytes, never an exception on a listener thread.
        return Bytes();
    }
}

}  // namespace testsupport
