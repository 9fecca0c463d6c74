// A client certificate whose private key only the certificate object can use:
// the TLS library gets a key whose signing method calls SignHash, and a real
// TLS server that demands a client certificate accepts the handshake under
// TLS 1.2 (PKCS#1 and PSS) and TLS 1.3 (PSS and ECDSA).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "CommonCrypt/Certificates/CCertSigningKey.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using testpki::KeyKind;

// The version is set as both minimum and maximum on both sides, so a row cannot pass by falling
// back to another protocol. The expected NID names the kind of signature the server saw, which
// tells PKCS#1 from PSS although both rows use an RSA key.
struct Case {
    const char* name;
    KeyKind key;
    int version;
    const char* serverAcceptedSigalgs;  // what the server's certificate request allows
    int expectedSigNid;
};

// The server thread writes serverOk, peerSigNid and peerCertMatches, the calling thread writes
// clientOk. The struct is read as a whole after the thread has been joined.
struct Outcome {
    bool serverOk = false;
    bool clientOk = false;
    int peerSigNid = NID_undef;
    bool peerCertMatches = false;
};

class ClientCertSigningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ca = testpki::makeCa("Signing Test CA");
        server = testpki::issue(ca, testpki::LeafOptions{});
    }

    // A client certificate in a PEM store under the temporary directory.
    testpki::Identity storeClient(KeyKind kind, const std::string& password = std::string())
    {
        testpki::LeafOptions options;
        options.commonName = "client user";
        options.dnsNames.clear();
        options.ipAddresses.clear();
        options.clientAuth = true;
        options.key = kind;
        testpki::Identity client = testpki::issue(ca, options);
        std::string lower = client.sha1();
        for (char& c : lower) {
            // The key file is named after the certificate's SHA-1 thumbprint in lower case. The
            // cast to unsigned char is needed because std::tolower is undefined for negative
            // values.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The private key goes to disk under its thumbprint and the certificate itself is not
        // written. A test opens the CFileCertificate with the DER bytes, and the key is found
        // through this file. A non-empty password encrypts it.
        dir.write("client/private/" + lower + ".key", client.keyPem(password));
        return client;
    }

    Outcome handshake(EVP_PKEY* pClientKey, X509* pClientCert, int version, const char* serverSigalgs)
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        Outcome outcome;

        SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(sctx, server.cert.get());
        SSL_CTX_use_PrivateKey(sctx, server.key.get());
        SSL_CTX_set_min_proto_version(sctx, version);
        SSL_CTX_set_max_proto_version(sctx, version);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(sctx), ca.cert.get());
        // Without the second flag a client that sends no certificate would still complete the
        // handshake, and serverOk would say nothing about the signature.
        SSL_CTX_set_verify(sctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        EXPECT_EQ(1, SSL_CTX_set1_client_sigalgs_list(sctx, serverSigalgs));
        SSL_CTX_add_client_CA(sctx, ca.cert.get());

        // Both ends use blocking calls on the socket pair and wait for each other's messages, so
        // the server needs a thread of its own.
        std::thread serverThread([&] {
            SSL* ssl = SSL_new(sctx);
            SSL_set_fd(ssl, fds[0]);
            if (SSL_accept(ssl) == 1) {
                outcome.serverOk = true;
                SSL_get_peer_signature_type_nid(ssl, &outcome.peerSigNid);
                X509* peer = SSL_get0_peer_certificate(ssl);
                outcome.peerCertMatches = peer != nullptr && X509_cmp(peer, pClientCert) == 0;
                // The client waits for this byte. Under TLS 1.3 SSL_connect can return before the
                // server has checked the client's certificate and signature, so the byte is what
                // tells the client that it was accepted.
                SSL_write(ssl, "k", 1);
            }
            SSL_free(ssl);
            // Wakes a client that is still reading after a failed accept. The descriptor itself
            // stays open until the thread has been joined.
            shutdown(fds[0], SHUT_RDWR);
        });

        struct Hand {
            EVP_PKEY* key;
            X509* cert;
        } hand{pClientKey, pClientCert};
        SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(cctx, version);
        SSL_CTX_set_max_proto_version(cctx, version);
        // The client does not check the server's certificate, so the outcome depends on the
        // client's certificate and signature.
        SSL_CTX_set_verify(cctx, SSL_VERIFY_NONE, nullptr);
        SSL* ssl = SSL_new(cctx);
        SSL_set_app_data(ssl, &hand);
        SSL_CTX_set_client_cert_cb(cctx, [](SSL* s, X509** ppCert, EVP_PKEY** ppKey) -> int {
            Hand* h = static_cast<Hand*>(SSL_get_app_data(s));
            // OpenSSL takes over the references the callback returns and releases them, so one is
            // added for each. Without that the caller's certificate and key would be freed too
            // early. Returning 1 says that a certificate was supplied.
            X509_up_ref(h->cert);
            EVP_PKEY_up_ref(h->key);
            *ppCert = h->cert;
            *ppKey = h->key;
            return 1;
        });
        SSL_set_fd(ssl, fds[1]);
        char byte = 0;
        outcome.clientOk = SSL_connect(ssl) == 1 && SSL_read(ssl, &byte, 1) == 1 && byte == 'k';
        SSL_free(ssl);
        shutdown(fds[1], SHUT_RDWR);
        // The thread uses sctx, fds and outcome by reference, so it has to end before any of them
        // is freed, closed or returned. The shutdown above makes sure it is not left waiting for a
        // client that gave up.
        serverThread.join();
        SSL_CTX_free(cctx);
        SSL_CTX_free(sctx);
        close(fds[0]);
        close(fds[1]);
        // A failed handshake leaves entries in this thread's OpenSSL error queue, where a later
        // call could mistake them for its own.
        ERR_clear_error();
        return outcome;
    }

    TempDir dir;
    testpki::Identity ca;
    testpki::Identity server;
};

