// The byte scan that bounds the attributes of a start tag before libxml2
// parses a document: what it counts, what it skips as libxml2 does, and the
// encodings in which it could be fooled.
#include <gtest/gtest.h>

#include <string>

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

// Each construct libxml2 reads as text is followed to the byte where libxml2
// ends it. Where the scan cannot be sure of that byte, the document is
// refused; the flooded tag behind each of these would otherwise reach
// libxml2 uncounted.
TEST(XmlMarkupScan, FollowsCommentsInstructionsAndCdataToTheirEndOrRefuses)
{
    const std::string flood = "<e" + attributes(5) + "/>";
    const char* const tooMany = "an element holds more attributes than an element may";
    const char* const notChars =
        "a comment, processing instruction or CDATA section holds bytes that are no XML characters, or is too long";
    struct Case {
        const char* what;
        std::string doc;
        const char* refusal;
    } cases[] = {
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
    for (const Case& c : cases) {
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

TEST(XmlMarkupScan, RefusesEncodingsWhoseBytesAreNotAscii)
{
    const std::string utf16 = std::string("\xFF\xFE<\0r\0/\0>\0", 10);
    struct Case {
        const char* what;
        std::string doc;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"plain", "<r/>", nullptr},
        {"UTF-8 mark and blank lines", "\xEF\xBB\xBF\n\n  <?xml version=\"1.0\" encoding=\"utf-8\"?><r/>", nullptr},
        {"Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9</r>", nullptr},
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r/>", nullptr},
        {"UTF-16", utf16, "the document holds a NUL byte"},
        {"UTF-16 without NUL bytes is no XML", "\xFE\xFF\x3C\x72", "the document does not begin with markup"},
        {"EBCDIC", "\x4C\x6F\xA7\x94", "the document does not begin with markup"},
        {"UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-r/+AD4-",
         "the document declares an encoding other than UTF-8"},
        {"UTF-7 behind a decoy", "<?xml version=\"1.0\" x=\"encoding\" encoding = 'utf-7'?><r/>",
         "the document declares an encoding other than UTF-8"},
        {"UTF-32", "<?xml version=\"1.0\" encoding=\"UTF-32\"?><r/>",
         "the document declares an encoding other than UTF-8"},
        {"text first", "r<r/>", "the document does not begin with markup"},
    };
    for (const Case& c : cases) {
        const char* refusal = XmlMarkupScan::Refusal(c.doc, 32);
        EXPECT_STREQ(c.refusal, refusal) << c.what;
    }
    EXPECT_STREQ("an element holds more attributes than an element may",
                 XmlMarkupScan::Refusal("<r" + attributes(33) + "/>", 32));
    EXPECT_EQ(nullptr, XmlMarkupScan::Refusal("<r" + attributes(32) + "/>", 32));
}

}  // namespace
