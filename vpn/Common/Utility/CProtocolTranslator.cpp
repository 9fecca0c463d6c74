/*
 * Turns a connection's protocol, version, cipher and compression values into fixed English text.
 * Versions and ciphers share one bounds-checked table lookup, while protocol type and compression
 * are chosen by a switch. A value with no text of its own gets a fallback word instead of an
 * error. The tables are constant and no other state is kept, so calls need no locking or order.
 */
#include "Common/Utility/CProtocolTranslator.h"

namespace {

// Indexed by ProtocolCipher value; entry 0 is the unknown cipher.
const char* const kCipherNames[] = {
    "Unknown",
    "RSA_RC4_128_MD5",
    "RSA_RC4_128_SHA1",
    "RSA_DES_56_SHA1",
    "RSA_3DES_168_SHA1",
    "RSA_AES_128_SHA1",
    "RSA_AES_256_SHA1",
    "ENC_NULL_MD5",
    "ENC_NULL_SHA1",
    "RC4_128",
    "RC4_128_MD5",
    "RC4_128_SHA1",
    "DES_56",
    "DES_56_MD5",
    "DES_56_SHA1",
    "DES_56_SHA256",
    "DES_56_SHA384",
    "DES_56_SHA512",
    "3DES_168",
    "3DES_168_MD5",
    "3DES_168_SHA1",
    "3DES_168_SHA256",
    "3DES_168_SHA384",
    "3DES_168_SHA512",
    "AES_128",
    "AES_128_MD5",
    "AES_128_SHA1",
    "AES_128_SHA256",
    "AES_128_SHA384",
    "AES_128_SHA512",
    "AES_192",
    "AES_192_MD5",
    "AES_192_SHA1",
    "AES_192_SHA256",
    "AES_192_SHA384",
    "AES_192_SHA512",
    "AES_256",
    "AES_256_MD5",
    "AES_256_SHA1",
    "AES_256_SHA256",
    "AES_256_SHA384",
    "AES_256_SHA512",
    "AEAD_AES_128_GCM",
    "AEAD_AES_192_GCM",
    "AEAD_AES_256_GCM",
    "RSA_AES_128_SHA256",
    "RSA_AES_256_SHA256",
    "DHE_RSA_AES_128_SHA256",
    "DHE_RSA_AES_256_SHA256",
    "ECDHE_ECDSA_AES256_GCM_SHA384",
    "ECDHE_RSA_AES256_GCM_SHA384",
    "DHE_RSA_AES256_GCM_SHA384",
    "AES256_GCM_SHA384",
    "ECDHE_ECDSA_AES256_SHA384",
    "ECDHE_RSA_AES256_SHA384",
    "ECDHE_ECDSA_AES128_GCM_SHA256",
    "ECDHE_RSA_AES128_GCM_SHA256",
    "DHE_RSA_AES128_GCM_SHA256",
    "AES128_GCM_SHA256",
    "ECDHE_ECDSA_AES128_SHA256",
    "ECDHE_RSA_AES128_SHA256",
    "DHE_RSA_AES256_SHA",
    "DHE_RSA_AES128_SHA",
    "AES_128_GCM_SHA256",
    "AES_256_GCM_SHA384",
    "CHACHA20_POLY1305_SHA256",
    "AES_128_CCM_SHA256",
};
// The table is positional, so a new cipher needs its name at the index equal to its enum value.
// This check catches a missing or extra entry but not two swapped ones, and it has to name the new
// last value when the enum grows.
static_assert(sizeof(kCipherNames) / sizeof(kCipherNames[0]) == PROTO_CIPHER_AES_128_CCM_SHA256 + 1,
              "one name per cipher");

const char* const kVersionNames[] = {
    "Unknown", "TLSv1.0", "SSL", "DTLSv1.0", "IKEv2/IPsec", "IKEv2/IPsec NAT-T", "TLSv1.1", "TLSv1.2", "DTLSv1.2",
    "TLSv1.3",
};
static_assert(sizeof(kVersionNames) / sizeof(kVersionNames[0]) == PROTO_VERSION_TLS13 + 1, "one name per version");

// Taking the array by reference lets N be deduced from it; a plain pointer would lose the length
// that the bounds check needs.
template <size_t N>
std::string lookup(const char* const (&names)[N], int value)
{
    // With the ten version names, 9 gives "TLSv1.3", while 10 and -1 both fall back to entry 0.
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : names[0];
}

}  // namespace

std::string CProtocolTranslator::ProtocolVersionToString(ConnectProtocolType type)
{
    switch (type) {
    case PROTOCOL_TYPE_SSL:
        return "SSL";
    case PROTOCOL_TYPE_IPSEC:
        return "IPsec";
    default:
        return "Unknown";
    }
}

std::string CProtocolTranslator::ProtocolVersionToString(ProtocolVersion version)
{
    return lookup(kVersionNames, version);
}

std::string CProtocolTranslator::ProtocolCipherToString(ProtocolCipher cipher) { return lookup(kCipherNames, cipher); }

std::string CProtocolTranslator::CompressionToString(COMPR_ALGORITHM algorithm)
{
    switch (algorithm) {
    case COMPR_DEFLATE:
        return "Deflate";
    case COMPR_LZS:
        return "LZS";
    // An unrecognised algorithm also ends here, so the text does not tell it apart from no
    // compression.
    default:
        return "None";
    }
}
