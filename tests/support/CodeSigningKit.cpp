/*
 * Makes keys and X.509 certificates with OpenSSL and uses them to build signed scripts, XML texts
 * and ELF images. Each format first produces its complete unsigned bytes, marker fields or
 * sections included; only then are those bytes signed and the attribute block added behind them.
 * One block builder serves the three formats, and XML carries its result as base64 inside a
 * comment. The certificates can also be installed as trusted roots in a test directory.
 */
#include "support/CodeSigningKit.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSeams.h"

namespace codesign {

const char kCookie[] = "QUILLON-CODESIGN-CONTAINER-7f3a9c2e51d04b86";
const char kSignerName[] = "Tavik Systems, Inc.";

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(what);
    }
}

std::shared_ptr<EVP_PKEY> newKey(bool bRsa)
{
    EVP_PKEY* key = bRsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    check(key != nullptr, "EVP_EC_gen");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
    // X509_add_ext stores a copy, so the extension made here is freed here.
    X509_EXTENSION_free(ext);
}

// With no issuer the certificate signs itself: signer then refers to id, whose key and subject
// name are already set by that point. The serial number rises with each call in the process,
// beginning at 1001, so certificates of one issuer stay distinct.
Identity makeCert(const Identity* issuer, const std::string& commonName, bool bCa, time_t notBefore,
                  time_t notAfter, bool bRsa)
{
    static long serial = 1000;
    Identity id;
    id.key = newKey(bRsa);
    X509* cert = X509_new();
    id.cert = std::shared_ptr<X509>(cert, X509_free);
    // X.509 versions count from zero, so 2 means version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
    ASN1_TIME_set(X509_getm_notBefore(cert), notBefore);
    ASN1_TIME_set(X509_getm_notAfter(cert), notAfter);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Quillon Test"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.data()),
                               static_cast<int>(commonName.size()), -1, 0);
    const Identity& signer = issuer ? *issuer : id;
    X509_set_issuer_name(cert, X509_get_subject_name(signer.cert.get()));
    X509_set_pubkey(cert, id.key.get());
    if (bCa) {
        addExtension(cert, signer.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer.cert.get(), NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer.cert.get(), NID_ext_key_usage, "codeSigning");
    }
    check(X509_sign(cert, signer.key.get(), EVP_sha256()) > 0, "X509_sign");
    return id;
}

std::string be16(unsigned value)
{
    return std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// Pads with spaces to a fixed width and throws on a longer value, so a name field stays 256 bytes
// whatever the name.
std::string field(const std::string& value, size_t width)
{
    check(value.size() <= width, "field too long");
    return value + std::string(width - value.size(), ' ');
}

std::string hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", v);
    return text;
}

std::string hex64(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08x%08x", static_cast<unsigned>(v >> 32),
                  static_cast<unsigned>(v & 0xFFFFFFFFu));
    return text;
}

// The marker fields; the length field is "0x00000000" until fixLength.
std::string markers(const char* sizeMarker, uint64_t timestamp, const std::string& objname)
{
    return std::string(sizeMarker) + "0x00000000" + " TAVIK_QV_TIMESTAMP=" + field(hex64(timestamp), 18) +
           " TAVIK_QV_OBJNAME=" + field(objname, 256);
}

// The placeholder and the value written over it are both 10 characters, so the length can count
// the field itself: a text of 1000 bytes gets 0x000003e8. The marker must be present; only its
// first occurrence is filled, so a copy in the body is left alone.
std::string fixLength(std::string text, const char* sizeMarker)
{
    size_t at = text.find(sizeMarker) + std::string(sizeMarker).size();
    text.replace(at, 10, hex32(static_cast<uint32_t>(text.size())));
    return text;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::string Identity::der() const
{
    // Given a null pointer, i2d_X509 allocates the buffer itself; the bytes are copied out before
    // it is freed.
    unsigned char* out = nullptr;
    int n = i2d_X509(cert.get(), &out);
    check(n > 0, "i2d_X509");
    std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return bytes;
}

std::string Identity::pem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
}

Identity makeRoot(const std::string& commonName)
{
    time_t now = std::time(nullptr);
    return makeCert(nullptr, commonName, true, now - 10 * 86400, now + 3650L * 86400, false);
}

Identity issue(const Identity& issuer, const std::string& commonName, bool bCa, time_t notBefore, time_t notAfter,
               bool bRsa)
{
    return makeCert(&issuer, commonName, bCa, notBefore, notAfter, bRsa);
}

// For type 2 and a 300-byte value the header is 00 02 01 2c; the length counts the value alone,
// without these four bytes.
std::string attr(uint16_t type, const std::string& value)
{
    return be16(type) + be16(static_cast<unsigned>(value.size())) + value;
}

// The first EVP_DigestSign call asks for the largest possible size, the second signs. An ECDSA
// signature is DER encoded and varies in length, so the string is cut to the size actually
// written.
std::string sign(const Identity& signer, const std::string& data)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    check(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, signer.key.get()) == 1 &&
              EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) ==
                  1,
          "EVP_DigestSign");
    std::string sig(len, '\0');
    check(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&sig[0]), &len,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1,
          "EVP_DigestSign");
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return sig;
}

