#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Common/Xml/PXNSaxWriter.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "errors/GLOBALErrors.h"
#include "support/TempDir.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

TEST(PXNSaxWriter, LaysOutTheDocument)
{
    PXNSaxWriter w("", "", "R");
    TStrPairList rootAttr{{"a", "v"}};
    EXPECT_EQ(0, w.startDocument(&rootAttr));
    EXPECT_EQ(0, w.startElement("e", nullptr));
    EXPECT_EQ(0, w.characters("t"));
    EXPECT_EQ(0, w.endElement("e"));
    TStrPairList two{{"x", "1"}, {"y", "2"}};
    EXPECT_EQ(0, w.startElement("f", &two));
    EXPECT_EQ(0, w.endElement("f"));
    EXPECT_EQ(0, w.endDocument());
    EXPECT_EQ(kDecl + "\n<R a=\"v\">\n<e>t</e>\n<f x=\"1\" y=\"2\"></f>\n</R>\n", w.getDocument());

    // A second start wipes the first document.
    EXPECT_EQ(0, w.startDocument(nullptr));
    EXPECT_EQ(0, w.endDocument());
    EXPECT_EQ(kDecl + "\n<R>\n</R>\n", w.getDocument());
}

TEST(PXNSaxWriter, EscapesTextAndAttributeValues)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"x & y", "x &amp; y"},
        {"x > y", "x &gt; y"},
        {"a<b", "a&lt;b"},
        {"say \"hi\" 'now'", "say &quot;hi&quot; &apos;now&apos;"},
        {"a]]>b]]>c", "a]]&gt;b]]&gt;c"},
        {"&amp;", "&amp;amp;"},
        {"plain \xc3\xa9", "plain \xc3\xa9"},
    };
    for (const auto& c : cases) {
        PXNSaxWriter w("", "", "r");
        TStrPairList attrs{{"k", c.in}};
        ASSERT_EQ(0, w.startDocument(&attrs));
        ASSERT_EQ(0, w.characters(c.in));
        ASSERT_EQ(0, w.endDocument());
        EXPECT_EQ(kDecl + "\n<r k=\"" + c.out + "\">" + c.out + "\n</r>\n", w.getDocument()) << c.in;
    }
}

TEST(PXNSaxWriter, RefusesInvalidNames)
{
    // Bytes that are no UTF-8 too: libxml2's own check reads them as Latin-1.
    const std::string bad[] = {"",       "1a",      "a b",     "a<b",    "a\"",          "a=b",
                               "-x",     "a>",      "a/b",     std::string("a\0b", 3), "caf\xe9", "\xe9t\xe9",
                               "a\xc3", "a\xed\xa0\x80b", "a\x1b" "b"};
    for (const std::string& name : bad) {
        PXNSaxWriter w("", "", "r");
        ASSERT_EQ(0, w.startDocument(nullptr));
        const std::string before = w.getDocument();
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, w.startElement(name, nullptr)) << name;
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, w.endElement(name)) << name;
        TStrPairList attrs{{"ok", "1"}, {name, "v"}};
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, w.startElement("e", &attrs)) << name;
        EXPECT_EQ(before, w.getDocument()) << "a refused call appended text";

        PXNSaxWriter badRoot("", "", name);
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, badRoot.startDocument(nullptr)) << name;
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, badRoot.endDocument()) << name;
    }
    // Prefixed, underscored, dotted and non-ASCII names are names.
    PXNSaxWriter w("", "", "p:r");
    TStrPairList attrs{{"xmlns:p", "urn:x"}, {"_a.b-c", "1"}, {"\xc3\xa9", "2"}};
    EXPECT_EQ(0, w.startDocument(&attrs));
}

// What the writer puts in, the reader hands back: a carriage return is not
// turned into a line end, nor tab and line ends in attribute values into
// blanks.
TEST(PXNSaxWriter, ReaderHandsBackWhatWasWritten)
{
    const std::string values[] = {"a\rb", "line\r\nnext", "\r", "tab\there", "lf\nx", " \t\r\n ", "x & y\r<z>"};
    for (const std::string& value : values) {
        SCOPED_TRACE(::testing::PrintToString(value));
        PXNSaxWriter w("", "", "r");
        TStrPairList attrs{{"k", value}};
        ASSERT_EQ(0, w.startDocument(nullptr));
        ASSERT_EQ(0, w.startElement("e", &attrs));
        ASSERT_EQ(0, w.characters(value));
        ASSERT_EQ(0, w.endElement("e"));
        ASSERT_EQ(0, w.endDocument());
        STATUSCODE s = 1;
        XmlHierarchicalMgr read(s, w.getDocument(), false, true);
        ASSERT_EQ(0, s);
        ASSERT_EQ(1u, read.getRootElement()->getChildElements().size());
        const XmlHierarchicalElement* e = read.getRootElement()->getChildElements().front();
        EXPECT_EQ(value, e->getElementValue());
        EXPECT_EQ(value, e->getAttribute("k"));
    }
}

