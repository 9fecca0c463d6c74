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

bool within(const std::string& doc, size_t max) { return XmlMarkupScan::AttributesWithin(doc.data(), doc.size(), max); }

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
        {"processing instructions are skipped", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" x=\"1\" y=\"2\"?><r/>",
         true},
        // libxml2 ends a value at any "<" and reads on from there: a quote
        // opened before it never hides the tag that follows.
        {"a tag after an unterminated value", "<r><b x='<c" + attributes(5) + "/></r>", false},
        {"a tag inside an unterminated value of another quote", "<r><b x=\"<c a0='' a1='' a2='' a3='' a4=''/></r>",
         false},
        // libxml2 ends the tag at the stray quote and reads the rest as text.
        {"a quote outside a value", "<r><b \"" + attributes(5) + "/></r>", true},
        {"an unterminated comment ends the scan", "<r><!-- <e" + attributes(5) + "/></r>", true},
        {"end tags count too", "</r" + attributes(5) + ">", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.within4, within(c.doc, 4)) << c.what;
    }
    EXPECT_TRUE(within("", 0));
    EXPECT_TRUE(within("<r/>", 0));
    EXPECT_FALSE(within("<r a=''/>", 0));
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