TEST_F(ClientCertSigningTest, HandshakesSignThroughTheCertificateObject)
{
    const Case cases[] = {
        {"TLS 1.2 RSA PKCS#1", KeyKind::Rsa, TLS1_2_VERSION, "RSA+SHA256", NID_rsaEncryption},
        {"TLS 1.2 RSA PSS", KeyKind::Rsa, TLS1_2_VERSION, "RSA-PSS+SHA256", NID_rsassaPss},
        {"TLS 1.2 RSA PKCS#1 SHA-384", KeyKind::Rsa, TLS1_2_VERSION, "RSA+SHA384", NID_rsaEncryption},
        {"TLS 1.3 RSA PSS", KeyKind::Rsa, TLS1_3_VERSION, "RSA-PSS+SHA256:RSA-PSS+SHA384", NID_rsassaPss},
        {"TLS 1.3 ECDSA", KeyKind::Ec, TLS1_3_VERSION, "ECDSA+SHA256", NID_X9_62_id_ecPublicKey},
        {"TLS 1.2 ECDSA", KeyKind::Ec, TLS1_2_VERSION, "ECDSA+SHA384", NID_X9_62_id_ecPublicKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testpki::Identity client = storeClient(c.key);
        long rc = -1;
        CFileCertificate certificate(rc, dir.path() + "/", CERT_STORE_PEM_USER);
        ASSERT_EQ(0, rc);
        const std::string der = client.der();
        ASSERT_EQ(0, certificate.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
        // The signing key works through the certificate object it points to, so the certificate is
        // declared first and is destroyed after it.
        CCertSigningKey key(rc, &certificate);
        ASSERT_EQ(0, rc);

        Outcome outcome = handshake(key.GetKey(), client.cert.get(), c.version, c.serverAcceptedSigalgs);
        EXPECT_TRUE(outcome.serverOk);
        EXPECT_TRUE(outcome.clientOk);
        EXPECT_TRUE(outcome.peerCertMatches);
        EXPECT_EQ(c.expectedSigNid, outcome.peerSigNid);
        // The count shows that the signature was made through the certificate object. At least one
        // is asked for, not exactly one, so the test does not fix how often the library signs in a
        // handshake.
        EXPECT_GE(key.GetSignCount(), 1u);
        EXPECT_EQ(0, key.GetLastSignError());
    }
}

TEST_F(ClientCertSigningTest, TheTlsKeyHoldsNoPrivatePartAndTheHookStaysOnIt)
{
    testpki::Identity client = storeClient(KeyKind::Rsa);
    long rc = -1;
    CFileCertificate certificate(rc, dir.path() + "/", CERT_STORE_PEM_USER);
    const std::string der = client.der();
    ASSERT_EQ(0, certificate.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
    CCertSigningKey key(rc, &certificate);
    ASSERT_EQ(0, rc);

    const BIGNUM* d = nullptr;
    RSA_get0_key(EVP_PKEY_get0_RSA(key.GetKey()), nullptr, nullptr, &d);
    // d is the RSA private exponent. Null here means that the key handed to the TLS library
    // carries the public half alone.
    EXPECT_EQ(nullptr, d);
    // Nothing was registered for the process: other keys keep the library's own method.
    EXPECT_EQ(RSA_PKCS1_OpenSSL(), RSA_get_default_method());
    // Made while the signing key exists, so a method installed for the whole process would catch
    // this key too. It signs by itself, and the count of 0 at the end confirms that the hook was
    // not reached.
    EVP_PKEY* pOther = EVP_RSA_gen(2048);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned char sig[512];
    size_t sigLen = sizeof sig;
    const unsigned char data[] = "data";
    ASSERT_EQ(1, EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pOther));
    EXPECT_EQ(1, EVP_DigestSign(md, sig, &sigLen, data, sizeof data));
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pOther);
    EXPECT_EQ(0u, key.GetSignCount());
}

TEST_F(ClientCertSigningTest, AWrongKeyPasswordFailsTheHandshakeAsABadPassword)
{
    testpki::Identity client = storeClient(KeyKind::Rsa, "right pin");
    long rc = -1;
    CFileCertificate certificate(rc, dir.path() + "/", CERT_STORE_PEM_USER);
    const std::string der = client.der();
    ASSERT_EQ(0, certificate.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
    // A wrong password is not noticed here or when the signing key is created, which still gives
    // 0. It comes to light when the handshake asks for a signature, and GetLastSignError then
    // tells the reason that the TLS failure alone would not.
    certificate.SetPassword("wrong pin");
    {
        CCertSigningKey key(rc, &certificate);
        ASSERT_EQ(0, rc);
        Outcome outcome = handshake(key.GetKey(), client.cert.get(), TLS1_3_VERSION, "RSA-PSS+SHA256");
        EXPECT_FALSE(outcome.serverOk);
        EXPECT_FALSE(outcome.clientOk);
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD, key.GetLastSignError());
    }
    certificate.SetPassword("right pin");
    // A new signing key on the same certificate object, after the first has gone out of scope. The
    // corrected password is enough to sign, so the earlier failure left nothing behind in the
    // certificate.
    CCertSigningKey key(rc, &certificate);
    Outcome outcome = handshake(key.GetKey(), client.cert.get(), TLS1_2_VERSION, "RSA+SHA256");
    EXPECT_TRUE(outcome.serverOk);
    EXPECT_EQ(0, key.GetLastSignError());
}

TEST_F(ClientCertSigningTest, AKeyOutlivingItsOwnerRefusesToSign)
{
    testpki::Identity client = storeClient(KeyKind::Ec);
    long rc = -1;
    CFileCertificate certificate(rc, dir.path() + "/", CERT_STORE_PEM_USER);
    const std::string der = client.der();
    ASSERT_EQ(0, certificate.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
    EVP_PKEY* pKept = nullptr;
    {
        CCertSigningKey key(rc, &certificate);
        ASSERT_EQ(0, rc);
        pKept = key.GetKey();
        // The extra reference keeps the EVP_PKEY alive after its CCertSigningKey is destroyed at
        // the end of this block, as a TLS session holding the key might.
        EVP_PKEY_up_ref(pKept);
    }
    // The certificate object still exists, but the owner of the key does not. The signing method
    // has to fail in that state and must not reach the destroyed object, so the server sees no
    // valid signature.
    Outcome outcome = handshake(pKept, client.cert.get(), TLS1_3_VERSION, "ECDSA+SHA256");
    EXPECT_FALSE(outcome.serverOk);
    EVP_PKEY_free(pKept);
}

}  // namespace
