// The signed-file container: kinds, signed part, markers, ELF sections and the
// signature block, over files written by hand in a temporary directory.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "Common/CBinaryFile.h"
#include "Common/CElfFile_SectionData.h"
#include "Common/CSignFile.h"
#include "errors/GLOBALErrors.h"
#include "errors/TLVErrors.h"
#include "support/CodeSigningKit.h"
#include "support/TempDir.h"

namespace {

using codesign::attr;

std::string binaryOf(CSignFile& file)
{
    const unsigned char* p = nullptr;
    unsigned int len = 0;
    if (file.GetBinary(p, len) != 0) {
        return "<none>";
    }
    // The explicit length matters: ELF images hold zero bytes, and a string built from the pointer
    // alone would stop at the first one.
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Serializes the signature block in two calls: the first passes a null buffer to learn the size,
// the second fills a string of that size. The checks are EXPECT, not ASSERT, because ASSERT can't
// be used in a function that returns a value.
std::string blockOf(CSignFile& file)
{
    CCodeSignTlv tlv;
    EXPECT_EQ(0, file.GetTlv(tlv));
    unsigned int size = 0;
    tlv.GetCodeSignTlv(nullptr, size);
    std::string out(size, '\0');
    if (size != 0) {
        EXPECT_EQ(0, tlv.GetCodeSignTlv(reinterpret_cast<unsigned char*>(&out[0]), size));
    }
    return out;
}

// Overwrites two bytes in little-endian order, so 62 becomes 3E 00. The put functions never grow
// the string; the caller must already have made room up to the last byte written.
void put16(std::string& s, size_t at, unsigned v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Same layout over four bytes: byte i receives bits 8*i to 8*i+7, so 0x7FFFFFF0 is stored as F0 FF
// FF 7F.
void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void put64(std::string& s, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// A minimal ELF64 x86-64 image: header, data of "__objname" (64 bytes) and
// "__timestamp" (8 bytes), a name table and four section headers (null,
// names, objname, timestamp) at the end.
struct HandElf {
    // The parts sit at fixed places: objname at 64, timestamp at 128, names at 136, the section
    // headers at 169, and the image ends at 425. The offsets are kept as members so tests can
    // damage one field at a time.
    std::string image;
    size_t shoff = 0;
    size_t objnameAt = 0;
    size_t timestampAt = 0;

    HandElf()
    {
        image.assign(64, '\0');
        // The ELF magic is followed by class 2 (64-bit), data encoding 1 (little-endian) and
        // version 1.
        const char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
        std::memcpy(&image[0], ident, sizeof(ident));
        // Offset 18 is the machine field, and 62 is the ELF number for x86-64.
        put16(image, 18, 62);
        objnameAt = image.size();
        std::string name = "tool.sh";
        // The name is padded with zero bytes to the section's full 64 bytes, so the timestamp
        // after it always starts at 128.
        name.resize(64, '\0');
        image += name;
        timestampAt = image.size();
        image += std::string(8, '\0');
        put64(image, timestampAt, 0x0000000162A1B2C3ull);
        size_t namesAt = image.size();
        // The length of 33 is given because the table begins with a zero byte and has more between
        // the names. The names start at 1, 11 and 21, which are the offsets handed to header()
        // below.
        const std::string names = std::string("\0.shstrtab\0__objname\0__timestamp\0", 33);
        image += names;
        shoff = image.size();
        image += std::string(4 * 64, '\0');
        // These four fields describe the section table: its offset (40), the entry size (58), the
        // number of entries (60) and the index of the section that holds the names (62). They can
        // be set only now, when shoff is known.
        put64(image, 40, shoff);
        put16(image, 58, 64);
        put16(image, 60, 4);
        put16(image, 62, 1);
        header(1, 1, namesAt, names.size());
        header(2, 11, objnameAt, 64);
        header(3, 21, timestampAt, 8);
    }
    // Fills one 64-byte section header: name offset at 0, data offset at 24, data size at 32.
    // Header 3, for example, starts at 169 + 192 = 361. The type and the other fields stay zero,
    // and header 0 is left as the all-zero null entry.
    void header(int index, uint32_t nameOffset, uint64_t dataOffset, uint64_t dataSize)
    {
        size_t at = shoff + 64 * index;
        put32(image, at, nameOffset);
        put64(image, at + 24, dataOffset);
        put64(image, at + 32, dataSize);
    }
};

// GoogleTest builds a new fixture for each test, so each one gets its own directory and
// certificates. The member order matters: signer is issued from root, and members are initialized
// in the order they are declared.
class SignFileTest : public ::testing::Test {
protected:
    TempDir dir;
    codesign::Identity root = codesign::makeRoot("Test Root");
    // The certificate is valid from one day before to one day after the moment the fixture is
    // built, so no fixed date can make the tests expire.
    codesign::Identity signer =
        codesign::issue(root, codesign::kSignerName, false, std::time(nullptr) - 86400, std::time(nullptr) + 86400);

    // Writes the bytes under the given name and returns the path. Loops below reuse one name, each
    // round replacing the contents of the last.
    std::string put(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.file(name);
        codesign::writeFile(path, bytes);
        return path;
    }
    // The result points at the fixture's signer and does not own it, so it must not be used after
    // the fixture is gone.
    codesign::Signing signing(uint64_t timestamp = 0x5F000000, const std::string& objname = "tool.sh")
    {
        codesign::Signing s;
        s.signer = &signer;
        s.timestamp = timestamp;
        s.objname = objname;
        return s;
    }
};

}  // namespace

// Open fills a length field of zeros with the size of the text. Here that is 10 + 28 + 11 = 49
// bytes, so the field must read 0x00000031 in the loaded copy.
TEST_F(SignFileTest, UnsignedScriptOpensAndCarriesItsOwnLength)
{
    std::string text = "#!/bin/sh\n# BASH_BASE_SIZE=0x00000000\necho hello\n";
    CSignFile file;
    ASSERT_EQ(0, file.Open(put("plain.sh", text).c_str()));
    char expectedField[16];
    std::snprintf(expectedField, sizeof(expectedField), "0x%08x", static_cast<unsigned>(text.size()));
    std::string expected = text;
    // The new field has the same 10 characters as the zeros it replaces, so the length it states
    // remains true after the replacement.
    expected.replace(text.find("0x00000000"), 10, expectedField);
    EXPECT_EQ(expected, binaryOf(file));
    EXPECT_EQ(attr(1, codesign::kCookie), blockOf(file));  // a new container: the cookie alone
}

TEST_F(SignFileTest, SignedFilesSplitIntoSignedPartAndBlock)
{
    codesign::Signing s = signing(0x0000000162A1B2C3ull, "tool.sh");
    const std::string body = "echo signed\nexit 0\n";

    // ECDSA signatures differ each time: every block is made once.
    auto rawCase = [&s](const char* what, const std::string& part) {
        // The block is computed over the signed part and appended directly to it; the same bytes
        // serve as the expected block, since signing again would give others.
        std::string blk = codesign::block(s, part);
        return std::make_tuple(what, part, part + blk, blk);
    };
    // XML does not go through rawCase because its block is not appended raw: it sits
    // base64-encoded inside a comment, while blockOf must still give the decoded bytes.
    const std::string xmlPart = codesign::xmlText("<root><a>1</a></root>", s.timestamp, s.objname);
    const std::string xmlBlock = codesign::block(s, xmlPart);
    const std::vector<std::tuple<const char*, std::string, std::string, std::string>> cases = {
        rawCase("script", codesign::scriptText(body, s.timestamp, s.objname)),
        rawCase("script run by sh", codesign::scriptText(body, s.timestamp, s.objname, "#!/bin/sh")),
        rawCase("ELF", codesign::elfImage(dir.path(), s.timestamp, s.objname)),
        // A line feed before the comment belongs to neither part.
        std::make_tuple("XML", xmlPart,
                        xmlPart + "\n<!--TAVIK_QV_BASE64_SIGNATURE=" + codesign::base64Lines(xmlBlock) + "-->",
                        xmlBlock),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::get<0>(c));
        CSignFile file;
        ASSERT_EQ(0, file.Open(put("signed", std::get<2>(c)).c_str()));
        EXPECT_EQ(std::get<1>(c), binaryOf(file));
        EXPECT_EQ(std::get<3>(c), blockOf(file));
        unsigned long ts = 0;
        ASSERT_EQ(0, file.GetTimestamp(ts));
        // This value needs 33 bits. A reader that cut it to 32 would return 0x62A1B2C3 and fail
        // here.
        EXPECT_EQ(0x0000000162A1B2C3ul, ts);
        std::string name;
        ASSERT_EQ(0, file.GetObjname(name));
        EXPECT_EQ("tool.sh", name);
    }
}

TEST_F(SignFileTest, MalformedFilesFailWithTheirStatusAndLeaveNothingLoaded)
{
    // The valid script the damaged ones are made from. Adding 15 to the marker's position skips
    // "BASH_BASE_SIZE=", and exactly 10 characters are replaced, so nothing else in the file
    // moves.
    const std::string good = codesign::scriptText("exit 0\n", 1, "x");
    std::string badDigit = good;
    badDigit.replace(badDigit.find("BASH_BASE_SIZE=") + 15, 10, "0x0000012G");
    std::string tooLong = good;
    tooLong.replace(tooLong.find("BASH_BASE_SIZE=") + 15, 10, "0x00100000");
    // Only 6 of the field's 10 characters are present when the file ends.
    std::string fieldCut = "#!/bin/bash\nBASH_BASE_SIZE=0x0000";
    const std::string xml = codesign::xmlText("<r/>", 1, "x");
    // 40 bytes hold the magic but stop just before the section table offset, so the 64-byte header
    // is incomplete.
    std::string elfHeaderOnly = HandElf().image.substr(0, 40);
    std::string elfTableOutside = HandElf().image;
    put64(elfTableOutside, 40, 0x100000);

    struct Case {
        const char* what;
        std::string bytes;
        long expected;
    };
    // The expected status depends on how far loading gets. In the broken attribute list the header
    // announces type 1 with 9 bytes, but 3 follow. Its literal is split before "abc" because those
    // letters would otherwise be read as more hex digits of the escape.
    const Case cases[] = {
        {"three bytes", "abc", GLOBAL_ERROR_UNKNOWN},
        {"empty file", "", GLOBAL_ERROR_UNKNOWN},
        {"no length marker", "#!/bin/bash\necho\n", GLOBAL_ERROR_BAD_HANDLE},
        {"length field cut by the end of the file", fieldCut, GLOBAL_ERROR_UNKNOWN},
        {"length is not hexadecimal", badDigit, GLOBAL_ERROR_UNKNOWN},
        {"length beyond the file", tooLong, GLOBAL_ERROR_UNKNOWN},
        {"script block is not an attribute list", good + std::string("\x00\x01\x00\x09" "abc", 7), TLV_ERROR_INVALID_BUFFER},
        {"XML block without comment", xml + "TAVIK_QV_BASE64_SIGNATURE=AAAA-->", GLOBAL_ERROR_UNEXPECTED},
        {"XML block without tag", xml + "<!--AAAA-->", GLOBAL_ERROR_UNEXPECTED},
        {"XML block without end", xml + "<!--TAVIK_QV_BASE64_SIGNATURE=AAAA", GLOBAL_ERROR_UNEXPECTED},
        {"XML block with a stray character", xml + "<!--TAVIK_QV_BASE64_SIGNATURE=AA*A-->",
         GLOBAL_ERROR_BAD_PARAMETER},
        {"ELF shorter than its header", elfHeaderOnly, GLOBAL_ERROR_BAD_HANDLE},
        {"ELF section table beyond the file", elfTableOutside, GLOBAL_ERROR_BAD_HANDLE},
    };
    for (const Case& c : cases) {
        CSignFile file;
        EXPECT_EQ(c.expected, file.Open(put("bad", c.bytes).c_str())) << c.what;
        // A failed Open must also leave no signed part behind, so a caller that overlooks the
        // status cannot obtain one.
        EXPECT_EQ("<none>", binaryOf(file)) << c.what;
    }
    CSignFile file;
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, file.Open(dir.file("missing").c_str()));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, file.Open(nullptr));
}

