#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Xml/XmlMgr.h"
#include "Common/Xml/PXNSaxParser.h"
#include "Common/Xml/XmlParser.h"
#include "errors/GLOBALErrors.h"
#include "support/TempDir.h"

namespace {

// Records every event as one line; adjacent text pieces are joined so the
// expectations do not depend on where libxml2 splits character data.
class Recorder : public XmlMgr {
public:
    std::vector<std::string> events;

    void addElement(const std::string& name) override { events.push_back("start " + name); }
    void endElement(const std::string& name) override { events.push_back("end " + name); }
    void setElementValue(const std::string& value) override
    {
        if (!events.empty() && events.back().rfind("text ", 0) == 0) {
            events.back() += value;
        } else {
            events.push_back("text " + value);
        }
    }
    void addAttribute(const std::string& name, const std::string& value) override
    {
        events.push_back("attr " + name + "=" + value);
    }

    std::string all() const
    {
        std::string s;
        for (const auto& e : events) {
            s += e + "\n";
        }
        return s;
    }
};

using Events = std::vector<std::string>;

TEST(XmlParser, DeliversEventsInDocumentOrder)
{
    struct Case {
        const char* doc;
        Events expected;
    } cases[] = {
        {"<a x=\"1\" y=\"2\">t<b/>u</a>",
         {"start a", "attr x=1", "attr y=2", "text t", "start b", "end b", "text u", "end a"}},
        // Blank lines before the declaration are skipped.
        {"\n\r\n \t<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", {"start r", "end r"}},
        {"<r><![CDATA[x<y]]></r>", {"start r", "text x<y", "end r"}},
        // Indentation reaches the enclosing element as text.
        {"<r>\n  <c>v</c>\n</r>", {"start r", "text \n  ", "start c", "text v", "end c", "text \n", "end r"}},
        // Predefined entities and character references are decoded.
        {"<r a=\"&lt;&amp;&quot;\">&gt;&#65;</r>", {"start r", "attr a=<&\"", "text >A", "end r"}},
        {"<r a=\"x&amp;#38;&#38;y\" b=\"&apos;&#60;\"/>", {"start r", "attr a=x&#38;&y", "attr b='<", "end r"}},
        // Prefixes and namespace declarations arrive as written.
        {"<p:r xmlns:p=\"urn:x\" xmlns:xsi=\"urn:y\" xsi:t=\"1\"/>",
         {"start p:r", "attr xmlns:p=urn:x", "attr xmlns:xsi=urn:y", "attr xsi:t=1", "end p:r"}},
        // Comments and processing instructions are not reported.
        {"<r><!-- c --><?pi x?>v</r>", {"start r", "text v", "end r"}},
    };
    for (const auto& c : cases) {
        for (bool schema : {false, true}) {
            Recorder rec;
            XmlParser parser(&rec);
            EXPECT_EQ(0, parser.parseXml(c.doc, schema)) << c.doc;
            EXPECT_EQ(c.expected, rec.events) << c.doc;
        }
    }
}

TEST(XmlParser, RefusesEmptyBlankAndMalformedInput)
{
    for (const char* input : {"", "   ", " \n\t\r "}) {
        Recorder rec;
        XmlParser parser(&rec);
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseXml(input, false));
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseFile(input, false));
        EXPECT_TRUE(rec.events.empty());
    }

    XmlParser unbound(nullptr);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, unbound.parseXml("<r/>", false));

    Recorder rec;
    XmlParser parser(&rec);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.invokeParser("<r/>", false, static_cast<XmlParserInputType>(7)));
    EXPECT_TRUE(rec.events.empty());

    // A document that breaks off delivers what came before the break.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseXml("<a><b>x</b><c>", false));
    EXPECT_EQ((Events{"start a", "start b", "text x", "end b", "start c"}), rec.events);

    for (const char* bad : {"<a></b>", "<a x='1' x='2'/>", "<a>&undefined;</a>", "<a/><b/>", "text only"}) {
        Recorder r;
        XmlParser p(&r);
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, p.parseXml(bad, false)) << bad;
    }
}

