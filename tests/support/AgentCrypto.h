#pragma once
// The agent's half of value protection, done with OpenSSL directly so that
// tests check the client's code against an independent implementation: an
// RSA key pair whose public half goes to the client as DER RSAPublicKey,
// PKCS#1 v1.5 decryption of the key record the client hands back, and
// AES-256-ECB (PKCS#7 padding) for single values.
#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace testsupport {

typedef std::vector<uint8_t> Bytes;

class AgentRsaKey {
public:
    explicit AgentRsaKey(unsigned int bits = 2048);
    ~AgentRsaKey();
    AgentRsaKey(const AgentRsaKey&) = delete;
    AgentRsaKey& operator=(const AgentRsaKey&) = delete;

    bool ok() const { return m_key != nullptr; }
    // The public key as DER RSAPublicKey (PKCS#1).
    Bytes publicDer() const;
    // PKCS#1 v1.5 decryption; empty on failure.
    Bytes decrypt(const Bytes& cipher) const;

private:
    EVP_PKEY* m_key = nullptr;
};

// PKCS#1 v1.5 encryption with a DER RSAPublicKey; empty on failure.
Bytes rsaEncrypt(const Bytes& publicDer, const Bytes& plain);
// Bits of the modulus and the public exponent of a DER RSAPublicKey; 0 when
// it does not parse.
unsigned int rsaBits(const Bytes& publicDer, unsigned long* exponent = nullptr);

// A DER RSAPublicKey written byte by byte: SEQUENCE { INTEGER modulus,
// INTEGER exponent }, each integer given as unsigned big-endian bytes (a
// leading zero is added where the top bit is set), so keys OpenSSL would
// never make (exponent 1, an even modulus) can be written.
Bytes rsaPublicDerOf(const Bytes& modulus, const Bytes& exponent);
// The modulus of a 2048-bit DER RSAPublicKey as its 256 big-endian bytes;
// empty when the key is not in that form.
Bytes rsaModulus2048(const Bytes& publicDer);

// AES-256-ECB with PKCS#7 padding; empty on failure.
Bytes aesEncrypt(const uint8_t key[32], const Bytes& plain);
Bytes aesDecrypt(const uint8_t key[32], const uint8_t* cipher, size_t length);

// Reads a host-order (little-endian) 32-bit field.
uint32_t le32(const uint8_t* bytes);
// Appends a host-order 32-bit field.
void putLe32(Bytes& out, uint32_t value);

}  // namespace testsupport
