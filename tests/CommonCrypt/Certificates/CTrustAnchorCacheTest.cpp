// The subject-name hash that finds anchors in hashed directories is kept per
// name once made: whatever was asked before, each answer must be the one the
// crypto library gives for that name, or an anchor would be looked for under
// the wrong file name.
#include <gtest/gtest.h>

#include <memory>
#include <openssl/x509.h>
#include <string>

#include "CommonCrypt/Certificates/CTrustAnchorCache.h"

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

}  // namespace