// Text no XML document can carry is refused where it is handed in, with a
// log line and nothing appended, and the document is never written over the
// file: the next read of that file must not fail.
TEST(PXNSaxWriter, RefusesTextNoDocumentCanCarry)
{
    const std::string bad[] = {
        "jos\xe9",                    // Latin-1
        "a\x1b[2Jb",                  // ESC
        "bell\x07",                   // other C0 controls
        std::string("nul\0x", 5),     // NUL (never cut at it)
        "\xef\xbf\xbe",               // U+FFFE
        "\xed\xa0\x80",               // a surrogate
        "\xc0\xaf",                   // overlong
        "\xf4\x90\x80\x80",           // past U+10FFFF
        "cut \xe2\x82",               // truncated sequence
    };
    TempDir dir;
    const std::string old = "<?xml version=\"1.0\"?><r>kept</r>";
    const std::string path = dir.write("doc.xml", old);
    for (const std::string& value : bad) {
        SCOPED_TRACE(::testing::PrintToString(value));
        PXNSaxWriter w(dir.path() + "/", "doc.xml", "r");
        ASSERT_EQ(0, w.startDocument(nullptr));
        ASSERT_EQ(0, w.startElement("e", nullptr));
        const std::string before = w.getDocument();
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, w.characters(value));
        TStrPairList attrs{{"k", value}};
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, w.startElement("f", &attrs));
        EXPECT_EQ(before, w.getDocument()) << "a refused value appended text";
        EXPECT_TRUE(w.hasRefusedPiece());
        EXPECT_EQ(0, w.endElement("e"));
        EXPECT_EQ(0, w.endDocument());
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, w.writeDocument());
        EXPECT_EQ(old, TempDir::read(path));
        // A fresh document on the same writer is written again.
        ASSERT_EQ(0, w.startDocument(nullptr));
        ASSERT_EQ(0, w.endDocument());
        EXPECT_EQ(0, w.writeDocument());
        dir.write("doc.xml", old);
    }
    // Everything XML carries passes, up to the last character.
    PXNSaxWriter w("", "", "r");
    ASSERT_EQ(0, w.startDocument(nullptr));
    EXPECT_EQ(0, w.characters("\t\n\r \x7f\xc2\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"));
}

TEST(PXNSaxWriter, WritesThroughATemporaryFileAndKeepsPermissions)
{
    TempDir dir;
    const std::string sub = dir.path() + "/a//b/";
    {
        PXNSaxWriter w(sub, "doc.xml", "r");
        w.startDocument(nullptr);
        w.characters(std::string(300, 'x'));
        w.endDocument();
        ASSERT_EQ(0, w.writeDocument());
        EXPECT_EQ(w.getDocument(), TempDir::read(sub + "doc.xml"));
        // The buffer is kept: writing again gives the same file.
        ASSERT_EQ(0, w.writeDocument());
        EXPECT_EQ(w.getDocument(), TempDir::read(sub + "doc.xml"));
    }
    ASSERT_EQ(0, chmod((sub + "doc.xml").c_str(), 0640));

    PXNSaxWriter shorter(sub, "doc.xml", "r");
    shorter.startDocument(nullptr);
    shorter.endDocument();
    ASSERT_EQ(0, shorter.writeDocument());
    EXPECT_EQ(kDecl + "\n<r>\n</r>\n", TempDir::read(sub + "doc.xml"));
    struct stat st {};
    ASSERT_EQ(0, stat((sub + "doc.xml").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // Nothing but the document is left in the directory.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(sub), std::filesystem::directory_iterator()));

    PXNSaxWriter relative("relative/dir/", "doc.xml", "r");
    relative.startDocument(nullptr);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, relative.writeDocument());
    EXPECT_FALSE(std::filesystem::exists("relative/dir/doc.xml"));
}

// A write that fails part way (here: the file-size limit) returns a failure,
// keeps the earlier file as it was and leaves no temporary file behind. It
// runs in a child so the limit does not touch the test process.
TEST(PXNSaxWriter, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string old = "<?xml version=\"1.0\"?><old/>";
    const std::string path = dir.write("doc.xml", old);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{64, 64};
        setrlimit(RLIMIT_FSIZE, &lim);
        PXNSaxWriter w(dir.path() + "/", "doc.xml", "r");
        w.startDocument(nullptr);
        w.characters(std::string(4096, 'n'));
        w.endDocument();
        _exit(w.writeDocument() == GLOBAL_ERROR_UNEXPECTED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(old, TempDir::read(path));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()));

    // A directory in the file's place is not replaced either.
    std::filesystem::create_directory(dir.file("taken"));
    PXNSaxWriter w(dir.path() + "/", "taken", "r");
    w.startDocument(nullptr);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, w.writeDocument());
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken")));
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()));
}

