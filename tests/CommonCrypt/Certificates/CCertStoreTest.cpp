// The class-wide translations of the store base, with every value typed out
// by hand, and the client-certificate selection over a real PEM store.
#include <cstring>
#include <list>
#include <memory>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "CommonCrypt/Certificates/CCertNameList.h"
#include "CommonCrypt/Certificates/CCertStore.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CFileCertStore.h"
#include "TestSeams.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

// Inputs are grouped, so several share one output: 0xFE24000B to 0xFE24000F all give 0xFE21003B.
// The last three rows pin the fallback: zero is no success here but gives 0xFE210040, as do
// 0xFE240013 and 0xFE240021, which lie just past listed ranges.
TEST(CertStoreTables, OcspStatusToCertificateStatus)
{
    // The literals need a 64-bit long, where they are positive numbers. A status sign-extended
    // from 32 bits would not compare equal.
    const struct {
        long in;
        long out;
    } rows[] = {
        {0xFE210019L, 0xFE210019L}, {0xFE24000AL, 0xFE21003AL}, {0xFE24000BL, 0xFE21003BL},
        {0xFE24000CL, 0xFE21003BL}, {0xFE24000DL, 0xFE21003BL}, {0xFE24000EL, 0xFE21003BL},
        {0xFE24000FL, 0xFE21003BL}, {0xFE240010L, 0xFE21000FL}, {0xFE240011L, 0xFE21003CL},
        {0xFE240012L, 0xFE21003DL}, {0xFE240017L, 0xFE21003EL}, {0xFE240018L, 0xFE21003EL},
        {0xFE24001CL, 0xFE21003FL}, {0xFE24001DL, 0xFE21003FL}, {0xFE24001EL, 0xFE21003FL},
        {0xFE24001FL, 0xFE21003FL}, {0xFE240020L, 0xFE21003FL}, {0L, 0xFE210040L},
        {0xFE240013L, 0xFE210040L}, {0xFE240021L, 0xFE210040L},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.out, CCertStore::GetCertificateStatusCode(row.in)) << std::hex << row.in;
    }
}

// Takes up the codes the OCSP table puts out: 0xFE240010 becomes 0xFE21000F there and bit 0x40
// here. Each failing status in the rows sets exactly one bit, so findings can be combined with OR;
// zero sets none.
TEST(CertStoreTables, CertificateStatusToFinding)
{
    const struct {
        long status;
        unsigned int finding;
    } rows[] = {
        {0L, 0x0},          {0xFE21000FL, 0x40},     {0xFE210010L, 0x10},     {0xFE210011L, 0x10},
        {0xFE210012L, 0x10}, {0xFE21001AL, 0x10},    {0xFE210013L, 0x2},      {0xFE210026L, 0x2},
        {0xFE210014L, 0x20}, {0xFE210015L, 0x20},    {0xFE210016L, 0x20},     {0xFE210017L, 0x20},
        {0xFE21001EL, 0x100}, {0xFE21002CL, 0x4},    {0xFE21002DL, 0x8},      {0xFE210039L, 0x20000},
        {0xFE21003AL, 0x40000}, {0xFE21003BL, 0x400000}, {0xFE21003CL, 0x800}, {0xFE21003DL, 0x200000},
        {0xFE21003EL, 0x80000}, {0xFE21003FL, 0x100000}, {0xFE210040L, 0x800000}, {0xFE200002L, 0x1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.finding, CCertStore::GetConfirmReasonFromStatusCode(row.status)) << std::hex << row.status;
    }
}

// The way back from a set of findings to one status, where order of precedence decides. 0x40 |
// 0x20000 gives 0xFE21000F, the code of 0x40 alone, while 0x4 | 0x10 gives 0xFE210029, which
// belongs to neither bit in the table above.
TEST(CertStoreTables, FindingsToVerdict)
{
    const struct {
        unsigned int findings;
        long verdict;
    } rows[] = {
        {0x0, 0},
        {0x200, 0xFE210028L},             // an invalid date alone: failed, nothing to ask
        {0x4 | 0x10, 0xFE210029L},        // expired and untrusted: ask the user
        {0x40 | 0x20000, 0xFE21000FL},    // revoked before pin failure
        {0x20000, 0xFE210039L},
        {0x100 | 0x40, 0xFE21001EL},      // FIPS first of all
        {0x2000 | 0x1000, 0xFE210033L},   // key size before signature algorithm
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.verdict, CCertStore::GetStatusCodeFromConfirmReasons(row.findings)) << std::hex << row.findings;
    }
}

TEST(CertStoreTables, FindingTextsSkipBitsWithoutText)
{
    using Texts = std::list<std::string>;
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments. Lists compare in order, so the text of the lower bit has to come first.
    EXPECT_EQ((Texts{"Certificate does not match the server name.", "Certificate has expired."}),
              CCertStore::GetConfirmReasonStrings(0x2 | 0x4, false));
    EXPECT_EQ(Texts{}, CCertStore::GetConfirmReasonStrings(0x1, false));
    // A bit without a text no longer hides the findings above it.
    EXPECT_EQ((Texts{"Certificate does not match the server name.", "Certificate pin verification failed."}),
              CCertStore::GetConfirmReasonStrings(0x2 | 0x1000 | 0x20000, false));
    // 0x3100 is 0x2000 | 0x1000 | 0x100, yet one text comes back. The next check shows that 0x1000
    // adds none.
    EXPECT_EQ(Texts{"Certificate is not compliant with FIPS policy."}, CCertStore::GetFIPSReasonStrings(0x3100));
    EXPECT_EQ(Texts{}, CCertStore::GetFIPSReasonStrings(0x1000));
    // Pins the size of the map, so adding or dropping a text means changing this number too.
    EXPECT_EQ(18u, CCertStore::createCertErrorStringMap().size());
}

class CertSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable is process-wide, so it is set before Reload here and removed before Reload
        // in TearDown; otherwise a later test could keep the path of a deleted directory.
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("Selection CA");
        home.write(".tavik/certificates/ca/ca.pem", ca.certPem());
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }
    // Certificate and key share a base name in two directories. SetUp must have run, since the CA
    // made there signs the leaf.
    void add(const std::string& name, const testpki::LeafOptions& options)
    {
        testpki::Identity id = testpki::issue(ca, options);
        home.write(".tavik/certificates/client/" + name + ".pem", id.certPem());
        home.write(".tavik/certificates/client/private/" + name + ".key", id.keyPem());
    }
    // Gives one entry per certificate, empty where there is no common name, so positions and
    // counts still match the input. The certificates stay the caller's to free.
    std::list<std::string> names(const std::list<CCertificate*>& certs)
    {
        std::list<std::string> out;
        for (CCertificate* pCert : certs) {
            std::list<std::string> cns;
            pCert->GetCNList(cns);
            out.push_back(cns.empty() ? "" : cns.front());
        }
        return out;
    }
    TempDir home;
    testpki::Identity ca;
};

// File enumeration order is not assumed but read from the store first. If it gives a, plain, b, c,
// the expected selection is c, b, a, plain.
TEST_F(CertSelectionTest, FullMatchesComeFirstThenThoseWithoutUsages)
{
    testpki::LeafOptions withKu;
    withKu.clientAuth = true;
    withKu.keyUsage = "critical,digitalSignature";
    testpki::LeafOptions withoutKu;
    withoutKu.clientAuth = true;
    for (const char* name : {"a", "b", "c"}) {
        withKu.commonName = name;
        add(name, withKu);
    }
    withoutKu.commonName = "plain";
    add("plain", withoutKu);
    // Starts at a failure value, so the check below passes only if the constructor reports its
    // status.
    long rc = -1;
    CFileCertStore store(rc, "", CERT_STORE_PEM_USER);
    ASSERT_EQ(0, rc);

    std::list<CCertificate*> enumerated;
    ASSERT_EQ(0, store.Enumerate(CERT_TYPE_ENDENTITY, enumerated));
    std::list<std::string> withKuOrder;
    for (const std::string& n : names(enumerated)) {
        if (n != "plain") {
            withKuOrder.push_front(n);  // full matches come out in reverse enumeration order
        }
    }
    // The names kept are copies, so they outlive the certificates freed here.
    store.FreeCertList(enumerated);

    // Value initialisation leaves the other criteria zero, so key usage is the only one set.
    CERT_ENTRY criteria{};
    std::strcpy(criteria.szCertMatchKU, "8");  // digitalSignature
    std::list<CCertificate*> selected;
    EXPECT_EQ(0, store.GetCertificates(&criteria, nullptr, selected));
    std::list<std::string> expected = withKuOrder;
    expected.push_back("plain");
    EXPECT_EQ(expected, names(selected));
    store.FreeCertList(selected);

    // The same criteria without the fallback: "plain" must drop out and the order of the others
    // must stay.
    criteria.bMatchOnlyCertsWithKU = true;
    EXPECT_EQ(0, store.GetCertificates(&criteria, nullptr, selected));
    EXPECT_EQ(withKuOrder, names(selected));
    store.FreeCertList(selected);

    // Issuer lists: the CA's name keeps all, another name none.
    long status = 0;
    // With null criteria only the issuer list selects, so "plain" counts too: three with key usage
    // and one without make four.
    CCertNameList caList(status);
    caList.AddName(new CCertDistName(status, X509_get_subject_name(ca.cert.get())));
    EXPECT_EQ(0, store.GetCertificates(nullptr, &caList, selected));
    EXPECT_EQ(4u, selected.size());
    store.FreeCertList(selected);
    testpki::Identity other = testpki::makeCa("Other CA");
    CCertNameList otherList(status);
    otherList.AddName(new CCertDistName(status, X509_get_subject_name(other.cert.get())));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store.GetCertificates(nullptr, &otherList, selected));
    EXPECT_TRUE(selected.empty());

    CCertificate* pFirst = nullptr;
    // Lets "plain" compete again, so the single certificate opened must win by order, not because
    // the others were shut out.
    criteria.bMatchOnlyCertsWithKU = false;
    ASSERT_EQ(0, store.OpenCertificate(&criteria, pFirst));
    // The opened certificate is the caller's to delete, unlike the lists, which go back through
    // FreeCertList.
    std::unique_ptr<CCertificate> first(pFirst);
    std::list<std::string> cns;
    first->GetCNList(cns);
    EXPECT_EQ(withKuOrder.front(), cns.front());
    std::string thumbprint;
    first->GetFingerprint(thumbprint, HASH_SHA1);
    CCertificate* pByThumbprint = nullptr;
    EXPECT_EQ(0, store.OpenCertificate(thumbprint, pByThumbprint, HASH_SHA1));
    std::unique_ptr<CCertificate> byThumbprint(pByThumbprint);
    // Compares the X.509 content, as the second lookup may return another object. The null test
    // comes first so a failed lookup is reported instead of crashing.
    EXPECT_TRUE(byThumbprint && byThumbprint->IsX509Same(first.get()));
    // 130 characters exceed the 40 hex digits of a SHA-1 digest, and even the 128 of a 64-byte
    // one. The answer must be a bad parameter, not a certificate that was not found.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.OpenCertificate(std::string(130, 'A'), pByThumbprint, HASH_SHA1));
}

}  // namespace