// The prefix is optional and the case of digits is free, but each character must belong to the
// number and the value must fit. The signs are listed because the C library's strtoul accepts
// them, and 0x1FFFFFFFF because it needs 33 bits.
TEST_F(SignFileTest, HexadecimalFieldsMustBeReadWhole)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned int value;
    };
    const Case cases[] = {
        {"0x00000120", true, 0x120}, {"120", true, 0x120},      {"0XfF", true, 0xFF},
        {"0x0000012G", false, 0},    {"", false, 0},            {"0x", false, 0},
        {"+12", false, 0},           {"0x1FFFFFFFF", false, 0}, {"-1", false, 0},
    };
    for (const Case& c : cases) {
        unsigned int value = 0;
        long rc = CSignFile::convertStringToNumber(std::string(c.text), value);
        EXPECT_EQ(c.ok ? 0L : static_cast<long>(GLOBAL_ERROR_UNKNOWN), rc) << c.text;
        // The output is compared on success only; what a failed conversion leaves in it is not
        // fixed by this test.
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    // The unsigned long overload has to take values above 32 bits.
    unsigned long wide = 0;
    ASSERT_EQ(0, CSignFile::convertStringToNumber(std::string("0x0000000162a1b2c3"), wide));
    EXPECT_EQ(0x162A1B2C3ul, wide);
    std::string text;
    // The reverse direction gives a fixed width: "0x" and 16 lowercase digits padded with zeros,
    // 18 characters in all.
    CSignFile::convertNumberToString(0x162A1B2C3ul, text);
    EXPECT_EQ("0x0000000162a1b2c3", text);
}

