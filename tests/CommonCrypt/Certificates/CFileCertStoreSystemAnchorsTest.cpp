// The system certificate directory is the costly set of anchors to read: a
// chain the store's own directories vouch for cleanly is verified without
// it, and every other chain still gets it, with the verdict it always had.
// A file of the system directory that cannot be read (a dangling link)
// leaves a log line when the directory is read, which shows whether it was.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "CommonCrypt/Certificates/CFileCertStore.h"
#include "support/CapturedLog.h"
#include "support/TempCertHome.h"
#include "support/TestPki.h"

namespace {

class FileStoreSystemAnchorsTest : public ::testing::Test, protected TempCertHome {
protected:
    struct Verdict {
        long status;
        unsigned int reasons;
    };

    Verdict verify(CFileCertStore& store, const testpki::Identity& leaf, const testpki::Identity* pSent,
                   const char* host, const std::list<std::string>& pins = {})
    {
        CVerificationRequest request;
        if (pSent != nullptr) {
            const std::string der = pSent->der();
            request.intermediates.emplace_back(der.begin(), der.end());
        }
        request.pins = pins;
        const std::string der = leaf.der();
        unsigned int reasons = 0;
        const long status = store.VerifyServerCertificate(static_cast<unsigned int>(der.size()),
                                                          reinterpret_cast<const unsigned char*>(der.data()),
                                                          CERT_CONTEXT_SSL, host, reasons,
                                                          CERT_VERIFY_REVOCATION_FALSE, false, &request);
        return {status, reasons};
    }

    void plantUnreadableSystemFile()
    {
        etc.write("ssl/certs/placeholder", "");
        ASSERT_EQ(0, ::symlink("missing.pem", (etc.path() + "/ssl/certs/dangling.pem").c_str()));
    }
    const std::string systemRead = "dangling.pem";
};

TEST_F(FileStoreSystemAnchorsTest, OwnAnchorsSpareTheSystemDirectoryWithTheSameVerdicts)
{
    const testpki::Identity own = testpki::makeCa("Own CA");
    const testpki::Identity system = testpki::makeCa("System CA");
    home.write(".tavik/certificates/ca/own.pem", own.certPem());
    etc.write("ssl/certs/system.pem", system.certPem());
    plantUnreadableSystemFile();

    testpki::LeafOptions intermediateOptions;
    intermediateOptions.ca = true;
    intermediateOptions.commonName = "Own Intermediate";
    const testpki::Identity intermediate = testpki::issue(own, intermediateOptions);
    testpki::LeafOptions expiredOptions;
    expiredOptions.notBeforeOffset = -7200;
    expiredOptions.notAfterOffset = -3600;
    const testpki::Identity byOwn = testpki::issue(own, testpki::LeafOptions());
    const testpki::Identity byIntermediate = testpki::issue(intermediate, testpki::LeafOptions());
    const testpki::Identity expired = testpki::issue(own, expiredOptions);
    const testpki::Identity bySystem = testpki::issue(system, testpki::LeafOptions());
    const testpki::Identity byStranger = testpki::issue(testpki::makeCa("Stranger CA"), testpki::LeafOptions());

    long rc = -1;
    CFileCertStore store(rc, "", CERT_STORE_PEM_USER);
    ASSERT_EQ(0, rc);
    testsupport::CapturedLog log;

    // In order: the system directory, once read, stays cached.
    const struct {
        const char* name;
        const testpki::Identity& leaf;
        const testpki::Identity* pSent;
        const char* host;
        unsigned int reasons;
        bool bSystemRead;
    } cases[] = {
        {"own anchor", byOwn, nullptr, "gateway.test", 0, false},
        {"own anchor through a sent intermediate", byIntermediate, &intermediate, "gateway.test", 0, false},
        {"own anchor, another name", byOwn, nullptr, "other.test", CERT_CONFIRM_NAME_MISMATCH, false},
        {"own anchor, expired", expired, nullptr, "gateway.test", CERT_CONFIRM_EXPIRED, true},
        {"system anchor", bySystem, nullptr, "gateway.test", 0, true},
        {"no anchor", byStranger, nullptr, "gateway.test", CERT_CONFIRM_UNTRUSTED, true},
    };
    bool bRead = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = verify(store, c.leaf, c.pSent, c.host);
        EXPECT_EQ(c.reasons, verdict.reasons);
        EXPECT_EQ(c.reasons == 0, verdict.status == 0) << verdict.status;
        bRead = bRead || log.has(systemRead);
        EXPECT_EQ(c.bSystemRead, bRead);
    }
}

TEST_F(FileStoreSystemAnchorsTest, PinsAreCheckedAgainstEverySet)
{
    const testpki::Identity own = testpki::makeCa("Own CA");
    home.write(".tavik/certificates/ca/own.pem", own.certPem());
    plantUnreadableSystemFile();
    const testpki::Identity leaf = testpki::issue(own, testpki::LeafOptions());

    long rc = -1;
    CFileCertStore store(rc, "", CERT_STORE_PEM_USER);
    ASSERT_EQ(0, rc);
    testsupport::CapturedLog log;
    // A pin that no certificate of the chain has.
    const Verdict verdict = verify(store, leaf, nullptr, "gateway.test", {std::string(128, 'A')});
    EXPECT_NE(0u, verdict.reasons & CERT_CONFIRM_PIN_FAILED);
    EXPECT_TRUE(log.has(systemRead));
}

}  // namespace
