// The subject-name hash that finds anchors in hashed directories is kept per
// name once made: whatever was asked before, each answer must be the one the
// crypto library gives for that name, or an anchor would be looked for under
// the wrong file name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <openssl/x509.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "CommonCrypt/Certificates/CTrustAnchorCache.h"
#include "TestSeams.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TimeoutScale.h"

namespace {

struct NameFree {
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
using Name = std::unique_ptr<X509_NAME, NameFree>;

Name nameOf(const std::string& commonName, const std::string& organisation = "Quillon Test")
{
    Name name(X509_NAME_new());
    X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(organisation.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return name;
}

unsigned long libraryHash(const X509_NAME* pName)
{
    int ok = 0;
    const unsigned long hash = X509_NAME_hash_ex(pName, nullptr, nullptr, &ok);
    EXPECT_EQ(1, ok);
    return hash;
}

TEST(AnchorNameHash, EveryAnswerIsTheLibrarysHashOfThatName)
{
    const struct {
        const char* name;
        std::string commonName;
        std::string organisation;
    } cases[] = {
        {"plain", "Hash Root", "Quillon Test"},
        // Other bytes, the same name once folded: the same file name.
        {"other case and spacing", "HASH  root", "quillon test"},
        {"another name", "Hash Intermediate", "Quillon Test"},
        {"one letter apart", "Hash Roo", "Quillon Test"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (round == 0 ? ", first" : ", again"));
            const Name name = nameOf(c.commonName, c.organisation);
            EXPECT_EQ(libraryHash(name.get()), AnchorNameHash(name.get()));
        }
    }
    EXPECT_EQ(AnchorNameHash(nameOf("Hash Root").get()), AnchorNameHash(nameOf("hash root", "QUILLON TEST").get()));
}

// A name changed after its hash was asked, a name freed and another made in
// its place (often at the same address), and more names than are kept at
// once: each still gets its own hash.
TEST(AnchorNameHash, ANameChangedOrInTheMemoryOfAnotherAndManyNames)
{
    const Name grown = nameOf("Grown");
    EXPECT_EQ(libraryHash(grown.get()), AnchorNameHash(grown.get()));
    X509_NAME_add_entry_by_txt(grown.get(), "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Later"), -1,
                               -1, 0);
    EXPECT_EQ(libraryHash(grown.get()), AnchorNameHash(grown.get()));
    {
        const Name first = nameOf("Before");
        EXPECT_EQ(libraryHash(first.get()), AnchorNameHash(first.get()));
    }
    const Name second = nameOf("After");
    EXPECT_EQ(libraryHash(second.get()), AnchorNameHash(second.get()));
    for (int i = 0; i < 2500; ++i) {
        const Name name = nameOf("Name " + std::to_string(i));
        const unsigned long hash = AnchorNameHash(name.get());
        if (i % 97 == 0) {
            ASSERT_EQ(libraryHash(name.get()), hash) << i;
        }
    }
    const Name early = nameOf("Name 3");
    EXPECT_EQ(libraryHash(early.get()), AnchorNameHash(early.get()));
}

// Names of tens of kilobytes (a peer's certificate may carry one) are kept
// within a byte bound, not only a count.
// A name with one attribute of any length (written as it stands, past the
// bounds the text form would check).
Name bigName(const std::string& value)
{
    Name name(X509_NAME_new());
    X509_NAME_add_entry_by_txt(name.get(), "O", V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
    return name;
}

TEST(AnchorNameHash, LargeNamesAreKeptWithinAByteBound)
{
    const std::string big(60 * 1024, 'n');
    for (int i = 0; i < 40; ++i) {
        const Name name = bigName(big.substr(0, big.size() - static_cast<size_t>(i)));
        ASSERT_EQ(1, X509_NAME_entry_count(name.get()));
        EXPECT_EQ(libraryHash(name.get()), AnchorNameHash(name.get()));
        EXPECT_LE(AnchorNameHashKeptBytes(), 256u * 1024u);
    }
    const std::string mid(4 * 1024, 'm');
    for (int i = 0; i < 200; ++i) {
        const Name name = bigName(mid + std::to_string(i));
        EXPECT_EQ(libraryHash(name.get()), AnchorNameHash(name.get()));
        ASSERT_LE(AnchorNameHashKeptBytes(), 256u * 1024u) << i;
    }
}

class AnchorCacheTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_MACHINE_CA_OWNER");
        unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
        TestSeams::Reload();
    }
    // Directory times move in clock ticks, so a directory changed in the
    // last seconds is always read again: wait until the cache may keep it.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2200)); }
    static bool holds(const CAnchorSet& set, const testpki::Identity& id)
    {
        for (X509* pAnchor : set.WithSubjectHash(AnchorNameHash(X509_get_subject_name(id.cert.get())))) {
            if (X509_cmp(pAnchor, id.cert.get()) == 0) {
                return true;
            }
        }
        return false;
    }
    // The first root in a listed file and under its hashed name, read once.
    void cacheFirstInBothLayouts()
    {
        dir.write("anchors.pem", first.certPem());
        dir.write(first.hashedName(), first.certPem());
        settle();
        EXPECT_TRUE(holds(*CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any), first));
        EXPECT_TRUE(holds(
            *CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any, CTrustAnchorCache::Layout::Hashed), first));
    }
    // The listed file now holds the second root, the hashed name nothing.
    void expectSecondHasReplacedFirst()
    {
        const auto listed = CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any);
        EXPECT_FALSE(holds(*listed, first));
        EXPECT_TRUE(holds(*listed, second));
        EXPECT_FALSE(holds(
            *CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any, CTrustAnchorCache::Layout::Hashed), first));
    }
    TempDir dir;
    std::string path = dir.path() + "/";
    testpki::Identity first = testpki::makeCa("Cache First Root");
    testpki::Identity second = testpki::makeCa("Cache Second Root, A Longer Name");
};