TEST_F(SignFileTest, NameFieldIsReadUpToTheFirstSpace)
{
    CSignFile file;
    ASSERT_EQ(0, file.Open(put("s.sh", codesign::scriptText("exit 0\n", 7, "tool.sh")).c_str()));
    std::string name;
    ASSERT_EQ(0, file.GetObjname(name));
    EXPECT_EQ("tool.sh", name);
    // A name of 257 characters is refused with a status, not shortened.
    EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, file.SetObjname(std::string(257, 'n')));
}

TEST_F(SignFileTest, SigningTimeAndNameAreOnlyTakenFromTheSignedPart)
{
    // The signed text has no time field; one placed in the (unsigned) block
    // must not be believed.
    std::string text = "#!/bin/bash\n# BASH_BASE_SIZE=0x00000000\nexit 0\n";
    // The length must be right for this test to mean anything: 12 + 28 + 7 = 47, so the field
    // reads 0x0000002f and the signed part ends exactly where the block begins.
    char length[16];
    std::snprintf(length, sizeof(length), "0x%08x", static_cast<unsigned>(text.size()));
    text.replace(text.find("0x00000000"), 10, length);
    codesign::Signing s = signing();
    // The attribute's value spells out both markers in plain text, so a search running past the 47
    // signed bytes would find them and succeed.
    s.extra.push_back({5, "TAVIK_QV_TIMESTAMP=0x000000007fffffff TAVIK_QV_OBJNAME=forged"});
    CSignFile file;
    ASSERT_EQ(0, file.Open(put("forged.sh", text + codesign::block(s, text)).c_str()));
    unsigned long ts = 0;
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, file.GetTimestamp(ts));
    std::string name;
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, file.GetObjname(name));
}

