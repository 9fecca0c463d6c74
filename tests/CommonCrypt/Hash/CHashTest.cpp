/*
 * Runs the same digests through two routes, a COpenSSLHash object fed in steps and the static
 * CHash::GetHash calls, and expects both to agree. One table of known digests drives the in-memory
 * test and the file test, so a new row extends both. A hash object is good for one digest: its
 * constructor reports through a status argument, Update adds bytes, and the first successful
 * GetHash ends it. Lengths are passed in as buffer capacity and come back as digest size, also
 * when the buffer was too small. The remaining tests pin down the error code for refused names,
 * providers, buffers and files.
 */
#include "CommonCrypt/Hash/CHash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HexDigest.h"
#include "support/TempDir.h"

namespace {

// The name goes to the constructor and the string form, the enum value to the other form; both
// must select the same digest, since one expected text serves them. The text is upper case because
// the comparison is case-sensitive.
struct Vector {
    const char* name;
    CHash::CommonHashAlgorithm algorithm;
    const char* abc;    // digest of "abc"
    const char* empty;  // digest of no bytes
};

const Vector kVectors[] = {
    {"md5", CHash::MD5, "900150983CD24FB0D6963F7D28E17F72", "D41D8CD98F00B204E9800998ECF8427E"},
    {"sha1", CHash::SHA1, "A9993E364706816ABA3E25717850C26C9CD0D89D", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {"sha256", CHash::SHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
     "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {"sha384", CHash::SHA384,
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7",
     "38B060A751AC96384CD9327EB1B1E36A21FDB71114BE07434C0CC7BF63F6E1DA274EDEBFE76F65FBD51AD2F14898B95B"},
    {"sha512", CHash::SHA512,
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E"
     "2A9AC94FA54CA49F",
     "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81"
     "A538327AF927DA3E"},
};

TEST(CHashTest, KnownDigestsOfAbc)
{
    unsigned char abc[] = {'a', 'b', 'c'};
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        // Starts non-zero, so a constructor that never writes the status cannot pass the check
        // below.
        long status = -1;
        COpenSSLHash hash(status, v.name);
        ASSERT_EQ(0, status);
        std::string hex;
        EXPECT_EQ(0, hash.HashString("abc", hex));
        EXPECT_EQ(v.abc, hex);

        // Streamed in pieces, raw digest.
        COpenSSLHash streamed(status, v.name);
        ASSERT_EQ(0, status);
        const unsigned int one = 1, two = 2;
        EXPECT_EQ(0, streamed.Update(abc, one));
        // Splits the input as "a" and "bc": the state has to carry over from one call to the next.
        EXPECT_EQ(0, streamed.Update(abc + 1, two));
        unsigned char digest[64];
        // 64 bytes is the size of a SHA-512 digest, the largest in the table.
        unsigned int length = sizeof digest;
        ASSERT_EQ(0, streamed.GetHash(digest, length));
        EXPECT_EQ(v.abc, testsupport::upperHex(digest, length));

        // One-call forms.
        const unsigned int three = 3;
        // The call before left the digest size here, 16 for md5, so the full capacity is put back.
        length = sizeof digest;
        ASSERT_EQ(0, CHash::GetHash(CHash::OPENSSL, v.algorithm, abc, three, digest, length));
        EXPECT_EQ(v.abc, testsupport::upperHex(digest, length));
        EXPECT_EQ(0, CHash::GetHash(CHash::OPENSSL, v.name, abc, three, hex));
        EXPECT_EQ(v.abc, hex);
    }
}

TEST(CHashTest, OneDigestPerObject)
{
    long status = -1;
    COpenSSLHash hash(status, "sha1");
    ASSERT_EQ(0, status);
    unsigned char digest[20];
    // One byte short of the 20 that SHA-1 needs. The refusal writes 20 into length, which lets the
    // second call succeed without setting it again.
    unsigned int length = 19;
    EXPECT_EQ(HASH_ERROR_INSUFFICIENT_BUFFER, hash.GetHash(digest, length));
    EXPECT_EQ(20u, length);
    ASSERT_EQ(0, hash.GetHash(digest, length));  // the digest can still be taken
    EXPECT_EQ("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", testsupport::upperHex(digest, length));

    std::string hex;
    // The successful GetHash has used up the object; reading again and adding data both fail from
    // here on.
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(digest, length));
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(hex));
    const unsigned int one = 1;
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.Update(digest, one));
}