// The signature covers signedPart alone, not the other attributes of the block. The signer must be
// set, while a null intermediate simply leaves its attribute out.
std::string block(const Signing& s, const std::string& signedPart)
{
    std::string out;
    if (s.withCookie) {
        out += attr(1, kCookie);
    }
    out += attr(2, s.signer->der());
    if (s.intermediate != nullptr) {
        out += attr(3, s.intermediate->der());
    }
    out += attr(6, sign(*s.signer, signedPart));
    for (const auto& e : s.extra) {
        out += attr(e.first, e.second);
    }
    return out;
}

std::string scriptText(const std::string& body, uint64_t timestamp, const std::string& objname,
                       const std::string& header)
{
    std::string text = header + "\n# " + markers("BASH_BASE_SIZE=", timestamp, objname) + "\n" + body;
    return fixLength(text, "BASH_BASE_SIZE=");
}

// Signs the text after its length field is filled, so the length is itself under the signature and
// gives the offset where the block starts.
std::string signedScript(const Signing& s, const std::string& body, const std::string& header)
{
    std::string text = scriptText(body, s.timestamp, s.objname, header);
    return text + block(s, text);
}

std::string base64Lines(const std::string& bytes)
{
    // EVP_EncodeBlock ends its output with a NUL, hence the extra byte, which the resize drops.
    std::string flat(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&flat[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    flat.resize(static_cast<size_t>(n));
    std::string out;
    // A line feed after every 76 characters of full groups (not counting a
    // final partial group and its padding).
    size_t fullChars = (bytes.size() / 3) * 4;
    for (size_t i = 0; i < flat.size(); ++i) {
        out += flat[i];
        // 57 bytes make 76 characters of full groups and get a line feed; 56 bytes also make 76
        // characters, but only 72 belong to full groups, so none is added.
        if ((i + 1) % 76 == 0 && i + 1 <= fullChars) {
            out += '\n';
        }
    }
    return out;
}

std::string xmlText(const std::string& root, uint64_t timestamp, const std::string& objname)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- " +
                       markers("TAVIK_QV_BASE_SIZE=", timestamp, objname) + " -->\n" + root + "\n";
    return fixLength(text, "TAVIK_QV_BASE_SIZE=");
}

std::string signedXml(const Signing& s, const std::string& root)
{
    std::string text = xmlText(root, s.timestamp, s.objname);
    return text + "<!--TAVIK_QV_BASE64_SIGNATURE=" + base64Lines(block(s, text)) + "-->";
}

// The name is cut or padded with NUL bytes to exactly 64. objcopy writes to a separate output
// file, so source stays unchanged, and that output is removed once it has been read.
std::string elfImage(const std::string& workDir, uint64_t timestamp, const std::string& objname,
                     const std::string& source)
{
    std::string ts(reinterpret_cast<const char*>(&timestamp), 8);  // host order, little-endian here
    std::string name = objname;
    name.resize(64, '\0');
    writeFile(workDir + "/ts.bin", ts);
    writeFile(workDir + "/name.bin", name);
    std::string out = workDir + "/elf.out";
    std::string cmd = "objcopy --add-section __timestamp=" + workDir + "/ts.bin --add-section __objname=" + workDir +
                      "/name.bin " + source + " " + out;
    check(std::system(cmd.c_str()) == 0, "objcopy");
    std::string image = readFile(out);
    ::unlink(out.c_str());
    return image;
}

std::string signedElf(const Signing& s, const std::string& workDir, const std::string& source)
{
    std::string image = elfImage(workDir, s.timestamp, s.objname, source);
    return image + block(s, image);
}

// Removes an existing file first, so a new one is created instead of writing through a link. The
// stream is closed before the check so that a failed flush is noticed, and chmod applies the mode
// regardless of the umask.
void writeFile(const std::string& path, const std::string& bytes, unsigned mode)
{
    ::unlink(path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    check(static_cast<bool>(out), "write");
    ::chmod(path.c_str(), mode);
}

void trustRoots(const std::string& etcRoot, const std::vector<const Identity*>& roots)
{
    // The mkdir results are ignored, so directories that already exist are fine; the parent of
    // etcRoot must exist.
    std::string dir = etcRoot + "/ssl/certs";
    ::mkdir(etcRoot.c_str(), 0755);
    ::mkdir((etcRoot + "/ssl").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    // Each under its subject-hash name, as the system's directory keeps them.
    for (const Identity* root : roots) {
        char name[32];
        // Roots need distinct subjects: the suffix is always .0, so a second root with the same
        // subject hash replaces the first.
        std::snprintf(name, sizeof name, "/%08lx.0", X509_subject_name_hash(root->cert.get()));
        writeFile(dir + name, root->pem());
    }
    ::setenv("QUILLON_TEST_ETC_ROOT", etcRoot.c_str(), 1);
    TestSeams::Reload();
}

}  // namespace codesign