TEST_F(SignFileTest, BlocksHoldOnlyTheAttributesTheFormatDefines)
{
    const std::string part = codesign::scriptText("exit 0\n", 1, "x");
    const std::string cookie = attr(1, codesign::kCookie);
    std::string many = cookie;
    for (int i = 0; i < 64; ++i) {
        many += attr(5, "s");
    }
    struct Case {
        const char* what;
        std::string block;
        long expected;
    };
    // Refused blocks all give the same status, so the label is what identifies a failing row. The
    // short form literal needs its explicit length of 4 because it contains a zero byte. Repeats
    // are refused whether they are adjacent or separated, equal or different, and even when empty.
    const Case cases[] = {
        {"type 0", cookie + attr(0, "x"), TLV_ERROR_INVALID_BUFFER},
        {"type 7", cookie + attr(7, "x"), TLV_ERROR_INVALID_BUFFER},
        {"type 99", attr(99, "\nid\n") + cookie, TLV_ERROR_INVALID_BUFFER},
        {"type 113", cookie + attr(113, "x"), TLV_ERROR_INVALID_BUFFER},
        {"type 0x7FFF", cookie + attr(0x7FFF, "x"), TLV_ERROR_INVALID_BUFFER},
        // A value in the short form: flag bit, type, 16-bit value.
        {"short form", cookie + std::string("\x80\x05\x00\x01", 4), TLV_ERROR_INVALID_BUFFER},
        {"65 attributes", many, TLV_ERROR_INVALID_BUFFER},
        {"every defined type", cookie + attr(2, "c") + attr(3, "i") + attr(4, "d") + attr(5, "s") + attr(6, "s") +
                                   attr(100, "f") + attr(112, "f"),
         0},
        // Readers take the first of a type: a repeat after the valid ones
        // would stand unchecked.
        {"cookie twice", cookie + attr(2, "c") + cookie, TLV_ERROR_INVALID_BUFFER},
        {"certificate twice", cookie + attr(2, "c") + attr(6, "s") + attr(2, "other"), TLV_ERROR_INVALID_BUFFER},
        {"intermediate twice", cookie + attr(3, "i") + attr(3, "j"), TLV_ERROR_INVALID_BUFFER},
        {"date twice", cookie + attr(4, "d") + attr(4, "d"), TLV_ERROR_INVALID_BUFFER},
        {"signature twice", cookie + attr(5, "s") + attr(5, "t"), TLV_ERROR_INVALID_BUFFER},
        {"sha-256 signature twice", cookie + attr(6, "s") + attr(6, "s"), TLV_ERROR_INVALID_BUFFER},
        {"file signature twice", cookie + attr(100, "f") + attr(101, "g") + attr(100, "f"), TLV_ERROR_INVALID_BUFFER},
        {"empty repeat", cookie + attr(6, "s") + attr(6, ""), TLV_ERROR_INVALID_BUFFER},
    };
    for (const Case& c : cases) {
        CSignFile file;
        EXPECT_EQ(c.expected, file.Open(put("b.sh", part + c.block).c_str())) << c.what;
        // The signed part is well formed in every row, yet a bad block must keep it from being
        // loaded too.
        EXPECT_EQ(c.expected == 0 ? part : "<none>", binaryOf(file)) << c.what;
    }
}