// Round trip: parse, write the tree, parse again. The writer puts every start
// tag on a new line, so the text of elements with children (their
// indentation) is not compared; everything else must survive unchanged.
void writeElement(PXNSaxWriter& w, const XmlHierarchicalElement& e, bool isRoot)
{
    TStrPairList attrs;
    e.getAttributesList(attrs);
    if (isRoot) {
        ASSERT_EQ(0, w.startDocument(&attrs));
    } else {
        ASSERT_EQ(0, w.startElement(e.getElementName(), &attrs));
    }
    if (e.getChildElements().empty()) {
        ASSERT_EQ(0, w.characters(e.getElementValue()));
    }
    for (const XmlHierarchicalElement* c : e.getChildElements()) {
        writeElement(w, *c, false);
    }
    if (isRoot) {
        ASSERT_EQ(0, w.endDocument());
    } else {
        ASSERT_EQ(0, w.endElement(e.getElementName()));
    }
}

std::string writeTree(const XmlHierarchicalMgr& mgr)
{
    PXNSaxWriter w("", "", mgr.getRootElement()->getElementName());
    writeElement(w, *mgr.getRootElement(), true);
    return w.getDocument();
}

void blankInnerText(XmlHierarchicalElement* e)
{
    if (!e->getChildElements().empty()) {
        e->resetElementValue("");
    }
    for (XmlHierarchicalElement* c : e->getChildElements()) {
        blankInnerText(c);
    }
}

TEST(PXNSaxWriter, RoundTripsParsedDocuments)
{
    // Each under a root with children: the root's own text is layout only.
    const std::string docs[] = {
        "<d><r/></d>",
        "<d a=\"1\"><r a=\"1\" b=\"two words\">text</r></d>",
        "<d><c k=\"&amp;&lt;&gt;&quot;&apos;\">&amp; &lt; &gt; ]]&gt; \"q\" 'a'</c></d>",
        "<d><r><![CDATA[x<y & z ]]]]><![CDATA[>]]></r></d>",
        "<a>\n  <b><c>deep</c></b>\n  <b2/>\n  <b x=\"y\">second</b>\n</a>",
        "<d><r \xc3\xa9=\"\xc3\xbc\">\xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93</r></d>",
        // Names the reader takes under today's name rules, not the first
        // edition's letter tables (U+021C, U+0219).
        "<\xc8\x9c d=\"2\"><r \xc8\x99=\"1\"/></\xc8\x9c>",
        "<p:r xmlns:p=\"urn:x\" xsi:t=\"1\" xmlns:xsi=\"urn:y\"><p:c>v</p:c></p:r>",
        // Longer than the buffer's spare room, so the document grows.
        "<d><r u=\"https://h/p?a=1&amp;b=2\">" + std::string(600, 'L') + "&amp;</r></d>",
    };
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc.substr(0, 120));
        STATUSCODE s = 1;
        XmlHierarchicalMgr first(s, doc, false, true);
        ASSERT_EQ(0, s);
        const std::string written = writeTree(first);
        XmlHierarchicalMgr second(s, written, false, true);
        ASSERT_EQ(0, s);
        EXPECT_TRUE(written == writeTree(second)) << "writing is not stable";

        XmlHierarchicalElement a(*first.getRootElement());
        XmlHierarchicalElement b(*second.getRootElement());
        blankInnerText(&a);
        blankInnerText(&b);
        std::string da, db;
        EXPECT_TRUE(a == b) << a.dump(da).substr(0, 400) << "\n---\n" << b.dump(db).substr(0, 400);
    }
}

}  // namespace