// libxml2 compares the attributes of a start tag pairwise before any event,
// so a tag past the bound is refused before libxml2 sees the document: no
// event, a log line, the parse's failure. Up to the bound, every attribute
// arrives in order. The same holds for files.
TEST(XmlParser, RefusesAStartTagWithMoreAttributesThanTheBound)
{
    const size_t bound = PXNSaxParser::sm_uiMaxAttributesPerElement;
    auto element = [](size_t count) {
        std::string doc = "<r><e";
        for (size_t i = 0; i < count; ++i) {
            doc += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
        }
        return doc + "/></r>";
    };
    Recorder atBound;
    XmlParser parser(&atBound);
    ASSERT_EQ(0, parser.parseXml(element(bound), false));
    ASSERT_EQ(bound + 4, atBound.events.size());
    EXPECT_EQ("attr a0=0", atBound.events[2]);
    EXPECT_EQ("attr a" + std::to_string(bound - 1) + "=" + std::to_string(bound - 1), atBound.events[bound + 1]);

    TempDir dir;
    for (const std::string& doc : {element(bound + 1), element(120000)}) {
        Recorder rec;
        XmlParser p(&rec);
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, p.parseXml(doc, false));
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, p.parseFile(dir.write("many.xml", doc), false));
        EXPECT_TRUE(rec.events.empty());
    }
    // A document saved as UTF-16 ("Unicode") or in another encoding libxml2
    // converts is read; a flood in it is refused all the same.
    auto utf16le = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out += std::string(1, c) + '\0';
        }
        return out;
    };
    const std::string utf7 = "<?xml version='1.0' encoding='UTF-7'?>+ADw-r a='+AOk-'/+AD4-";
    for (const std::string& doc : {utf16le("<r a='1'/>"), utf7}) {
        Recorder rec;
        XmlParser p(&rec);
        EXPECT_EQ(0, p.parseXml(doc, false));
        EXPECT_EQ(3u, rec.events.size());
        EXPECT_EQ(0, p.parseFile(dir.write("unicode.xml", doc), false));
    }
    for (const std::string& doc : {utf16le(element(bound + 1)),
                                   "<?xml version='1.0' encoding='UTF-7'?>" + element(bound + 1)}) {
        Recorder rec;
        XmlParser p(&rec);
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, p.parseXml(doc, false));
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, p.parseFile(dir.write("many16.xml", doc), false));
        EXPECT_TRUE(rec.events.empty());
    }
}

// A receiver with a lower bound of its own has it checked by the parser's
// one scan, in every encoding the scan reads, and learns why the document
// was refused before any event but the start of the document.
TEST(XmlParser, AReceiversOwnAttributeBoundIsCheckedByTheSameScan)
{
    struct Bounded : Recorder {
        size_t maxAttributesPerElement() const override { return 3; }
        void documentRefused(const char* why) override { refusals.push_back(why); }
        std::vector<std::string> refusals;
    };
    const std::string three = "<r><e a='1' b='2' c='3'/></r>";
    const std::string four = "<r><e a='1' b='2' c='3' d='4'/></r>";
    const std::string utf7Four = "<?xml version='1.0' encoding='UTF-7'?>+ADw-r a='1' b='2' c='3' d='4'/+AD4-";
    {
        Bounded rec;
        EXPECT_EQ(0, XmlParser(&rec).parseXml(three, false));
        EXPECT_EQ(7u, rec.events.size());
        EXPECT_TRUE(rec.refusals.empty());
    }
    for (const std::string& doc : {four, utf7Four}) {
        Bounded rec;
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, XmlParser(&rec).parseXml(doc, false));
        EXPECT_TRUE(rec.events.empty());
        EXPECT_EQ(std::vector<std::string>{"an element holds more attributes than an element may"}, rec.refusals);
    }
    // A receiver without a bound of its own keeps the parser's.
    Recorder plain;
    EXPECT_EQ(0, XmlParser(&plain).parseXml(four, false));
}

// The same flood behind markup that libxml2 reads differently from a naive
// byte scan: "<!-->" opens a comment that runs on to the next "-->", and an
// instruction that is never closed hides nothing from libxml2. Each is
// refused before libxml2 sees it, as text and as a file, with no event.
TEST(XmlParser, RefusesTheFloodBehindCommentsAndInstructions)
{
    std::string flood;
    for (size_t i = 0; i < 120000; ++i) {
        flood += " a" + std::to_string(i) + "=\"\"";
    }
    const std::string docs[] = {
        "<!--><?--><r" + flood + "/>",
        "<!--><?x --><input" + flood + ">x?>",
        "<r><!---><? --><e" + flood + "/></r>",
        "<r><? <e" + flood + "/>?></r>",
        "<r><!-- \x01<e" + flood + "/>--></r>",
        "<?xml version=\"1.0\" ><r" + flood + "/>?>",
    };
    TempDir dir;
    for (const std::string& doc : docs) {
        const std::string what = doc.substr(0, 20);
        Recorder fromText;
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, XmlParser(&fromText).parseXml(doc, false)) << what;
        EXPECT_EQ("", fromText.all()) << what;

        Recorder fromFile;
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, XmlParser(&fromFile).parseFile(dir.write("flood.xml", doc), false)) << what;
        EXPECT_EQ("", fromFile.all()) << what;
    }
}