TEST_F(SignFileTest, WriteReplacesTheBlockAndKeepsTheSignedPart)
{
    const std::string part = codesign::scriptText("exit 0\n", 9, "w.sh");
    const std::string path = put("w.sh", part + codesign::block(signing(), part));
    CSignFile file;
    ASSERT_EQ(0, file.Open(path.c_str()));

    // Only a certificate is set here, but the expected output starts with the cookie: it belongs
    // to the block without being set by the caller.
    CCodeSignTlv replacement;
    const unsigned char cert[4] = {9, 8, 7, 6};
    ASSERT_EQ(0, replacement.SetCert(cert, sizeof(cert)));
    ASSERT_EQ(0, file.SetTlv(replacement));
    const std::string out = dir.file("out.sh");
    ASSERT_EQ(0, file.Write(out.c_str()));
    // Comparing the whole file shows that the old block is gone entirely and that nothing of it
    // trails the new one.
    EXPECT_EQ(part + attr(1, codesign::kCookie) + attr(2, "\x09\x08\x07\x06"), TempDir::read(out));

    // XML: the block is written as a base64 comment and read back.
    const std::string xmlPart = codesign::xmlText("<r/>", 9, "w.xml");
    CSignFile xml;
    ASSERT_EQ(0, xml.Open(put("w.xml", xmlPart).c_str()));
    ASSERT_EQ(0, xml.SetTlv(replacement));
    // The same output path is used again, so the script written before must be replaced
    // completely.
    ASSERT_EQ(0, xml.Write(out.c_str()));
    const std::string written = TempDir::read(out);
    // Write puts the comment directly after the signed part, without the line feed that Open
    // tolerates in front of it.
    EXPECT_EQ(xmlPart + "<!--TAVIK_QV_BASE64_SIGNATURE=" +
                  codesign::base64Lines(attr(1, codesign::kCookie) + attr(2, "\x09\x08\x07\x06")) + "-->",
              written);
    CSignFile reread;
    ASSERT_EQ(0, reread.Open(out.c_str()));
    EXPECT_EQ(xmlPart, binaryOf(reread));
    EXPECT_EQ(attr(1, codesign::kCookie) + attr(2, "\x09\x08\x07\x06"), blockOf(reread));

    // With no file opened there is nothing to write, and that is reported as a bad parameter.
    CSignFile empty;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, empty.Write(out.c_str()));
}

