// The byte scan that bounds the attributes of a start tag before libxml2
// parses a document: what it counts, what it skips as libxml2 does, the
// encodings in which it could be fooled, and the pieces it reads a document
// in, whose ends must change nothing.
#include <gtest/gtest.h>
#include <libxml/encoding.h>

#include <atomic>
#include <string>
#include <vector>

#include "Common/Xml/XmlMarkupScan.h"

namespace {

std::string attributes(unsigned count, const std::string& value = "")
{
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        out += " a" + std::to_string(i) + "=\"" + value + "\"";
    }
    return out;
}

bool within(const std::string& doc, size_t max) { return XmlMarkupScan::Refusal(doc, max) == nullptr; }

TEST(XmlMarkupScan, CountsTheAttributesOfEachStartTag)
{
    struct Case {
        const char* what;
        std::string doc;
        bool within4;
    } cases[] = {
        {"four", "<r><e" + attributes(4) + "/></r>", true},
        {"five", "<r><e" + attributes(5) + "/></r>", false},
        {"four on each of many elements", "<r>" + std::string(50, ' ') + "<e" + attributes(4) + "/><e" + attributes(4) +
                                              "></e><f" + attributes(4) + "/></r>",
         true},
        {"single quotes and blanks around =", "<r><e a = 'x' b\t=\n'y' c='z' d='w' f='v'/></r>", false},
        {"= inside values is no attribute", "<r><e a=\"x==y\" b='k=v&amp;l=m=n=o'/></r>", true},
        {"the other quote inside a value", "<r><e a=\"it's\" b='say \"=\"' c=\"=\" d=\"=\"/></r>", true},
        {"> inside a value does not end the tag", "<r><e a=\">\"" + attributes(4) + "/></r>", false},
        {"text after a tag is not counted", "<r a=\"1\">== banner ====== = = = = =</r>", true},
        {"comments are skipped", "<r><!-- a=1 b=2 c=3 d=4 e=5 ====== --></r>", true},
        {"CDATA is skipped", "<r><![CDATA[<e a=1 b=2 c=3 d=4 e=5>]]></r>", true},
        {"processing instructions are skipped", "<r><?pi a=1 b=2 c=3 d=4 e=5 > ?></r>", true},
        {"the declaration's pseudo-attributes are not counted",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" x=\"1\" y=\"2\"?><r/>", true},
        // libxml2 ends a value at any "<" and reads on from there: a quote
        // opened before it never hides the tag that follows.
        {"a tag after an unterminated value", "<r><b x='<c" + attributes(5) + "/></r>", false},
        {"a tag inside an unterminated value of another quote", "<r><b x=\"<c a0='' a1='' a2='' a3='' a4=''/></r>",
         false},
        // libxml2 ends the tag at the stray quote and reads the rest as text.
        {"a quote outside a value", "<r><b \"" + attributes(5) + "/></r>", true},
        {"end tags count too", "</r" + attributes(5) + ">", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.within4, within(c.doc, 4)) << c.what;
    }
    EXPECT_FALSE(within("", 0));
    EXPECT_TRUE(within("<r/>", 0));
    EXPECT_FALSE(within("<r a=''/>", 0));
}

const char* const tooMany = "an element holds more attributes than an element may";
const char* const notChars =
    "a comment, processing instruction or CDATA section holds bytes that are no XML characters, or is too long";

struct Case {
    const char* what;
    std::string doc;
    const char* refusal;  // nullptr: accepted
};