TEST(XmlParser, ParsesFilesAndRefusesMissingOnes)
{
    TempDir dir;
    const std::string path = dir.write("doc.xml", "<?xml version=\"1.0\"?>\n<r k=\"v\">t</r>\n");
    Recorder rec;
    XmlParser parser(&rec);
    EXPECT_EQ(0, parser.parseFile(path, false));
    EXPECT_EQ((Events{"start r", "attr k=v", "text t", "end r"}), rec.events);

    Recorder none;
    XmlParser p2(&none);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, p2.parseFile(dir.file("missing.xml"), false));
    EXPECT_TRUE(none.events.empty());
}

// The bytes of a gzip member holding `text` in one stored (uncompressed)
// deflate block: header, block, CRC-32 and length, as RFC 1952 lays them out.
std::string gzipStored(const std::string& text)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc = ~crc;
    const uint16_t n = static_cast<uint16_t>(text.size());
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += '\x01';  // final block, stored
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out += text;
    for (uint32_t v : {crc, static_cast<uint32_t>(text.size())}) {
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    }
    return out;
}

// A file is XML as it stands on disk, read as bytes up to a limit: neither
// compressed, nor anything but a regular file, nor larger than the limit.
TEST(XmlParser, FilesAreReadAsBoundedBytesOfARegularFile)
{
    TempDir dir;
    const std::string doc = "<?xml version=\"1.0\"?>\n<r k=\"v\">t</r>\n";
    ::mkfifo(dir.file("fifo.xml").c_str(), 0600);
    ::mkdir(dir.file("dir.xml").c_str(), 0700);
    const std::string over = dir.write("over.xml", "");
    ASSERT_EQ(0, ::truncate(over.c_str(), static_cast<off_t>(PXNSaxParser::sm_uiMaxFileBytes + 1)));
    const std::string atLimit =
        dir.write("limit.xml", "<r>" + std::string(PXNSaxParser::sm_uiMaxFileBytes - 7, ' ') + "</r>");
    const struct {
        std::string path;
        long expected;
    } cases[] = {
        {dir.write("doc.xml.gz", gzipStored(doc)), GLOBAL_ERROR_UNEXPECTED},
        {dir.write("gz-named.xml", gzipStored(doc)), GLOBAL_ERROR_UNEXPECTED},
        {dir.file("dir.xml"), GLOBAL_ERROR_UNEXPECTED},
        {dir.file("fifo.xml"), GLOBAL_ERROR_UNEXPECTED},  // never blocks waiting for a writer
        {over, GLOBAL_ERROR_UNEXPECTED},
        {atLimit, 0},
        {dir.write("plain.xml", doc), 0},
    };
    for (const auto& c : cases) {
        Recorder rec;
        XmlParser parser(&rec);
        EXPECT_EQ(c.expected, parser.parseFile(c.path, false)) << c.path;
        if (c.expected != 0) {
            EXPECT_TRUE(rec.events.empty()) << c.path;
        }
    }
}

// Parses share nothing: several threads, each with its own receiver, at once.
TEST(XmlParser, ParsesOnSeveralThreadsAtOnce)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string id = std::to_string(t);
            for (int i = 0; i < 50; ++i) {
                Recorder rec;
                XmlParser parser(&rec);
                const bool ok = parser.parseXml("<r t=\"" + id + "\"><c>" + id + "</c></r>", false) == 0 &&
                                parser.parseXml("<broken>", false) == GLOBAL_ERROR_UNEXPECTED &&
                                rec.events == Events{"start r", "attr t=" + id, "start c", "text " + id, "end c",
                                                     "end r", "start broken"};
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(0, failures.load());
}

TEST(XmlParser, BillionLaughsIsRefusedWithoutExpansion)
{
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    doc += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    for (int i = 2; i <= 9; ++i) {
        doc += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            doc += "&lol" + std::to_string(i - 1) + ";";
        }
        doc += "\">\n";
    }
    doc += "]>\n<lolz a=\"&lol9;\">&lol9;</lolz>";

    Recorder rec;
    XmlParser parser(&rec);
    const long rc = parser.parseXml(doc, false);
    // Refused, or parsed without any expansion reaching the receiver.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, rc);
    EXPECT_EQ(std::string::npos, rec.all().find("lol")) << rec.all();
}