// A file too short for the header is simply not of that kind. "#!/bin/sh" with one line feed is 10
// bytes and fails; two more line feeds make 12 and it passes. A null path or a missing file also
// answers false.
TEST_F(SignFileTest, FileKindTestsOnDiskNeedTheirWholeHeader)
{
    EXPECT_FALSE(CSignFile::IsBashFile(put("ten.sh", "#!/bin/sh\n").c_str()));  // 12 bytes are read
    EXPECT_TRUE(CSignFile::IsBashFile(put("twelve.sh", "#!/bin/sh\n\n\n").c_str()));
    EXPECT_TRUE(CSignFile::IsXmlFile(put("x.xml", "<?xml version=\"1.0\"?>").c_str()));
    EXPECT_FALSE(CSignFile::IsXmlFile(put("short.xml", "<?xml version=").c_str()));
    EXPECT_FALSE(CSignFile::IsBashFile(nullptr));
    EXPECT_FALSE(CSignFile::IsXmlFile(dir.file("missing").c_str()));
}

TEST_F(SignFileTest, ElfSectionLookupChecksEveryOffset)
{
    HandElf elf;
    {
        CSignFile file;
        ASSERT_EQ(0, file.Open(put("hand.elf", elf.image).c_str()));
        unsigned long ts = 0;
        ASSERT_EQ(0, file.GetTimestamp(ts));
        EXPECT_EQ(0x0000000162A1B2C3ul, ts);
        // The change is made in the loaded image and read back from there. All eight bytes of the
        // value differ, so a wrong byte order or a short copy would show.
        ASSERT_EQ(0, file.SetTimestamp(0x1122334455667788ul));
        ASSERT_EQ(0, file.GetTimestamp(ts));
        EXPECT_EQ(0x1122334455667788ul, ts);
    }

    // Takes the image by value because the section object gets a writable pointer into it; this
    // way the shared test images stay unchanged. The constructor reports through rc, and Get is
    // called only if that is 0.
    auto lookup = [](std::string image, unsigned long nLen = 8) {
        long rc = 0;
        CElfFile_SectionData section(rc, reinterpret_cast<unsigned char*>(&image[0]), image.size(), "__timestamp");
        if (rc != 0) {
            return rc;
        }
        // One byte more than asked keeps the buffer pointer usable when nLen is 0, so that row
        // tests the length and not a null pointer.
        std::vector<unsigned char> out(nLen + 1);
        return section.Get(out.data(), nLen);
    };
    std::string nameTableIndirect = elf.image;
    put16(nameTableIndirect, 62, 0xFFFF);                 // index in the link field of header 0
    // Offset 40 inside a section header is the link field; ELF uses it in header 0 when the index
    // in the file header is 0xFFFF.
    put32(nameTableIndirect, elf.shoff + 40, 1);
    std::string nameOutside = elf.image;
    put32(nameOutside, elf.shoff + 3 * 64, 0x7FFFFFF0);    // timestamp's name beyond the name table
    std::string unterminated = elf.image;
    // "__timestamp" starts at 21 in the name table, so a size of 26 leaves only "__tim" inside it.
    put64(unterminated, elf.shoff + 64 + 32, 26);          // name table ends inside "__timestamp"
    std::string dataOutside = elf.image;
    // The data would start at 421 and end at 429, four bytes past the 425-byte image.
    put64(dataOutside, elf.shoff + 3 * 64 + 24, elf.image.size() - 4);
    std::string hugeSize = elf.image;
    // Offset 128 plus this size wraps to 127, which looks as if it were inside the image. A check
    // that merely adds the two would accept it.
    put64(hugeSize, elf.shoff + 3 * 64 + 32, ~0ull);
    std::string tableOutside = elf.image;
    // 65535 headers of 64 bytes would need about 4 MiB.
    put16(tableOutside, 60, 0xFFFF);
    std::string nameIndexOutside = elf.image;
    put16(nameIndexOutside, 62, 9);
    std::string noTable = elf.image;
    put64(noTable, 40, 0);
    std::string badClass = elf.image;
    // Class 1 is 32-bit and class 2 is 64-bit; 3 is neither.
    badClass[4] = 3;

    struct Case {
        const char* what;
        std::string image;
        unsigned long nLen;
        long expected;
    };
    // The first two rows must succeed, which shows that the later failures come from the damaged
    // field and not from the hand-made image. The row of 100 x characters is longer than an ELF
    // header, so it is refused for its content and not its size.
    const Case cases[] = {
        {"well formed", elf.image, 8, 0},
        {"name table through header 0's link", nameTableIndirect, 8, 0},
        {"section shorter than asked", elf.image, 9, ELFFILESECTIONDATA_ERROR_INSUFFICIENT_BUFFER},
        {"name offset outside the name table", nameOutside, 8, ELFFILESECTIONDATA_ERROR_SECTION_NOT_FOUND},
        {"name running past the name table", unterminated, 8, ELFFILESECTIONDATA_ERROR_SECTION_NOT_FOUND},
        {"data beyond the image", dataOutside, 8, ELFFILESECTIONDATA_ERROR_FILE_INVALID},
        {"data size wrapping around", hugeSize, 8, ELFFILESECTIONDATA_ERROR_FILE_INVALID},
        {"header table beyond the image", tableOutside, 8, ELFFILESECTIONDATA_ERROR_FILE_INVALID},
        {"name table index beyond the headers", nameIndexOutside, 8, ELFFILESECTIONDATA_ERROR_FILE_INVALID},
        {"no header table", noTable, 8, ELFFILESECTIONDATA_ERROR_FILE_INVALID},
        {"unknown class", badClass, 8, ELFFILESECTIONDATA_ERROR_FILE_INVALID},
        {"not ELF", std::string(100, 'x'), 8, ELFFILESECTIONDATA_ERROR_FILE_INVALID},
        {"nothing asked", elf.image, 0, ELFFILESECTIONDATA_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, lookup(c.image, c.nLen)) << c.what;
    }

    // A real executable without the section.
    CSignFile file;
    // Open accepts an ELF file that lacks the signing sections; the absence is reported only when
    // the timestamp is asked for.
    ASSERT_EQ(0, file.Open("/bin/true"));
    unsigned long ts = 0;
    EXPECT_EQ(ELFFILESECTIONDATA_ERROR_SECTION_NOT_FOUND, file.GetTimestamp(ts));
}