// Each construct libxml2 reads as text, at a bound of 4.
std::vector<Case> constructCases()
{
    const std::string flood = "<e" + attributes(5) + "/>";
    return {
        // libxml2 reads "<!-->" and "<!--->" on to the next "-->".
        {"<!--> opens a comment", "<!--><?-->" + flood + "<r/>", tooMany},
        {"<!--> before an instruction that closes later", "<!--><?x -->" + flood + "?><r/>", tooMany},
        {"<!---> opens a comment", "<r><!---><? -->" + flood + "</r>", tooMany},
        {"a tag inside a comment opened by <!--->", "<r><!--->" + flood + "--></r>", nullptr},
        {"<!----> is a whole comment", "<r><!---->" + flood + "</r>", tooMany},
        {"a comment with single dashes", "<r><!-- a - b -c- -->" + flood + "</r>", tooMany},
        {"-- inside a comment", "<r><!-- -- " + flood + " --></r>", "a comment holds \"--\""},
        {"---> ending a comment", "<r><!-- a --->" + flood + "--></r>", "a comment holds \"--\""},
        {"an unterminated comment", "<r><!-- " + flood + "</r>", "a comment is not closed"},
        {"an unterminated instruction", "<r><?pi " + flood + "</r>", "a processing instruction is not closed"},
        {"an instruction without a target", "<r><? " + flood + " ?></r>", "a processing instruction has no usable target"},
        {"an instruction with a digit for a target", "<r><?1 " + flood + " ?></r>",
         "a processing instruction has no usable target"},
        {"an instruction whose target is too long for libxml2", "<r><?" + std::string(60000, 'p') + " " + flood + "?></r>",
         "a processing instruction has no usable target"},
        {"> inside an instruction", "<r><?pi >" + flood + "?></r>", nullptr},
        {"an unterminated CDATA section", "<r><![CDATA[" + flood + "</r>", "a CDATA section is not closed"},
        {"]]> ends CDATA at once", "<r><![CDATA[]]>" + flood + "</r>", tooMany},
        {"] and ]] inside CDATA", "<r><![CDATA[ ] ]] ]>]]]>" + flood + "</r>", tooMany},
        // libxml2 breaks a construct off at a byte that is no character and
        // reads on as markup.
        {"a control character in a comment", "<r><!-- \x01" + flood + " --></r>", notChars},
        {"a control character in an instruction", "<r><?pi \x1b" + flood + " ?></r>", notChars},
        {"a control character in CDATA", "<r><![CDATA[\x7f\x0c" + flood + "]]></r>", notChars},
        {"a surrogate in a comment", "<r><!-- \xED\xA0\x80" + flood + " --></r>", notChars},
        {"U+FFFE in CDATA", "<r><![CDATA[\xEF\xBF\xBE" + flood + "]]></r>", notChars},
        {"a code point past U+10FFFF", "<r><!-- \xF4\x90\x80\x80" + flood + " --></r>", notChars},
        {"malformed UTF-8 in a comment", "<r><!-- \xC3\x28 --></r>", notChars},
        {"a surrogate behind a Latin-1 decoy",
         "<?xml version=\"1.0\" x=\"encoding='ISO-8859-1'\"?><r><!-- \xED\xA0\x80" + flood + " --></r>", notChars},
        {"UTF-8 and tab, line ends in a comment", "<r><!-- \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\t\r\n -->" + flood + "</r>",
         tooMany},
        {"Latin-1 text in a comment", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><!-- caf\xE9 --></r>", nullptr},
        // The declaration ends at its first ">", whatever follows.
        {"a declaration broken off by >", "<?xml version=\"1.0\" >" + flood + "?>", tooMany},
        {"a declaration never closed", "<?xml version=\"1.0\" ", "the XML declaration is not closed"},
        // Behind a mark and blanks "<?xml" is an instruction, which ends at "?>".
        {"an instruction named xml", "\xEF\xBB\xBF <?xml version=\"1.0\" >" + flood + "?><r/>", nullptr},
        {"a DOCTYPE", "<!DOCTYPE r SYSTEM \"a>" + flood + "\"><r/>", "the document holds a DOCTYPE or another declaration"},
        {"a declaration inside content", "<r><!ELEMENT " + flood + "></r>",
         "the document holds a DOCTYPE or another declaration"},
    };
}

// Each construct libxml2 reads as text is followed to the byte where libxml2
// ends it. Where the scan cannot be sure of that byte, the document is
// refused; the flooded tag behind each of these would otherwise reach
// libxml2 uncounted.
TEST(XmlMarkupScan, FollowsCommentsInstructionsAndCdataToTheirEndOrRefuses)
{
    for (const Case& c : constructCases()) {
        EXPECT_STREQ(c.refusal, XmlMarkupScan::Refusal(c.doc, 4)) << c.what;
    }
}

// A reader with a lower bound of its own learns only whether a tag passed
// it; any other refusal is the general reader's to report.
TEST(XmlMarkupScan, AttributesWithinAnswersOnlyForTheBound)
{
    const std::string flood = "<e" + attributes(5) + "/>";
    for (const std::string& doc : {"\n <!--><?-->" + flood, "<r><![CDATA[]]>" + flood + "</r>"}) {
        EXPECT_FALSE(XmlMarkupScan::AttributesWithin(doc.data(), doc.size(), 4)) << doc;
        EXPECT_TRUE(XmlMarkupScan::AttributesWithin(doc.data(), doc.size(), 5)) << doc;
    }
    const std::string open = "<r><!-- " + flood;
    EXPECT_TRUE(XmlMarkupScan::AttributesWithin(open.data(), open.size(), 4));
    EXPECT_STREQ("a comment is not closed", XmlMarkupScan::Refusal(open, 4));
}

// UTF-16 of Latin-1 text (every byte is its own code point), as an editor
// saves a document as "Unicode".
std::string utf16(const std::string& latin1, bool bigEndian, bool mark)
{
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : latin1) {
        out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
}

// EBCDIC (code page 37) of the ASCII these tests use.
std::string ebcdic(const std::string& ascii)
{
    static const char kFrom[] = " abcdefghijklmnopqrstuvwxyz0123456789<>?/='\".-IBM";
    static const char kTo[] = "\x40\x81\x82\x83\x84\x85\x86\x87\x88\x89\x91\x92\x93\x94\x95\x96\x97\x98\x99\xA2\xA3"
                              "\xA4\xA5\xA6\xA7\xA8\xA9\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\x4C\x6E\x6F\x61\x7E"
                              "\x7D\x7F\x4B\x60\xC9\xC2\xD4";
    std::string out;
    for (char c : ascii) {
        out += kTo[std::string(kFrom).find(c)];
    }
    return out;
}

// Documents in every encoding libxml2 reads, at a bound of 32.
std::vector<Case> encodingCases()
{
    const std::string flood = "<e" + attributes(33) + "/>";
    const std::string latin1Doc = "<?xml version='1.0' encoding='ISO-8859-1'?><r><!-- caf\xE9 \xEF\xBF\xBE -->"
                                  "<?pi \xED\xA0\x80?><?\xE9t x?><![CDATA[\xEF\xBF\xBF]]></r>";
    const std::string utf16Doc = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><!-- caf\xE9 --><?pi x?></r>";
    return {
        {"plain", "<r/>", nullptr},
        {"UTF-8 mark and blank lines", "\xEF\xBB\xBF\n\n  <?xml version=\"1.0\" encoding=\"utf-8\"?><r/>", nullptr},
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r/>", nullptr},
        // Bytes that would spell a surrogate or U+FFFE in UTF-8 are letters
        // in Latin-1, in a comment, an instruction, a target or CDATA.
        {"Latin-1 in comments, instructions and CDATA", latin1Doc, nullptr},
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r><!-- \x80 \x9F --></r>", nullptr},
        {"UTF-8 letters starting a target", "<r><?\xC3\xA9t x?><?\xD7\x90 y?><?\xF0\x90\x80\x80?></r>", nullptr},
        {"a middle dot cannot start a target", "<r><?\xC2\xB7t " + flood + "?></r>",
         "a processing instruction has no usable target"},
        {"UTF-16LE with its mark", utf16(utf16Doc, false, true), nullptr},
        {"UTF-16BE with its mark", utf16(utf16Doc, true, true), nullptr},
        {"UTF-16LE without a mark", utf16(utf16Doc, false, false), nullptr},
        {"UTF-16BE without a mark", utf16(utf16Doc, true, false), nullptr},
        {"UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-r/+AD4-", nullptr},
        // The bound holds on the converted text.
        {"a flood in UTF-16", utf16("<r>" + flood + "</r>", false, true), tooMany},
        {"a flood behind <!--> in UTF-16BE", utf16("<?xml version='1.0'?><r><!--><?-->" + flood + "</r>", true, false),
         tooMany},
        // Without a mark, only "<?" in its first bytes tells libxml2 UTF-16.
        {"UTF-16BE starting with an element", utf16("<r/>", true, false), "the document holds a NUL byte"},
        {"a flood in UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-r" + attributes(33) + "/+AD4-", tooMany},
        // libxml2 looks for the end of a declaration it cannot read in all
        // the text it has: here past the first line it converted from UTF-16.
        {"a broken declaration past libxml2's first line",
         utf16("<?xml version='1.0'" + std::string(11, ' ') + "x" + std::string(150, ' ') +
                   "encoding='UTF-16'?><r><e" + attributes(33) + "/></r>",
               false, true),
         tooMany},
        {"a flood behind a Latin-1 comment", "<?xml version='1.0' encoding='ISO-8859-1'?><r><!--\xE9>" + flood +
                                                 "--></r>",
         nullptr},
        {"a flood in EBCDIC", ebcdic("<?xml version='1.0' encoding='IBM037'?><r>" + flood + "</r>"), tooMany},
        {"a flood behind <!--> in UTF-8 labelled UTF-16", "<?xml version='1.0' encoding='UTF-16'?><r><!--><?-->" + flood,
         tooMany},
        // libxml2 switches to the declared encoding for the bytes it has not
        // converted yet: here Latin-1 for UTF-16, which spells NUL bytes.
        {"UTF-16 labelled Latin-1", utf16("<?xml version='1.0' encoding='ISO-8859-1'?><r>" + flood + "</r>", false, false),
         "the document holds a NUL byte"},
        {"an encoding libxml2 does not know", "<?xml version=\"1.0\" encoding=\"x-none-such\"?><r/>",
         "the document's encoding or XML declaration cannot be read"},
        // Past a malformed byte libxml2 reads Latin-1, where 0xD7 starts no
        // name: the instruction below would be markup to it.
        {"a malformed byte before a Hebrew target", "<r>\xFF<?\xD7\x90 " + flood + "?></r>",
         "the document is not in the encoding it declares"},
        {"a NUL byte", std::string("<r/>\0", 5), "the document holds a NUL byte"},
        {"text first", "r<r/>", "the document does not begin with markup"},
        {"EBCDIC", "\x4C\x6F\xA7\x94", "a processing instruction is not closed"},
    };
}

// The scan reads what libxml2 reads: the document converted as libxml2
// converts it, whatever its byte-order mark, its first bytes or its
// declaration say.
TEST(XmlMarkupScan, ReadsEveryEncodingLibxml2Reads)
{
    for (const Case& c : encodingCases()) {
        EXPECT_STREQ(c.refusal, XmlMarkupScan::Refusal(c.doc, 32)) << c.what;
    }
    EXPECT_STREQ(tooMany, XmlMarkupScan::Refusal("<r" + attributes(33) + "/>", 32));
    EXPECT_EQ(nullptr, XmlMarkupScan::Refusal("<r" + attributes(32) + "/>", 32));
}

// libxml2 breaks a comment, an instruction's text or a CDATA section off
// once it has read more than 10,000,000 bytes of it (UTF-8, after
// conversion) and reads the rest as markup; up to there it reads the
// construct whole.
TEST(XmlMarkupScan, BoundsEachConstructAtTheTextLibxml2Takes)
{
    const size_t limit = 10000000;
    const std::string flood = "<e" + attributes(5) + "/>";
    // `bytes` of text, the flood at its end. A letter first: libxml2 counts
    // a comment's text from its first character outside ASCII.
    auto text = [&](size_t bytes) { return "\xC3\xA9" + std::string(bytes - 2 - flood.size(), 'x') + flood; };
    const std::pair<std::string, std::string> constructs[] = {{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?pi ", "?>"}};
    for (const auto& construct : constructs) {
        EXPECT_EQ(nullptr, XmlMarkupScan::Refusal("<r>" + construct.first + text(limit) + construct.second + "</r>", 4))
            << construct.first;
        EXPECT_STREQ(notChars,
                     XmlMarkupScan::Refusal("<r>" + construct.first + text(limit + 1) + construct.second + "</r>", 4))
            << construct.first;
    }
    // Latin-1 doubles in UTF-8: half the limit in letters is the limit.
    const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><r><!--";
    const std::string half(limit / 2, '\xE9');
    EXPECT_EQ(nullptr, XmlMarkupScan::Refusal(latin1 + half + "--></r>", 4));
    EXPECT_STREQ(notChars, XmlMarkupScan::Refusal(latin1 + half + "\xE9--></r>", 4));
}

// Declarations longer than the first bytes libxml2 reads them from, at a
// bound of 4.
std::vector<Case> longDeclarationCases()
{
    const std::string flood = "<e" + attributes(5) + "/>";
    const std::string blanks(40000, ' ');
    return {
        {"an encoding named after many blanks",
         "<?xml version=\"1.0\"" + blanks + " encoding=\"ISO-8859-1\"?><r><!-- caf\xE9 --></r>", nullptr},
        {"a flood after an encoding named after many blanks",
         "<?xml version=\"1.0\"" + blanks + " encoding=\"ISO-8859-1\"?><r>" + flood + "</r>", tooMany},
        {"a version of many digits", "<?xml version=\"1." + std::string(40000, '0') + "\"?><r>" + flood + "</r>",
         tooMany},
        {"a declaration broken off by > after many blanks", "<?xml version=\"1.0\"" + blanks + ">" + flood + "?><r/>",
         tooMany},
        {"a UTF-16 declaration of many blanks",
         utf16("<?xml version=\"1.0\"" + blanks + "?><r><!-- caf\xE9 -->" + flood + "</r>", false, true), tooMany},
        {"an encoding named in UTF-16 after many blanks",
         utf16("<?xml version=\"1.0\"" + blanks + " encoding=\"UTF-16\"?><r><!-- caf\xE9 --></r>", true, false),
         nullptr},
        // Each 0x82 is twelve bytes of UTF-8. Past the blanks, libxml2
        // converts as much as fits in twice the bytes it has left: with the
        // whole document, past the '>' that ends the broken declaration;
        // with the first bytes alone, only into the letters before it, where
        // libxml2 would end the declaration.
        {"TSCII in a declaration growing past twice its bytes",
         "<?xml version=\"1.0\" encoding=\"TSCII\"" + std::string(400, ' ') + std::string(5000, '\x82') + "><r>" +
             flood + "<!--" + std::string(40000, ' ') + "--></r>",
         tooMany},
        {"TSCII named late in a long declaration",
         "<?xml version=\"1.0\"" + std::string(14000, ' ') + " encoding=\"TSCII\"" + std::string(400, ' ') +
             std::string(1000, '\x82') + "><r>" + flood + "<!--" + std::string(40000, ' ') + "--></r>",
         tooMany},
        {"the same TSCII declaration in a short document",
         "<?xml version=\"1.0\" encoding=\"TSCII\"" + std::string(400, ' ') + std::string(5000, '\x82') + "><r>" +
             flood + "</r>",
         "the document does not begin with markup"},
    };
}

// libxml2 reads the declaration from the document's first bytes; one that
// goes on past them is read again from more, however long, so that the
// encoding it names and the byte where it ends are libxml2's.
TEST(XmlMarkupScan, ReadsADeclarationLongerThanTheFirstBytesWhole)
{
    for (const Case& c : longDeclarationCases()) {
        EXPECT_STREQ(c.refusal, XmlMarkupScan::Refusal(c.doc, 4)) << c.what;
    }
}


// The text is converted and scanned a piece at a time; whatever the sizes
// of the pieces and of the first bytes libxml2 reads the declaration from,
// every document gets the verdict it gets read whole, down to pieces of one
// byte that end inside every sequence, terminator and declaration.
TEST(XmlMarkupScan, GivesTheSameVerdictWhateverThePiecesItReadsIn)
{
    struct Table {
        std::vector<Case> cases;
        size_t bound;
    } tables[] = {{constructCases(), 4}, {encodingCases(), 32}};
    const size_t pieceSizes[] = {1, 2, 3, 5, 8, 13, 64, 65536};
    const size_t prefixSizes[] = {1, 5, 40, 97, 300, 1000, 16384};
    for (const Table& table : tables) {
        for (const Case& c : table.cases) {
            for (size_t piece : pieceSizes) {
                for (size_t prefix : prefixSizes) {
                    EXPECT_STREQ(c.refusal, XmlMarkupScan::Refusal(c.doc.data(), c.doc.size(), table.bound,
                                                                   XmlMarkupScan::Pieces{prefix, piece}))
                        << c.what << ", pieces of " << piece << " after " << prefix;
                }
            }
        }
    }
    // Long declarations, read again from ever more bytes.
    for (const Case& c : longDeclarationCases()) {
        for (size_t prefix : {size_t{1}, size_t{300}, size_t{4096}, size_t{16384}, size_t{70000}}) {
            for (size_t piece : {size_t{7}, size_t{4096}}) {
                EXPECT_STREQ(c.refusal,
                             XmlMarkupScan::Refusal(c.doc.data(), c.doc.size(), 4, XmlMarkupScan::Pieces{prefix, piece}))
                    << c.what << ", pieces of " << piece << " after " << prefix;
            }
        }
    }
}

// The document's text from its start with `before` ending exactly `at`
// bytes in, then `after`.
std::string endingAt(size_t at, const std::string& start, const std::string& before, const std::string& after,
                     char filler = 'x')
{
    return start + std::string(at - start.size() - before.size(), filler) + before + after;
}

// At the sizes every reader uses: a UTF-8 document is scanned in pieces of
// 64 KiB, a converted one from the end of the first 16 KiB libxml2 read its
// declaration from, then 64 KiB of the document at a time. Each construct
// is followed across those ends; the flooded tag after each is counted only
// when the construct before it was closed where libxml2 closes it.
TEST(XmlMarkupScan, FollowsEachConstructAcrossTheEndsOfPieces)
{
    const size_t piece = XmlMarkupScan::Pieces().pieceBytes;
    const size_t prefix = XmlMarkupScan::Pieces().prefixBytes;
    const std::string flood = "<e" + attributes(5) + "/>";
    const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><r><!--";
    const char* const nul = "the document holds a NUL byte";
    const Case cases[] = {
        {"a four-byte character split in a comment", endingAt(piece, "<r><!--", "\xF0\x9F", "\x98\x80 -->" + flood),
         tooMany},
        {"a three-byte letter split at the start of a target",
         endingAt(piece, "<r>", "<?\xE0\xAE", "\x85 x?>" + flood + "</r>"), tooMany},
        {"a two-byte letter split in a tag's value", endingAt(piece, "<r>", "<e a='\xC3", "\xA9'/>" + flood + "</r>"),
         tooMany},
        {"-- | > closing a comment", endingAt(piece, "<r><!--", "--", ">" + flood + "</r>"), tooMany},
        {"- | -> closing a comment", endingAt(piece, "<r><!--", "-", "->" + flood + "</r>"), tooMany},
        {"-- | x inside a comment", endingAt(piece, "<r><!--", "--", " " + flood + "--></r>"),
         "a comment holds \"--\""},
        {"]] | > closing CDATA", endingAt(piece, "<r><![CDATA[", "]]", ">" + flood + "</r>"), tooMany},
        {"] | ]> closing CDATA", endingAt(piece, "<r><![CDATA[", "]", "]>" + flood + "</r>"), tooMany},
        {"]] | ]> closing CDATA", endingAt(piece, "<r><![CDATA[", "]]", "]>" + flood + "</r>"), tooMany},
        {"? | > closing an instruction", endingAt(piece, "<r><?pi ", "?", ">" + flood + "</r>"), tooMany},
        {"<!- | - opening a comment", endingAt(piece, "<r>", "<!-", "- " + flood + " --></r>"), nullptr},
        {"<![CDA | TA[ opening CDATA", endingAt(piece, "<r>", "<![CDA", "TA[" + flood + "]]></r>"), nullptr},
        {"a tag's attributes on both sides", endingAt(piece, "<r>", "<e a0='' a1='' a2=''", " a3='' a4=''/></r>"),
         tooMany},
        {"a quoted value on both sides", endingAt(piece, "<r>", "<e v='", "a=1 b=2 c=3 d=4 e=5'/></r>"), nullptr},
        {"a NUL first in a piece", endingAt(piece, "<r>", "", std::string("\0</r>", 5)), nul},
        {"a NUL last in a piece", endingAt(piece, "<r>", std::string("\0", 1), "</r>"), nul},
        {"a NUL first in a converted piece", endingAt(prefix, latin1, "", std::string("\0--></r>", 6), ' '), nul},
        {"-- | > in a converted comment", endingAt(prefix, latin1, "\xE9--", ">" + flood + "</r>", '\xE9'), tooMany},
        {"]] | > in converted CDATA",
         endingAt(prefix + piece, "<?xml version='1.0' encoding='ISO-8859-1'?><r><![CDATA[", "]]", ">" + flood + "</r>",
                  '\xE9'),
         tooMany},
        // U+1F600 in UTF-16LE, its first half the last two bytes.
        {"a surrogate pair split in UTF-16",
         utf16("<r><!--" + std::string((prefix - 4) / 2 - 7, ' '), false, true) + std::string("\x3D\xD8\x00\xDE", 4) +
             utf16("-->" + flood + "</r>", false, false),
         tooMany},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.refusal, XmlMarkupScan::Refusal(c.doc, 4)) << c.what;
    }
}

// An encoding of ASCII alone that counts the bytes libxml2's encoder is
// asked to convert.
std::atomic<size_t> g_converted{0};

int countingAsciiToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    int n = 0;
    while (n < *inlen && n < *outlen && in[n] < 0x80) {
        out[n] = in[n];
        ++n;
    }
    g_converted += static_cast<size_t>(n);
    const bool refused = n < *inlen && n < *outlen;
    *inlen = n;
    *outlen = n;
    return refused && n == 0 ? -2 : n;
}

// A refusal ends the conversion at the piece it is found in: a document of
// many megabytes with a NUL or a flooded tag near its start is never
// converted whole.
TEST(XmlMarkupScan, StopsConvertingAtThePieceItRefuses)
{
    static xmlCharEncodingHandlerPtr counting =
        xmlNewCharEncodingHandler("X-COUNTING-ASCII", countingAsciiToUtf8, nullptr);
    ASSERT_NE(nullptr, counting);
    const std::string start = "<?xml version=\"1.0\" encoding=\"X-Counting-ASCII\"?><r>";
    const std::string rest(8 << 20, 'x');
    const XmlMarkupScan::Pieces pieces;
    const size_t atMost = pieces.prefixBytes + 2 * pieces.pieceBytes;

    g_converted = 0;
    EXPECT_STREQ("the document holds a NUL byte", XmlMarkupScan::Refusal(start + std::string("\0", 1) + rest, 4));
    EXPECT_GT(atMost, g_converted.load());

    g_converted = 0;
    EXPECT_STREQ(tooMany, XmlMarkupScan::Refusal(start + "<e" + attributes(5) + "/>" + rest, 4));
    EXPECT_GT(atMost, g_converted.load());

    // Without a refusal every byte is converted. A byte the encoder refuses
    // refuses the document, also past the end of its root.
    g_converted = 0;
    EXPECT_EQ(nullptr, XmlMarkupScan::Refusal(start + rest + "</r>", 4));
    EXPECT_LE(rest.size(), g_converted.load());
    EXPECT_STREQ("the document's text cannot be converted from its encoding",
                 XmlMarkupScan::Refusal(start + rest + "</r>\xE9", 4));
}

}  // namespace