// A file rewritten in place leaves its directory's times as they were; its
// anchors are read again all the same, in a listed and in a hashed directory.
TEST_F(AnchorCacheTest, AFileRewrittenInPlaceIsReadAgain)
{
    cacheFirstInBothLayouts();
    struct stat before {};
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    dir.write("anchors.pem", second.certPem());
    dir.write(first.hashedName(), "");
    struct stat after {};
    ASSERT_EQ(0, ::stat(path.c_str(), &after));
    ASSERT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    expectSecondHasReplacedFirst();
}

// The same, looked up only once the rewritten file has settled: its own
// stamps (size and times) must tell, since nothing else does any more. The
// second rewrite keeps the size, so only the times can tell.
TEST_F(AnchorCacheTest, ASettledFileRewrittenInPlaceIsReadAgain)
{
    // Text around a PEM block is ignored: each file is padded to one size.
    const size_t size = std::max(first.certPem().size(), second.certPem().size()) + 64;
    auto padded = [size](const std::string& pem) { return pem + std::string(size - pem.size(), '\n'); };
    cacheFirstInBothLayouts();

    struct stat before {};
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    dir.write("anchors.pem", padded(second.certPem()));
    dir.write(first.hashedName(), "");
    settle();
    expectSecondHasReplacedFirst();

    const std::string file = path + "anchors.pem";
    struct stat kept {};
    ASSERT_EQ(0, ::stat(file.c_str(), &kept));
    dir.write("anchors.pem", padded(first.certPem()));
    struct stat rewritten {};
    ASSERT_EQ(0, ::stat(file.c_str(), &rewritten));
    ASSERT_EQ(kept.st_size, rewritten.st_size);
    ASSERT_EQ(kept.st_ino, rewritten.st_ino);
    settle();
    const auto listed = CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any);
    EXPECT_TRUE(holds(*listed, first));
    EXPECT_FALSE(holds(*listed, second));

    struct stat after {};
    ASSERT_EQ(0, ::stat(path.c_str(), &after));
    ASSERT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// However unchanged its directory and files look, a set is read again once
// it has aged past its limit (a minute, scaled down here): a file rewritten
// within the tick of its reading keeps every stamp, and only the age tells.
TEST_F(AnchorCacheTest, AnAgedSetIsReadAgain)
{
    // The minute becomes 3 s (more under a slower build): the two looks at
    // once below must both fall within it.
    setenv("QUILLON_TEST_TIMEOUT_SCALE", testsupport::TimeoutScaleText(0.05).c_str(), 1);
    TestSeams::Reload();
    const auto maxAge = std::chrono::milliseconds(TestSeams::ScaledMs(60000));
    dir.write("anchors.pem", first.certPem());
    settle();
    // Taken before the read whose age is measured: a slow read then never
    // shortens the age the test sees.
    const auto start = std::chrono::steady_clock::now();
    const auto once = CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any);
    EXPECT_EQ(once.get(), CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any).get());
    // Served from the cache until the age passes, then read anew.
    std::shared_ptr<const CAnchorSet> later = once;
    const auto giveUp = start + maxAge + testsupport::Patience(30000);
    while (later.get() == once.get() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        later = CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any);
    }
    EXPECT_NE(once.get(), later.get());
    EXPECT_GE(std::chrono::steady_clock::now() - start, maxAge);
    EXPECT_TRUE(holds(*later, first));
}

// A set marked stale (our own import wrote into the directory) is not served
// again; an untouched one is.
TEST_F(AnchorCacheTest, AStaleSetIsReadAgain)
{
    dir.write("anchors.pem", first.certPem());
    settle();
    const auto once = CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any);
    const auto again = CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any);
    EXPECT_EQ(once.get(), again.get());
    CTrustAnchorCache::MarkStale(path);
    const auto fresh = CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any);
    EXPECT_NE(once.get(), fresh.get());
    EXPECT_TRUE(holds(*fresh, first));
}

// A hashed file holds anchors of its own hash only: a certificate of another
// subject placed under the name is no anchor for that name.
TEST_F(AnchorCacheTest, AHashedFileServesOnlyItsOwnSubjectHash)
{
    dir.write(first.hashedName(0), second.certPem());
    dir.write(first.hashedName(1), first.certPem());
    const auto set = CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::Any, CTrustAnchorCache::Layout::Hashed);
    const std::vector<X509*> found = set->WithSubjectHash(AnchorNameHash(X509_get_subject_name(first.cert.get())));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(0, X509_cmp(found[0], first.cert.get()));
}

// The machine's anchor directory counts only while its owner is the machine
// CA owner and nobody else may write it, whoever owns the files inside.
TEST_F(AnchorCacheTest, AMachineDirectoryOfAnotherOwnerGivesNoAnchors)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the directory away";
    }
    setenv("QUILLON_TEST_MACHINE_CA_OWNER", "0", 1);
    TestSeams::Reload();
    const std::string file = dir.write("anchors.pem", first.certPem());
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0755));
    EXPECT_TRUE(holds(*CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::MachineOwner), first));
    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
    EXPECT_TRUE(CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::MachineOwner)->Empty());
    ASSERT_EQ(0, ::chown(path.c_str(), 0, 0));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0775));
    EXPECT_TRUE(CTrustAnchorCache::Get(path, CTrustAnchorCache::Owner::MachineOwner)->Empty());
}

}  // namespace
