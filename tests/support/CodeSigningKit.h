#pragma once
// Test tooling for signed files: a small PKI made with OpenSSL and a signer
// written from the container layout, independent of the code under test.
//
//   block   = attributes back to back: be16 type, be16 length, value
//             (1 cookie, 2 signer certificate DER, 3 intermediate DER,
//              6 signature over the signed part: SHA-256 with the signer's key)
//   script  = "#!/bin/..." text carrying BASH_BASE_SIZE=, TAVIK_QV_TIMESTAMP=,
//             TAVIK_QV_OBJNAME= fields, then the raw block
//   XML     = "<?xml version=" text carrying TAVIK_QV_BASE_SIZE= and the same
//             fields, then "<!--TAVIK_QV_BASE64_SIGNATURE=" base64 (lines of
//             76) "-->"
//   ELF     = an x86-64 executable with "__timestamp" (8 bytes) and
//             "__objname" (64 bytes) sections, then the raw block
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace codesign {

extern const char kCookie[];          // the proof cookie, 43 characters
extern const char kSignerName[];      // "Tavik Systems, Inc."

struct Identity {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
    std::string der() const;
    std::string pem() const;
};

// A self-signed CA.
Identity makeRoot(const std::string& commonName);
// A certificate issued by issuer; validity in seconds since the epoch. Keys
// are EC P-256, or RSA 2048 with bRsa.
Identity issue(const Identity& issuer, const std::string& commonName, bool bCa, time_t notBefore, time_t notAfter,
               bool bRsa = false);

// Hand encoding of one attribute of the block.
std::string attr(uint16_t type, const std::string& value);
// SHA-256 signature of data with the key.
std::string sign(const Identity& signer, const std::string& data);

struct Signing {
    const Identity* signer = nullptr;
    const Identity* intermediate = nullptr;  // carried as attribute 3 when set
    uint64_t timestamp = 0;
    std::string objname;
    // Extra attributes appended to the block after the signature.
    std::vector<std::pair<uint16_t, std::string>> extra;
    bool withCookie = true;
};

// The signature block over signedPart.
std::string block(const Signing& s, const std::string& signedPart);

// Unsigned script: header line, the marker line, then the body. The length
// field holds the text's own length (its signed length); the timestamp and
// name fields are filled.
std::string scriptText(const std::string& body, uint64_t timestamp, const std::string& objname,
                       const std::string& header = "#!/bin/bash");
std::string signedScript(const Signing& s, const std::string& body, const std::string& header = "#!/bin/bash");

std::string xmlText(const std::string& root, uint64_t timestamp, const std::string& objname);
std::string signedXml(const Signing& s, const std::string& root);
// base64 with a line feed after every 76 characters of full groups.
std::string base64Lines(const std::string& bytes);

// A copy of source (an executable or a shared object, /bin/true by
// default) with the two sections filled (objcopy), unsigned.
std::string elfImage(const std::string& workDir, uint64_t timestamp, const std::string& objname,
                     const std::string& source = "/bin/true");
std::string signedElf(const Signing& s, const std::string& workDir, const std::string& source = "/bin/true");

// Writes bytes to a file with the given mode.
void writeFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// The machine store's system trust directory under a test /etc root: puts the
// root certificates there and points the /etc seam at it. The store only
// trusts a directory owned by root, so callers need to run as root.
void trustRoots(const std::string& etcRoot, const std::vector<const Identity*>& roots);

}  // namespace codesign