TEST_F(SignFileTest, WholeFileReadsAreBoundedAt100MiB)
{
    // Tests both sides of the limit: exactly the maximum must load, one byte more must not.
    for (unsigned long size : {static_cast<unsigned long>(CBinaryFile::sm_uiMaxFileSizeInBytes),
                               static_cast<unsigned long>(CBinaryFile::sm_uiMaxFileSizeInBytes) + 1}) {
        const std::string path = dir.file("big");
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the size without writing data, so the file reads as zeros and, on file
        // systems with sparse files, takes almost no disk space.
        ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(size)));
        ::close(fd);
        unsigned char* data = nullptr;
        unsigned int length = 0;
        long rc = CBinaryFile::Read(path, data, length);
        if (size == CBinaryFile::sm_uiMaxFileSizeInBytes) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(size, length);
            EXPECT_NE(nullptr, data);
        } else {
            EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, rc);
            // On failure no buffer is handed out, so the caller has nothing to free.
            EXPECT_EQ(nullptr, data);
        }
        // The caller owns the buffer and frees it with delete[], which does nothing for the null
        // pointer of the refused size.
        delete[] data;
        ::unlink(path.c_str());
    }
    unsigned char* data = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinaryFile::Read("", data, length));
    // The device never reaches an end of file, so it must be refused; reading it until the end
    // would not finish.
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, CBinaryFile::Read("/dev/zero", data, length));
}
