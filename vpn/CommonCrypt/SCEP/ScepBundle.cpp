/*
 * Sorts certificates into the roles a SCEP client needs and answers later which one to use for
 * what. scep_stack_to_bundle classifies an unordered list by CA status and key usage, settles on
 * one CA and hands the chosen certificates to scep_cert_bundle_new_with_check_policy, which
 * decides the bundle's type. That type tells which member of the union u is live, and the getters
 * go by it, falling back to the CA. The role pointers refer to entries of the bundle's own list,
 * so releasing the list releases them too.
 */
#include "CommonCrypt/SCEP/ScepBundle.h"

#include <cstdlib>

#include <openssl/x509v3.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepCertCheck.h"
#include "CommonCrypt/SCEP/ScepCertList.h"

namespace {

// A certificate without the keyUsage extension has no usage bits here.
uint32_t usageBits(X509* cert)
{
    // The flag has to be tested first: for a certificate without the extension X509_get_key_usage
    // returns all bits set, which would make it look like a general-use certificate.
    if (cert == nullptr || (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) {
        return 0;
    }
    return X509_get_key_usage(cert);
}

bool isSignature(uint32_t bits)
{
    return (bits & KU_DIGITAL_SIGNATURE) != 0;
}

bool isEncryption(uint32_t bits)
{
    return (bits & KU_KEY_ENCIPHERMENT) != 0;
}

// Both bits are required: 0xA0 (digitalSignature 0x80 and keyEncipherment 0x20) is general, while
// 0x80 or 0x20 alone is not. Code that wants the single-purpose kinds must therefore test
// isGeneral before the other two.
bool isGeneral(uint32_t bits)
{
    return isSignature(bits) && isEncryption(bits);
}

// X509_check_ca has several nonzero answers, and each counts here, so a self-signed version 1
// certificate without basicConstraints is a CA as well.
bool isCa(X509* cert)
{
    return X509_check_ca(cert) != 0;
}

// Purpose -1 asks for no particular use; it only makes OpenSSL parse and cache the extensions, and
// fails when they are malformed. A null certificate passes, since every role is optional at this
// point.
bool computePurpose(X509* cert, const char* failure)
{
    if (cert != nullptr && X509_check_purpose(cert, -1, 0) != 1) {
        scep_log(LOG_ERR, "%s", failure);
        return false;
    }
    return true;
}

// Frees the certificates through the list alone; freeing cacert or a member of u as well would
// release the same object twice. Also works on a half-built bundle whose list is still null.
void releaseBundle(scep_cert_bundle_t* bundle)
{
    if (bundle != nullptr) {
        sk_X509_pop_free(bundle->certs, X509_free);
        free(bundle);
    }
}

}  // namespace

scep_cert_bundle_t* scep_cert_bundle_new(X509* cacert, X509* enccert_or_usage, X509* sigcert_or_usage)
{
    return scep_cert_bundle_new_with_check_policy(cacert, enccert_or_usage, sigcert_or_usage, 0);
}

// Builds in three stages: check the extensions, decide the kind from the usage bits, then copy the
// certificates into the list. From the allocation on, each failure goes through releaseBundle, so
// the caller gets a complete bundle or null.
scep_cert_bundle_t* scep_cert_bundle_new_with_check_policy(X509* cacert, X509* enccert_or_usage,
                                                           X509* sigcert_or_usage, int allow_non_cacert)
{
    X509* E = enccert_or_usage;
    X509* S = sigcert_or_usage;
    if (!computePurpose(S, "Could not check purpose of sigcert") ||
        !computePurpose(E, "Could not check purpose of enccert_or_usage") ||
        !computePurpose(cacert, "Could not check purpose of cacert")) {
        return nullptr;
    }
    const uint32_t sBits = usageBits(S);
    const uint32_t eBits = usageBits(E);

    // Zeroed memory keeps the role pointers null until they are set, which the getters rely on for
    // their fallback.
    scep_cert_bundle_t* bundle = static_cast<scep_cert_bundle_t*>(calloc(1, sizeof(scep_cert_bundle_t)));
    if (bundle == nullptr) {
        return nullptr;
    }
    bundle->certs = sk_X509_new_null();
    if (bundle->certs == nullptr) {
        releaseBundle(bundle);
        return nullptr;
    }
    if (cacert != nullptr) {
        if (!isCa(cacert)) {
            if (allow_non_cacert != 0) {
                scep_log(LOG_WARN, "Certificate is not a CA cert, assuming SCEP proxy.");
            } else {
                scep_log(LOG_ERR, "Certificate is not a CA cert");
                releaseBundle(bundle);
                return nullptr;
            }
        }
        bundle->cacert = sk_X509_dup_push(bundle->certs, cacert);
        if (bundle->cacert == nullptr) {
            releaseBundle(bundle);
            return nullptr;
        }
    }

    // The kind is settled before any RA certificate is copied. The order of the tests matters,
    // because a general certificate also passes isEncryption and isSignature.
    enum { Usage, Pair, CaOnly, Fail } kind;
    X509* usage = nullptr;
    // One general certificate may come in either argument. Two general ones are refused as
    // ambiguous, but a general one beside a single-purpose partner forms a pair. The arguments are
    // not swapped: a signature-only E with an encryption-only S ends in the last branch and fails.
    if (E != nullptr && isGeneral(eBits) && S == nullptr) {
        kind = Usage;
        usage = E;
    } else if (E != nullptr && isGeneral(eBits) && S != nullptr && isGeneral(sBits)) {
        scep_log(LOG_ERR, "certs passed in are both general usage.");
        kind = Fail;
    } else if (E != nullptr && isGeneral(eBits) && S != nullptr) {
        kind = Pair;
    } else if (S != nullptr && isGeneral(sBits) && E == nullptr) {
        kind = Usage;
        usage = S;
    } else if (S != nullptr && isGeneral(sBits) && E != nullptr && isEncryption(eBits)) {
        kind = Pair;
    } else if (E != nullptr && isEncryption(eBits) && S != nullptr) {
        kind = Pair;
    } else if (E == nullptr && S == nullptr) {
        kind = CaOnly;
    } else {
        scep_log(LOG_ERR, "certs passed in are neither general purpose nor encryption/signature pair");
        kind = Fail;
    }
    // The pair branches above do not look at the signature bit of S. For example, E with 0xA0 and
    // S with 0x20 is chosen as Pair there and turned down here.
    if (kind == Pair && !isSignature(sBits)) {
        scep_log(LOG_ERR, "certs passed in are neither general purpose nor encryption/signature pair");
        kind = Fail;
    }

    switch (kind) {
    case Usage:
        bundle->u.general_usage_cert = sk_X509_dup_push(bundle->certs, usage);
        bundle->type = USAGE_CERT;
        if (bundle->u.general_usage_cert == nullptr) {
            kind = Fail;
        }
        break;
    case Pair:
        bundle->u.p.encryption_cert = sk_X509_dup_push(bundle->certs, E);
        bundle->u.p.signature_cert = sk_X509_dup_push(bundle->certs, S);
        bundle->type = SIG_ENC_CERT;
        if (bundle->u.p.encryption_cert == nullptr || bundle->u.p.signature_cert == nullptr) {
            kind = Fail;
        }
        break;
    case CaOnly:
        bundle->type = CA_ONLY;
        break;
    case Fail:
        break;
    }
    // Tested after the switch because a failed copy inside it also changes the kind to Fail, so
    // that both sorts of failure share this cleanup.
    if (kind == Fail) {
        releaseBundle(bundle);
        return nullptr;
    }
    bundle->num_certs = sk_X509_num(bundle->certs);
    return bundle;
}

namespace {

// The CA among `caList` that issued `cert` and verifies it, or null with the
// reason logged.
X509* verifiedIssuer(STACK_OF(X509) * caList, X509* cert)
{
    X509* issuer = find_cert_by_subject(caList, X509_get_issuer_name(cert));
    if (issuer == nullptr) {
        scep_log(LOG_ERR, "No issuing cert found to verify against.");
        return nullptr;
    }
    // A matching name only nominates the issuer; the signature check decides.
    if (scep_verify_cert(issuer, cert) != SCEP_STATUS_SUCCESS) {
        scep_log(LOG_ERR, "Signature cert did not verify.");
        return nullptr;
    }
    return issuer;
}

// Returns null both for no CA and for several, so a caller that accepts a list without a CA has to
// look at the count itself.
X509* onlyCa(STACK_OF(X509) * caList, bool complainWhenNone)
{
    const int count = sk_X509_num(caList);
    if (count > 1) {
        scep_log(LOG_ERR, "Multiple cacerts provided. How do I choose?");
        return nullptr;
    }
    if (count <= 0) {
        if (complainWhenNone) {
            scep_log(LOG_ERR, "No CA certificate found in the bundle.");
        }
        return nullptr;
    }
    return sk_X509_value(caList, 0);
}

// Walks from the CA up through the input list, logging where the chain
// breaks. The walk takes at most one step per listed certificate, so a list
// whose certificates issue each other in a circle cannot hold it forever.
void walkChain(STACK_OF(X509) * certs, X509* ca)
{
    X509* current = ca;
    // With three listed certificates, steps runs from 0 to 3. A chain that ends in a self-signed
    // certificate returns earlier, so running out of steps means that a certificate was visited
    // twice.
    for (int steps = 0; steps <= sk_X509_num(certs); ++steps) {
        if (X509_NAME_cmp(X509_get_issuer_name(current), X509_get_subject_name(current)) == 0) {
            return;
        }
        X509* next = find_cert_by_subject(certs, X509_get_issuer_name(current));
        if (next == nullptr) {
            scep_log(LOG_ERR, "CA cert is not self-signed, but no higher cert given in reply.");
            return;
        }
        if (!isCa(next)) {
            scep_log(LOG_ERR, "Next cert turns out not to be a CA cert.");
            return;
        }
        if (scep_verify_cert(next, current) != SCEP_STATUS_SUCCESS) {
            scep_log(LOG_ERR, "current cert did not verify.");
            return;
        }
        current = next;
    }
    scep_log(LOG_ERR, "CA chain loops back on itself.");
}

}  // namespace

// Reads the list in one pass, then chooses the CA by one of four routes, and only then builds the
// bundle. The pointers gathered on the way are borrowed from the input list, which must stay alive
// until the bundle has its copies.
scep_cert_bundle_t* scep_stack_to_bundle(STACK_OF(X509) * certs, int verify_certs)
{
    // sk_X509_num gives -1 for a null list, so null and empty input both leave here.
    const int count = sk_X509_num(certs);
    if (count <= 0) {
        scep_log(LOG_ERR, "No certs passed in.");
        return nullptr;
    }
    const bool verify = verify_certs != 0 && count != 1;

    STACK_OF(X509)* caList = sk_X509_new_null();
    if (caList == nullptr) {
        return nullptr;
    }
    X509* general = nullptr;
    X509* signature = nullptr;
    X509* encryption = nullptr;
    for (int i = 0; i < count; ++i) {
        X509* cert = sk_X509_value(certs, i);
        scep_log_cert_info(cert, SCEP_HASH_UNKNOWN);
        X509_check_purpose(cert, -1, 0);
        if (isCa(cert)) {
            // A CA sent twice is listed once. Otherwise onlyCa would count two and refuse the
            // list, and the comparison of issuers by pointer below could not be relied on.
            if (find_cert_by_cert(caList, cert) == nullptr) {
                sk_X509_push(caList, cert);
            }
            // A CA is never a candidate for an RA role, even when its key usage would allow
            // signing or encryption.
            continue;
        }
        const uint32_t bits = usageBits(cert);
        if (isGeneral(bits)) {
            if (general != nullptr) {
                scep_log(LOG_ERR, "Multiple general usage certs in reply?!");
            }
            if (signature != nullptr || encryption != nullptr) {
                scep_log(LOG_ERR, "Both general-usage and sig/enc certs!");
            }
            // A further certificate of the same kind is logged and takes the place of the earlier
            // one, so the last in list order is used. The two branches below work alike.
            general = cert;
        } else if (isSignature(bits)) {
            if (signature != nullptr) {
                scep_log(LOG_ERR, "Multiple signature certs in reply?!");
            }
            if (general != nullptr) {
                scep_log(LOG_ERR, "Both general-usage and sig/enc certs!");
            }
            signature = cert;
        } else if (isEncryption(bits)) {
            if (encryption != nullptr) {
                scep_log(LOG_ERR, "Multiple encryption certs in reply?!");
            }
            if (general != nullptr) {
                scep_log(LOG_ERR, "Both general-usage and sig/enc certs!");
            }
            encryption = cert;
        } else {
            scep_log(LOG_ERR, "Unknown cert type in reply");
        }
    }

    X509* ca = nullptr;
    bool failed = false;
    if (!verify) {
        // Without verification a list may have no CA at all, so failure is judged by the count and
        // not by a null result. A lone general RA certificate thus gives a bundle whose cacert is
        // null.
        ca = onlyCa(caList, false);
        failed = sk_X509_num(caList) > 1;
    } else if (general != nullptr) {
        ca = verifiedIssuer(caList, general);
        failed = ca == nullptr;
    } else if (signature != nullptr && encryption != nullptr) {
        X509* sigIssuer = verifiedIssuer(caList, signature);
        X509* encIssuer = sigIssuer == nullptr ? nullptr : verifiedIssuer(caList, encryption);
        if (sigIssuer == nullptr || encIssuer == nullptr) {
            failed = true;
        } else if (sigIssuer != encIssuer) {
            scep_log(LOG_ERR, "encryption cert and signature cert have different issuers!");
            failed = true;
        } else {
            ca = sigIssuer;
        }
    } else {
        // Also reached when the list has no RA certificate. One CA beside a certificate of unknown
        // kind still yields a CA-only bundle, whereas one CA beside a lone signature certificate
        // passes here and is then refused by the constructor as half a pair.
        scep_log(LOG_ERR, "We have only have one of sig or enc, but need both.");
        ca = onlyCa(caList, true);
        failed = ca == nullptr;
    }
    // With verify set, each route above that did not fail has set ca, so walkChain gets a non-null
    // start. It only logs what it finds; a missing higher certificate does not stop the bundle
    // from being built.
    if (!failed && verify) {
        if (!isCa(ca)) {
            scep_log(LOG_ERR, "CA cert turns out not to be a CA cert.");
            failed = true;
        } else {
            walkChain(certs, ca);
        }
    }
    scep_cert_bundle_t* bundle = nullptr;
    if (!failed) {
        // A general certificate takes the encryption argument. Alone it gives USAGE_CERT; beside a
        // signature-only certificate it gives SIG_ENC_CERT.
        bundle = scep_cert_bundle_new_with_check_policy(ca, general != nullptr ? general : encryption, signature, 0);
        if (bundle != nullptr && x509_stack_union(certs, bundle->certs) != 1) {
            scep_cert_bundle_destroy(bundle);
            bundle = nullptr;
        }
    }
    // Frees the list but not its certificates, which were pushed without taking a reference and
    // belong to the input.
    sk_X509_free(caList);
    return bundle;
}

scep_cert_bundle_t* scep_pem_to_bundle(const char* pem, int validate)
{
    STACK_OF(X509)* certs = pem_to_stack(pem);
    if (certs == nullptr) {
        return nullptr;
    }
    scep_cert_bundle_t* bundle = scep_stack_to_bundle(certs, validate);
    sk_X509_pop_free(certs, X509_free);
    return bundle;
}

char* scep_bundle_to_pem(scep_cert_bundle_t* certs)
{
    return certs == nullptr ? nullptr : stack_to_pem(certs->certs);
}

// Frees only the record. Certificates obtained from the getters stay valid as long as the returned
// list does, but the bundle pointer is dead and must not reach scep_cert_bundle_destroy.
STACK_OF(X509) * scep_bundle_to_stack(scep_cert_bundle_t* certs)
{
    if (certs == nullptr) {
        return nullptr;
    }
    STACK_OF(X509)* list = certs->certs;
    free(certs);
    return list;
}

void scep_cert_bundle_destroy(scep_cert_bundle_t* certs)
{
    releaseBundle(certs);
}

// The list stays the bundle's property, unlike the result of scep_bundle_to_stack.
STACK_OF(X509) * scep_cert_bundle_sk(scep_cert_bundle_t* certs)
{
    return certs == nullptr ? nullptr : certs->certs;
}

int scep_cert_bundle_count(const scep_cert_bundle_t* certs)
{
    return certs == nullptr ? 0 : certs->num_certs;
}

X509* scep_cacert_get(const scep_cert_bundle_t* certs)
{
    return certs == nullptr ? nullptr : certs->cacert;
}

// Falls back to the CA, so with a CA-only bundle requests are encrypted for the CA itself. Null
// means no bundle, or one with neither a fitting certificate nor a CA.
X509* scep_enccert_get(const scep_cert_bundle_t* certs)
{
    if (certs == nullptr) {
        return nullptr;
    }
    X509* cert = nullptr;
    if (certs->type == SIG_ENC_CERT) {
        cert = certs->u.p.encryption_cert;
    } else if (certs->type == USAGE_CERT) {
        cert = certs->u.general_usage_cert;
    }
    return cert != nullptr ? cert : certs->cacert;
}

// Mirrors scep_enccert_get. For a general-use bundle both return the same certificate, and for a
// CA-only bundle both return the CA.
X509* scep_sigcert_get(const scep_cert_bundle_t* certs)
{
    if (certs == nullptr) {
        return nullptr;
    }
    X509* cert = nullptr;
    if (certs->type == SIG_ENC_CERT) {
        cert = certs->u.p.signature_cert;
    } else if (certs->type == USAGE_CERT) {
        cert = certs->u.general_usage_cert;
    }
    return cert != nullptr ? cert : certs->cacert;
}

// The store takes its own reference to each added certificate, so it may outlive the bundle; the
// caller frees it. A null or empty bundle gives null, not an empty store.
X509_STORE* bundle_to_store(const scep_cert_bundle_t* bundle)
{
    if (bundle == nullptr || sk_X509_num(bundle->certs) <= 0) {
        return nullptr;
    }
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(bundle->certs); ++i) {
        X509* cert = sk_X509_value(bundle->certs, i);
        STACK_OF(X509_OBJECT)* held = X509_STORE_get0_objects(store);
        // Of two certificates with the same subject, the one earlier in the bundle's list is kept.
        if (X509_OBJECT_retrieve_by_subject(held, X509_LU_X509, X509_get_subject_name(cert)) != nullptr) {
            continue;
        }
        if (X509_STORE_add_cert(store, cert) != 1) {
            X509_STORE_free(store);
            return nullptr;
        }
    }
    return store;
}
