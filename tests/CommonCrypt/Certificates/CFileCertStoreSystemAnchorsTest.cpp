// The system certificate directory is looked up by subject hash, as the
// system keeps it ("<hash>.N" names): only the files of the names a chain
// needs are opened. In the machine's directories every anchor file must be a
// regular file of the directory's owner that nobody else can write; a link
// counts only when it leads to such a file. Each case goes through the
// store's verification of a served chain.
#include <gtest/gtest.h>

#include <functional>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CommonCrypt/Certificates/CFileCertStore.h"
#include "support/CapturedLog.h"
#include "support/TempCertHome.h"
#include "support/TestPki.h"

namespace {

struct Verdict {
    long status;
    unsigned int reasons;
};

Verdict verify(const testpki::Identity& leaf, const testpki::Identity* pSent = nullptr)
{
    long rc = -1;
    CFileCertStore store(rc, "", CERT_STORE_PEM_USER);
    EXPECT_EQ(0, rc);
    CVerificationRequest request;
    if (pSent != nullptr) {
        const std::string der = pSent->der();
        request.intermediates.emplace_back(der.begin(), der.end());
    }
    const std::string der = leaf.der();
    unsigned int reasons = 0;
    const long status = store.VerifyServerCertificate(static_cast<unsigned int>(der.size()),
                                                      reinterpret_cast<const unsigned char*>(der.data()),
                                                      CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                      CERT_VERIFY_REVOCATION_FALSE, false, &request);
    return {status, reasons};
}

const unsigned int kUntrusted = CERT_CONFIRM_UNTRUSTED;

TEST(FileStoreSystemAnchors, OnlyTheFilesOfTheHashesAChainNeedsAreOpened)
{
    TempCertHome places;
    const testpki::Identity own = testpki::makeCa("Own CA");
    const testpki::Identity system = testpki::makeCa("System CA");
    const testpki::Identity bystander = testpki::makeCa("Bystander CA");
    places.home.write(".tavik/certificates/ca/own.pem", own.certPem());
    places.etc.write("ssl/certs/" + system.hashedName(), system.certPem());
    // Opening this file leaves a refusal in the log: that shows it was read.
    const std::string bystanderFile = places.etc.write("ssl/certs/" + bystander.hashedName(), bystander.certPem());
    ASSERT_EQ(0, ::chmod(bystanderFile.c_str(), 0666));
    // A bundle and single files under other names are not anchors of a
    // hashed directory.
    places.etc.write("ssl/certs/ca-certificates.crt", bystander.certPem());

    testpki::LeafOptions intermediateOptions;
    intermediateOptions.ca = true;
    intermediateOptions.commonName = "System Intermediate";
    const testpki::Identity intermediate = testpki::issue(system, intermediateOptions);
    const testpki::Identity byIntermediate = testpki::issue(intermediate, testpki::LeafOptions());

    testsupport::CapturedLog log;
    const struct {
        const char* name;
        testpki::Identity leaf;
        const testpki::Identity* pSent;
        unsigned int reasons;
    } cases[] = {
        {"own anchor", testpki::issue(own, testpki::LeafOptions()), nullptr, 0},
        {"system anchor", testpki::issue(system, testpki::LeafOptions()), nullptr, 0},
        {"system anchor through a sent intermediate", byIntermediate, &intermediate, 0},
        {"no anchor", testpki::issue(testpki::makeCa("Stranger CA"), testpki::LeafOptions()), nullptr, kUntrusted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = verify(c.leaf, c.pSent);
        EXPECT_EQ(c.reasons, verdict.reasons);
        EXPECT_EQ(c.reasons == 0, verdict.status == 0) << verdict.status;
    }
    EXPECT_FALSE(log.has(bystanderFile));

    EXPECT_EQ(kUntrusted, verify(testpki::issue(bystander, testpki::LeafOptions())).reasons);
    EXPECT_TRUE(log.has(bystanderFile + " refused: writable by group or others"));
}

// Each case lays out the anchor of `ca` in a fresh machine setup (the system
// directory, or the machine store's "ca/" where named) and says whether a
// leaf of `ca` is trusted.
struct Layout {
    TempCertHome& places;
    TempDir& elsewhere;  // outside the trusted directories
    const testpki::Identity& ca;
    const testpki::Identity& namesake;  // same subject as ca, another key, expired

    std::string systemPath(int n = 0) const { return places.etc.path() + "/ssl/certs/" + ca.hashedName(n); }
    std::string writeSystem(int n = 0) const { return places.etc.write("ssl/certs/" + ca.hashedName(n), ca.certPem()); }
    std::string writeElsewhere(const std::string& name) const { return elsewhere.write(name, ca.certPem()); }
};

TEST(FileStoreSystemAnchors, AnchorFilesOfTheMachineDirectoriesMustBeTheOwnersAlone)
{
    const bool bRoot = ::geteuid() == 0;
    const uid_t stranger = ::geteuid() + 1000;
    auto mode = [](const std::string& path, mode_t m) { ASSERT_EQ(0, ::chmod(path.c_str(), m)); };
    auto link = [](const std::string& target, const std::string& path) {
        ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    };
    auto foreign = [stranger](const std::string& path) { ASSERT_EQ(0, ::chown(path.c_str(), stranger, -1)); };

    const struct {
        const char* name;
        bool bNeedsRoot;
        std::function<void(const Layout&)> lay;
        bool bTrusted;
    } cases[] = {
        {"a plain file, 0644", false, [](const Layout& l) { l.writeSystem(); }, true},
        {"a file of mode 0666", false, [&](const Layout& l) { mode(l.writeSystem(), 0666); }, false},
        {"a file of mode 0664", false, [&](const Layout& l) { mode(l.writeSystem(), 0664); }, false},
        {"a link to a sound file", false, [&](const Layout& l) { link(l.writeElsewhere("ca.pem"), l.systemPath()); },
         true},
        {"a relative link to a sound file in the directory", false,
         [&](const Layout& l) {
             l.places.etc.write("ssl/certs/ca.pem", l.ca.certPem());
             link("ca.pem", l.systemPath());
         },
         true},
        {"a link to a file of mode 0666", false,
         [&](const Layout& l) {
             const std::string target = l.writeElsewhere("ca.pem");
             mode(target, 0666);
             link(target, l.systemPath());
         },
         false},
        {"a link to a link to a file of mode 0646", false,
         [&](const Layout& l) {
             const std::string target = l.writeElsewhere("ca.pem");
             mode(target, 0646);
             link(target, l.elsewhere.file("hop"));
             link(l.elsewhere.file("hop"), l.systemPath());
         },
         false},
        {"a file owned by another user", true, [&](const Layout& l) { foreign(l.writeSystem()); }, false},
        {"a link to a file owned by another user", true,
         [&](const Layout& l) {
             const std::string target = l.writeElsewhere("ca.pem");
             foreign(target);
             link(target, l.systemPath());
         },
         false},
        {"a FIFO", false, [](const Layout& l) { ASSERT_EQ(0, ::mkfifo(l.systemPath().c_str(), 0644)); }, false},
        {"a directory", false, [](const Layout& l) { ASSERT_EQ(0, ::mkdir(l.systemPath().c_str(), 0755)); }, false},
        {"the anchor second under its hash, after a namesake", false,
         [](const Layout& l) {
             l.places.etc.write("ssl/certs/" + l.ca.hashedName(0), l.namesake.certPem());
             l.writeSystem(1);
         },
         true},
        {"the anchor after a refused file of its hash", false,
         [&](const Layout& l) {
             mode(l.writeSystem(0), 0666);
             l.writeSystem(1);
         },
         true},
        {"the anchor after a gap in the numbers", false, [](const Layout& l) { l.writeSystem(1); }, false},
        {"the machine store, a plain file", false,
         [](const Layout& l) { l.places.opt.write(".tavik/certificates/ca/ca.pem", l.ca.certPem()); }, true},
        {"the machine store, a file of mode 0666", false,
         [&](const Layout& l) { mode(l.places.opt.write(".tavik/certificates/ca/ca.pem", l.ca.certPem()), 0666); },
         false},
        {"the machine store, a link to a file owned by another user", true,
         [&](const Layout& l) {
             const std::string target = l.writeElsewhere("ca.pem");
             foreign(target);
             l.places.opt.write(".tavik/certificates/ca/keep", "");
             link(target, l.places.opt.path() + "/.tavik/certificates/ca/ca.pem");
         },
         false},
    };
    const testpki::Identity ca = testpki::makeCa("Machine Test CA");
    // The CA it replaced: the same name, another key, expired (OpenSSL takes
    // the first valid issuer of the name).
    testpki::Identity namesake = testpki::makeCa("Machine Test CA");
    X509_gmtime_adj(X509_getm_notAfter(namesake.cert.get()), -3600);
    ASSERT_LT(0, X509_sign(namesake.cert.get(), namesake.key.get(), EVP_sha256()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bNeedsRoot && !bRoot) {
            continue;  // only root can hand a file to another user
        }
        TempCertHome places;
        TempDir elsewhere;
        places.etc.write("ssl/certs/keep", "");
        c.lay(Layout{places, elsewhere, ca, namesake});
        const Verdict verdict = verify(testpki::issue(ca, testpki::LeafOptions()));
        EXPECT_EQ(c.bTrusted ? 0u : kUntrusted, verdict.reasons);
        EXPECT_EQ(c.bTrusted, verdict.status == 0) << verdict.status;
    }
}

}  // namespace
