// The code-signature attribute set: its encoding, the cookie proof and the
// typed accessors, checked against blocks written by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/TLV/CCodeSignTlv.h"
#include "support/CodeSigningKit.h"

namespace {

using codesign::attr;

// Asks for the size with a null buffer first, then fills a string of that size. If the first call
// gives any status but TLV_ERROR_INSUFFICIENT_BUFFER the result is "", which fails a comparison
// with a non-empty block.
std::string encode(CCodeSignTlv& tlv)
{
    unsigned int size = 0;
    long rc = tlv.GetCodeSignTlv(nullptr, size);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return "";
    }
    std::string out(size, '\0');
    EXPECT_EQ(0, tlv.GetCodeSignTlv(reinterpret_cast<unsigned char*>(&out[0]), size));
    return out;
}

long decode(CCodeSignTlv& tlv, const std::string& bytes)
{
    return tlv.SetCodeSignTlv(reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<unsigned int>(bytes.size()));
}

}  // namespace

TEST(CCodeSignTlv, NewContainerIsTheCookieAloneAndClearRestoresIt)
{
    CCodeSignTlv tlv;
    // Type 1, then length 0x002B = 43, both high byte first, then the 43 characters of the cookie:
    // 4 + 43 = 47. The count 4 given to the string is needed because the header starts with a zero
    // byte, where a plain C string would end.
    const std::string expected = std::string("\x00\x01\x00\x2B", 4) + codesign::kCookie;
    ASSERT_EQ(47u, expected.size());
    EXPECT_EQ(expected, encode(tlv));
    // IsValid returns a status, so 0 means valid; do not read it as a boolean.
    EXPECT_EQ(0, tlv.IsValid());

    const unsigned char cert[3] = {1, 2, 3};
    ASSERT_EQ(0, tlv.SetCert(cert, sizeof(cert)));
    // The certificate goes, but the cookie is put back, so a cleared set still encodes to a valid
    // block.
    tlv.Clear();
    EXPECT_EQ(expected, encode(tlv));
}

TEST(CCodeSignTlv, CookieMustBeExactlyTheProofText)
{
    const std::string cookie = codesign::kCookie;
    // One character is added and the first one changed, which makes 44. The cases below show where
    // the limit lies: 44 bytes are still compared and found different, while the 45 of cookie +
    // "XY" are refused for their length.
    std::string wrongFirst = cookie + "X";
    wrongFirst[0] = 'q';
    struct Case {
        const char* what;
        std::string block;
        long expected;
    };
    // In the last case attribute 2 claims 5 bytes and brings one. The good cookie in front of it
    // is lost too, hence TLV_ERROR_NO_ATTRIBUTE.
    const Case cases[] = {
        {"genuine cookie", attr(1, cookie), 0},
        {"no cookie attribute", attr(2, "cert"), TLV_ERROR_NO_ATTRIBUTE},
        {"44 characters, first differs", attr(1, wrongFirst), TLV_ERROR_UNEXPECTED},
        {"leading part of the cookie", attr(1, cookie.substr(0, 10)), TLV_ERROR_UNEXPECTED},
        {"empty cookie", attr(1, ""), TLV_ERROR_UNEXPECTED},
        {"cookie and a zero byte", attr(1, cookie + std::string(1, '\0')), TLV_ERROR_UNEXPECTED},
        {"value longer than the buffer", attr(1, cookie + "XY"), TLV_ERROR_INSUFFICIENT_BUFFER},
        {"malformed block leaves the set empty", attr(1, cookie) + std::string("\x00\x02\x00\x05\x41", 5),
         TLV_ERROR_NO_ATTRIBUTE},
    };
    for (const Case& c : cases) {
        CCodeSignTlv tlv;
        // The status of decode is left unchecked because the malformed block is among the cases;
        // what counts here is the set it leaves behind.
        decode(tlv, c.block);
        EXPECT_EQ(c.expected, tlv.IsValid()) << c.what;
    }
}

TEST(CCodeSignTlv, DecodedBlockKeepsOrderAndAnswersSizeQueries)
{
    // 1200 is 0x04B0, so both bytes of the length field are in use.
    const std::string cert(1200, '\xAB');
    // Types 2 and 3 occur twice, with type 6 in between. Encoding must give them back in this
    // order, neither sorted nor grouped by type.
    const std::string block = attr(1, codesign::kCookie) + attr(2, cert) + attr(3, "first-im") +
                              attr(3, "second-im") + attr(6, "sig256") + attr(2, "second-cert");
    CCodeSignTlv tlv;
    ASSERT_EQ(0, decode(tlv, block));
    EXPECT_EQ(block, encode(tlv));

    unsigned int len = 0;
    // The size reported is that of the first certificate, 1200, not the 11 bytes of "second-cert".
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, tlv.GetCert(nullptr, len));
    EXPECT_EQ(1200u, len);
    std::vector<unsigned char> buf(len);
    ASSERT_EQ(0, tlv.GetCert(buf.data(), len));
    EXPECT_EQ(cert, std::string(buf.begin(), buf.end()));

    char im[32] = {};
    // The length goes in as the capacity, 32, and comes back as the bytes written, 8 for
    // "first-im".
    len = sizeof(im);
    ASSERT_EQ(0, tlv.GetImCert(reinterpret_cast<unsigned char*>(im), len));
    EXPECT_EQ("first-im", std::string(im, len));

    len = 0;
    // With an explicit signature type the file name plays no part; "ignored" matches no row and
    // the value of type 6 still answers.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER,
              tlv.GetSignature("ignored", nullptr, len, CCodeSignTlv::TYPE_SIGNATURE_SHA256));
    EXPECT_EQ(6u, len);
    len = 0;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, tlv.GetSignature(nullptr, nullptr, len, CCodeSignTlv::TYPE_SIGNATURE));

    // A copy holds the same attributes.
    CCodeSignTlv copy;
    ASSERT_EQ(0, copy.SetCodeSignTlv(tlv));
    EXPECT_EQ(block, encode(copy));
}