TEST(XmlParser, RefusesEveryDocumentWithADoctype)
{
    // One internal entity of 50 KB used 2,000 times: 100 MB of text if it
    // were ever expanded.
    std::string wide = "<!DOCTYPE r [<!ENTITY big \"" + std::string(50 * 1024, 'x') + "\">]><r>";
    for (int i = 0; i < 2000; ++i) {
        wide += "&big;";
    }
    wide += "</r>";
    TempDir dir;
    const std::string docs[] = {
        "<!DOCTYPE r><r>text</r>",
        "<!DOCTYPE r []><r>text</r>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"entity\">]>\n<r a=\"&e;\">&e;</r>",
        "<?xml version=\"1.0\"?><!-- first --><!DOCTYPE r [<!ATTLIST r a CDATA \"default\">]><r/>",
        wide,
    };
    for (const std::string& doc : docs) {
        const std::string what = doc.substr(0, 60);
        Recorder fromText;
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, XmlParser(&fromText).parseXml(doc, false)) << what;
        EXPECT_EQ("", fromText.all()) << what;

        Recorder fromFile;
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, XmlParser(&fromFile).parseFile(dir.write("doc.xml", doc), false)) << what;
        EXPECT_EQ("", fromFile.all()) << what;
    }
    // The same documents without their DOCTYPE parse.
    Recorder plain;
    EXPECT_EQ(0, XmlParser(&plain).parseXml("<?xml version=\"1.0\"?><!-- first --><r>text</r>", false));
    EXPECT_EQ("start r\ntext text\nend r\n", plain.all());
}

// Every way a document can pull in outside content: a general external
// entity, a parameter entity, an external DTD subset and an entity declared
// inside that subset. The file holds a marker that must never reach the
// receiver, whether the document is given as text or as a file.
TEST(XmlParser, NeverLoadsExternalEntitiesOrDtds)
{
    TempDir dir;
    const std::string marker = "SECRET-MARKER-6d1f";
    const std::string secret = dir.write("secret.txt", marker);
    const std::string dtd = dir.write("ext.dtd", "<!ENTITY fromdtd \"" + marker + "\">");
    const std::string pe = dir.write("pe.ent", "<!ENTITY frompe \"" + marker + "\">");

    const std::string docs[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r a=\"&x;\">&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + pe + "\"> %p;]><r>&frompe;</r>",
        "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&fromdtd;</r>",
        "<!DOCTYPE r PUBLIC \"-//X//Y\" \"" + dtd + "\"><r>&fromdtd;</r>",
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r><c>&x;</c></r>",
    };
    for (const std::string& doc : docs) {
        Recorder fromText;
        XmlParser p1(&fromText);
        p1.parseXml(doc, true);
        EXPECT_EQ(std::string::npos, fromText.all().find(marker)) << doc << "\n" << fromText.all();

        Recorder fromFile;
        XmlParser p2(&fromFile);
        p2.parseFile(dir.write("doc.xml", doc), true);
        EXPECT_EQ(std::string::npos, fromFile.all().find(marker)) << doc << "\n" << fromFile.all();
    }
}

TEST(XmlParser, NeverTouchesTheNetwork)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
    ASSERT_EQ(0, listen(listener, 8));
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // Accepts and drops every connection at once, so a parser that did fetch
    // fails fast instead of waiting for an answer.
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            pollfd pfd{listener, POLLIN, 0};
            if (poll(&pfd, 1, 20) == 1) {
                const int c = accept(listener, nullptr, nullptr);
                if (c >= 0) {
                    ++connections;
                    close(c);
                }
            }
        }
    });

    const std::string docs[] = {
        "<!DOCTYPE r SYSTEM \"" + url + "/ext.dtd\"><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "/x\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url + "/p\"> %p;]><r/>",
    };
    for (const std::string& doc : docs) {
        Recorder rec;
        XmlParser parser(&rec);
        parser.parseXml(doc, false);
    }
    // The document path itself is not fetched either.
    Recorder rec;
    XmlParser parser(&rec);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseFile(url + "/doc.xml", false));

    stop = true;
    server.join();
    close(listener);
    EXPECT_EQ(0, connections.load()) << "the parser opened a connection";
}

}  // namespace