TEST(CHashTest, RefusedAlgorithmsAndProviders)
{
    long status = 0;
    COpenSSLHash unknown(status, "no-such-digest");
    EXPECT_EQ(HASH_ERROR_GET_DIGEST, status);
    unsigned char byte = 0;
    const unsigned int one = 1;
    // A failed constructor still leaves an object that can be called, and it answers with an error
    // instead of a digest.
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, unknown.Update(&byte, one));
    std::string hex;
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, unknown.GetHash(hex));

    COpenSSLHash none(status, nullptr);
    EXPECT_EQ(HASH_ERROR_NULL_POINTER, status);

    unsigned char digest[64];
    unsigned int length = sizeof digest;
    EXPECT_EQ(HASH_ERROR_NOT_IMPLEMENTED, CHash::GetHash(CHash::CAPI, "sha256", &byte, one, digest, length));
    EXPECT_EQ(HASH_ERROR_BAD_PARAMETER,
              CHash::GetHash(static_cast<CHash::HashProvider>(7), "sha256", &byte, one, digest, length));
    EXPECT_EQ(HASH_ERROR_BAD_PARAMETER, CHash::GetHash(CHash::OPENSSL, static_cast<CHash::CommonHashAlgorithm>(9),
                                                       &byte, one, digest, length));
    EXPECT_EQ(HASH_ERROR_GET_DIGEST, CHash::GetHash(CHash::OPENSSL, "no-such-digest", &byte, one, hex));

    length = 31;
    EXPECT_EQ(HASH_ERROR_INSUFFICIENT_BUFFER, CHash::GetHash(CHash::OPENSSL, CHash::SHA256, &byte, one, digest, length));
    EXPECT_EQ(32u, length);
}

TEST(CHashTest, HashFile)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 2500; ++i) {
        // 31 is odd, so the pattern runs through all 256 byte values, zero first; a reader that
        // treated the file as text would be caught.
        content.push_back(static_cast<char>(i * 31));
    }
    // One file is exactly 1024 bytes, the other 2500, or twice 1024 plus 452, so both a whole
    // multiple and a remainder are read.
    const std::string exact = dir.write("exact", content.substr(0, 1024));
    const std::string longer = dir.write("longer", content);
    const std::string empty = dir.write("empty", "");

    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        long status = -1;
        std::string hex;
        COpenSSLHash emptyHash(status, v.name);
        ASSERT_EQ(0, emptyHash.HashFile(empty, hex));
        EXPECT_EQ(v.empty, hex);

        for (const std::string* path : {&exact, &longer}) {
            const std::string bytes = TempDir::read(*path);
            std::string expected;
            const unsigned int size = static_cast<unsigned int>(bytes.size());
            // The expected value comes from the in-memory form, which KnownDigestsOfAbc ties to
            // the table. The cast is there because the parameter is not const.
            ASSERT_EQ(0, CHash::GetHash(CHash::OPENSSL, v.name,
                                        reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), size,
                                        expected));
            COpenSSLHash fileHash(status, v.name);
            ASSERT_EQ(0, fileHash.HashFile(*path, hex));
            EXPECT_EQ(expected, hex);
        }
    }

    long status = -1;
    COpenSSLHash missing(status, "sha256");
    // Preset so that the last check can tell that a failed HashFile leaves the output string
    // alone.
    std::string hex = "unchanged";
    EXPECT_EQ(HASH_ERROR_IO, missing.HashFile(dir.file("missing"), hex));
    EXPECT_EQ("unchanged", hex);
}

}  // namespace