TEST(CCodeSignTlv, SettersAppendAndRefuseWhatCannotTravel)
{
    CCodeSignTlv tlv;
    const unsigned char a[2] = {0xAA, 0xBB};
    const unsigned char b[1] = {0xCC};
    ASSERT_EQ(0, tlv.SetCert(a, sizeof(a)));
    ASSERT_EQ(0, tlv.SetCert(b, sizeof(b)));  // appended, the first one still answers
    ASSERT_EQ(0, tlv.AddImCert(b, sizeof(b)));
    ASSERT_EQ(0, tlv.SetSignature(nullptr, a, sizeof(a), CCodeSignTlv::TYPE_SIGNATURE_SHA256));
    EXPECT_EQ(attr(1, codesign::kCookie) + attr(2, "\xAA\xBB") + attr(2, "\xCC") + attr(3, "\xCC") +
                  attr(6, "\xAA\xBB"),
              encode(tlv));

    // A 16-bit length cannot carry more than 65535 bytes: refused, not cut.
    std::vector<unsigned char> huge(70000, 1);
    // Cut to 16 bits, 70000 would turn into 4464 and the rest of the value would be lost without
    // an error.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, tlv.SetCert(huge.data(), static_cast<unsigned int>(huge.size())));
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, tlv.AddImCert(nullptr, 4));

    unsigned int len = 0;
    EXPECT_EQ(TLV_ERROR_NOT_IMPLEMENTED, tlv.GetDate(nullptr, len));
    EXPECT_EQ(TLV_ERROR_NOT_IMPLEMENTED, tlv.SetDate(a, 1));
}

TEST(CCodeSignTlv, PerFileSignatureTypesComeFromTheBaseName)
{
    CCodeSignTlv::TLV_TYPE type = CCodeSignTlv::TYPE_INVALID;
    // The lookup uses the part after the last slash, and the upper-case spelling still finds its
    // type.
    ASSERT_EQ(0, CCodeSignTlv().GetTlvFileTypeFromFile("/tmp/x/PKGRELAY.SH", type));
    EXPECT_EQ(CCodeSignTlv::TYPE_FILE_DOWNLOADER_SCRIPT, type);
    ASSERT_EQ(0, CCodeSignTlv().GetTlvFileTypeFromFile("librlm.so", type));
    EXPECT_EQ(CCodeSignTlv::TYPE_FILE_POSTURE_LIBRARY, type);
    // Here the known name is a directory and the base name is "other", so nothing matches.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, CCodeSignTlv().GetTlvFileTypeFromFile("/opt/pkgrelay.sh/other", type));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, CCodeSignTlv().GetTlvFileTypeFromFile(nullptr, type));

    CCodeSignTlv tlv;
    const unsigned char sig[2] = {7, 8};
    // TYPE_INVALID asks for the type to be derived from the file name. An unknown name gives 0 yet
    // adds nothing, so a status of 0 alone does not prove that a signature was stored.
    EXPECT_EQ(0, tlv.SetSignature("/tmp/unknown-tool", sig, sizeof(sig), CCodeSignTlv::TYPE_INVALID));
    EXPECT_EQ(attr(1, codesign::kCookie), encode(tlv));
    // With neither a type nor a file name there is nothing to derive from, and the call fails.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, tlv.SetSignature(nullptr, sig, sizeof(sig), CCodeSignTlv::TYPE_INVALID));
    ASSERT_EQ(0, tlv.SetSignature("/opt/bin/Corvexd", sig, sizeof(sig), CCodeSignTlv::TYPE_INVALID));
    EXPECT_EQ(attr(1, codesign::kCookie) + attr(101, "\x07\x08"), encode(tlv));
}

TEST(CCodeSignTlv, DisplayNameRowsNameTheClientAndTheDownloader)
{
    // Names are gathered in table order, and the comparison below depends on that order. Two rows
    // share this type, so a type alone does not identify a row.
    std::vector<std::string> names;
    for (unsigned i = 0; i < CCodeSignTlv::ms_NumFileSignTuple; ++i) {
        if (CCodeSignTlv::ms_FileSignTuple[i].type == CCodeSignTlv::TYPE_FILE_DISPLAY_NAME) {
            names.emplace_back(CCodeSignTlv::ms_FileSignTuple[i].pszBaseName);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Quillon VPN Client", "Quillon Downloader"}), names);
}
