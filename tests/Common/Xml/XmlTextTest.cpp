// What XmlText lets through is what an XML reader takes back: each row is
// written by hand from UTF-8's table of shortest forms and XML 1.0's
// character range, and checked against libxml2's own reading of the same
// bytes as element text.
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "Common/Xml/XmlText.h"

namespace {

// Whether libxml2 reads <r>text</r> without an error.
bool libxml2Reads(const std::string& text)
{
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" + text + "</r>";
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool read = doc != nullptr;
    xmlFreeDoc(doc);
    return read;
}

struct Row {
    const char* what;
    std::string bytes;
    size_t firstUncarried;  // npos: carried whole
};

const size_t kCarried = std::string::npos;

// The edges of every length: the first and last character each form
// encodes, the same characters spelled one byte longer than they need
// (overlong), the surrogates and the ends of the XML range around them.
const Row kRows[] = {
    // Two bytes.
    {"U+0080, the first two-byte character", "\xc2\x80", kCarried},
    {"U+07FF, the last two-byte character", "\xdf\xbf", kCarried},
    {"'/' in two bytes", "\xc0\xaf", 0},
    {"U+007F in two bytes", "\xc1\xbf", 0},
    // Three bytes.
    {"U+0800, the first three-byte character", "\xe0\xa0\x80", kCarried},
    {"'/' in three bytes", "\xe0\x80\xaf", 0},
    {"NUL in three bytes", "\xe0\x80\x80", 0},
    {"U+07FF in three bytes", "\xe0\x9f\xbf", 0},
    {"U+D7FF, the last character before the surrogates", "\xed\x9f\xbf", kCarried},
    {"U+D800, the first surrogate", "\xed\xa0\x80", 0},
    {"U+DBFF|U+DC00, where high and low surrogates meet", "\xed\xaf\xbf\xed\xb0\x80", 0},
    {"U+DFFF, the last surrogate", "\xed\xbf\xbf", 0},
    {"U+E000, the first character after the surrogates", "\xee\x80\x80", kCarried},
    {"U+FFFD, the last character below U+FFFE", "\xef\xbf\xbd", kCarried},
    {"U+FFFE", "\xef\xbf\xbe", 0},
    {"U+FFFF", "\xef\xbf\xbf", 0},
    // Four bytes.
    {"U+10000, the first four-byte character", "\xf0\x90\x80\x80", kCarried},
    {"'/' in four bytes", "\xf0\x80\x80\xaf", 0},
    {"U+FFFD in four bytes", "\xf0\x8f\xbf\xbd", 0},
    {"U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", 0},
    {"a surrogate in four bytes", "\xf0\x8d\xa0\x80", 0},
    {"U+10FFFF, the last character", "\xf4\x8f\xbf\xbf", kCarried},
    {"U+110000, one past the last", "\xf4\x90\x80\x80", 0},
    {"a lead byte past U+10FFFF", "\xf5\x80\x80\x80", 0},
    {"a five-byte lead", "\xf8\x88\x80\x80\x80", 0},
    // Where the refusal stands.
    {"an overlong form after text", "ab\xe0\x80\xaf", 2},
    {"an overlong four-byte form after a good one", "\xf0\x90\x80\x80\xf0\x80\x80\xaf", 4},
    {"a surrogate after a three-byte character", "\xe2\x82\xac\xed\xa0\x80", 3},
};

TEST(XmlText, RefusesWhatNoReaderTakesBackAndPassesTheRest)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.firstUncarried, XmlText::FirstUncarried(row.bytes));
        EXPECT_EQ(row.firstUncarried == kCarried, XmlText::IsCarried(row.bytes));
        EXPECT_EQ(row.firstUncarried == kCarried, libxml2Reads(row.bytes)) << "the table disagrees with libxml2";
    }
}

// A value for an element of a file of ours: the bound comes first, then the
// first byte no reader takes, then white space only, which the reader takes
// as no value.
TEST(XmlText, AnElementValueReadsBackOrSaysWhyNot)
{
    using XmlText::ValueFault;
    const struct {
        const char* what;
        std::string value;
        size_t maxBytes;
        ValueFault fault;
        size_t offset;
    } rows[] = {
        {"a plain value", "Sales", 8, ValueFault::None, 0},
        {"no value", "", 8, ValueFault::None, 0},
        {"exactly the bound", "12345678", 8, ValueFault::None, 0},
        {"white space around text", " a\t", 8, ValueFault::None, 0},
        {"one byte past the bound", "123456789", 8, ValueFault::TooLong, 8},
        {"past the bound and uncarried", std::string(9, '\x01'), 8, ValueFault::TooLong, 8},
        {"a control character", "ab\x01", 8, ValueFault::Uncarried, 2},
        {"a NUL", std::string("a\0b", 3), 8, ValueFault::Uncarried, 1},
        {"white space only", " \t\r\n", 8, ValueFault::WhiteSpaceOnly, 0},
        {"a no-break space is text", "\xc2\xa0", 8, ValueFault::None, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        size_t offset = 99;
        EXPECT_EQ(row.fault, XmlText::CheckElementValue(row.value, row.maxBytes, offset));
        EXPECT_EQ(row.offset, offset);
    }
    const XmlText::ValueFaultWords words{"long", "uncarried", "blank"};
    EXPECT_EQ(nullptr, XmlText::Describe(ValueFault::None, words));
    EXPECT_STREQ("long", XmlText::Describe(ValueFault::TooLong, words));
    EXPECT_STREQ("uncarried", XmlText::Describe(ValueFault::Uncarried, words));
    EXPECT_STREQ("blank", XmlText::Describe(ValueFault::WhiteSpaceOnly, words));
}

}  // namespace
