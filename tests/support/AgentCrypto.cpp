/*
 * Wraps OpenSSL's RSA and AES-256 for the test support code and builds or picks apart the DER form
 * of RSA public keys by hand. Public keys travel as PKCS#1 DER bytes, which are parsed afresh for
 * each call that needs a key, while AgentRsaKey holds the private half for decryption. Both
 * ciphers go through one helper each, with a flag for the direction. Failures come back as empty
 * bytes or zero bits, not as exceptions.
 */
#include "support/AgentCrypto.h"

#include <algorithm>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace testsupport {

namespace {

// Returns null when the bytes do not parse; otherwise the caller owns the key and must free it.
EVP_PKEY* parsePublic(const Bytes& der)
{
    // d2i_PublicKey advances the pointer it is given, so it gets a copy.
    const unsigned char* cursor = der.data();
    return d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size()));
}

// One RSA encrypt or decrypt with PKCS#1 v1.5 padding.
Bytes rsaRun(EVP_PKEY* key, bool encrypt, const Bytes& in)
{
    Bytes out;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // This is the largest possible output, 256 bytes for a 2048-bit key. A decrypted text is
    // shorter, hence the second resize once the real length is known.
    size_t length = static_cast<size_t>(EVP_PKEY_get_size(key));
    out.resize(length);
    const bool ready = ctx != nullptr && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) > 0 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    const int rc = !ready ? 0
                   : encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &length, in.data(), in.size())
                             : EVP_PKEY_decrypt(ctx, out.data(), &length, in.data(), in.size());
    EVP_PKEY_CTX_free(ctx);
    if (rc <= 0) {
        return Bytes();
    }
    out.resize(length);
    return out;
}

// ECB with OpenSSL's default block padding: 16 bytes of plain text encrypt to 32, which is why the
// buffer has one spare block. An empty result means failure, or a decrypted text that was itself
// empty.
Bytes aesRun(bool encrypt, const uint8_t key[32], const uint8_t* in, size_t length)
{
    Bytes out(length + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int first = 0;
    int last = 0;
    const bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &first, in, static_cast<int>(length)) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + first, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        return Bytes();
    }
    out.resize(static_cast<size_t>(first + last));
    return out;
}

}  // namespace

AgentRsaKey::AgentRsaKey(unsigned int bits) : m_key(EVP_RSA_gen(bits)) {}

AgentRsaKey::~AgentRsaKey() { EVP_PKEY_free(m_key); }

Bytes AgentRsaKey::publicDer() const
{
    // A first call without a buffer only measures the encoding.
    const int size = i2d_PublicKey(m_key, nullptr);
    if (size <= 0) {
        return Bytes();
    }
    Bytes der(static_cast<size_t>(size));
    unsigned char* cursor = der.data();
    i2d_PublicKey(m_key, &cursor);
    return der;
}

Bytes AgentRsaKey::decrypt(const Bytes& cipher) const { return rsaRun(m_key, false, cipher); }

Bytes rsaEncrypt(const Bytes& publicDer, const Bytes& plain)
{
    EVP_PKEY* key = parsePublic(publicDer);
    if (key == nullptr) {
        return Bytes();
    }
    Bytes out = rsaRun(key, true, plain);
    EVP_PKEY_free(key);
    return out;
}

// An unparsable key gives 0 and leaves the exponent untouched.
unsigned int rsaBits(const Bytes& publicDer, unsigned long* exponent)
{
    EVP_PKEY* key = parsePublic(publicDer);
    if (key == nullptr) {
        return 0;
    }
    const unsigned int bits = static_cast<unsigned int>(EVP_PKEY_get_bits(key));
    if (exponent != nullptr) {
        BIGNUM* e = nullptr;
        // With e null, OpenSSL allocates the number, so it is freed here.
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
        *exponent = e != nullptr ? BN_get_word(e) : 0;
        BN_free(e);
    }
    EVP_PKEY_free(key);
    return bits;
}

namespace {

// Below 128 the length is its own byte; 200 becomes 81 C8 and 266 becomes 82 01 0A. Lengths must
// stay under 65536.
void putDerLength(Bytes& out, size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else if (length < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length & 0xFF));
    }
}

Bytes derUnsignedInteger(const Bytes& value)
{
    Bytes content = value;
    // A set top bit would make the DER integer negative, so a zero byte goes in front; an empty
    // value is encoded as zero.
    if (content.empty() || (content[0] & 0x80) != 0) {
        content.insert(content.begin(), 0x00);
    }
    Bytes out{0x02};
    putDerLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

Bytes rsaPublicDerOf(const Bytes& modulus, const Bytes& exponent)
{
    Bytes body = derUnsignedInteger(modulus);
    const Bytes e = derUnsignedInteger(exponent);
    body.insert(body.end(), e.begin(), e.end());
    Bytes out{0x30};
    putDerLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The fixed header's length 01 01 is 257: the zero byte plus 256 modulus bytes, which start at
// offset 9. Any other layout gives an empty result.
Bytes rsaModulus2048(const Bytes& publicDer)
{
    // 30 82 LL LL 02 82 01 01 00 <256 bytes> ...
    static const uint8_t head[] = {0x02, 0x82, 0x01, 0x01, 0x00};
    if (publicDer.size() < 4 + sizeof head + 256 || publicDer[0] != 0x30 || publicDer[1] != 0x82 ||
        !std::equal(head, head + sizeof head, publicDer.begin() + 4)) {
        return {};
    }
    return Bytes(publicDer.begin() + 4 + sizeof head, publicDer.begin() + 4 + sizeof head + 256);
}

Bytes aesEncrypt(const uint8_t key[32], const Bytes& plain) { return aesRun(true, key, plain.data(), plain.size()); }

Bytes aesDecrypt(const uint8_t key[32], const uint8_t* cipher, size_t length)
{
    return aesRun(false, key, cipher, length);
}

uint32_t le32(const uint8_t* bytes)
{
    // The casts come before the shifts because a byte promotes to signed int, which a high last
    // byte would overflow.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void putLe32(Bytes& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace testsupport
