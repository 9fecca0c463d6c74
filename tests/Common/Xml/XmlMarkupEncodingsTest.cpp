// The markup scan against libxml2's own parse, in every encoding libxml2 on
// this machine reads, through iconv or ICU: random documents (from a fixed
// seed, so every run tries the same ones) read in random pieces. The
// encodings are not listed here: every name iconv and ICU know is offered
// to libxml2, and each it finds a converter for is taken once (names that
// convert the same text to the same bytes are one encoding).
#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Common/Xml/XmlMarkupScan.h"

namespace {

constexpr size_t kBound = 4;

struct Encoding {
    std::string name;
    std::string kind;  // "iconv", "ICU" or "libxml2"
    // Characters besides ASCII it can spell, as UTF-8.
    std::vector<std::string> letters;
};

// Text in the encoding as libxml2's own encoder for it writes it; empty when
// a character cannot be written.
void quiet(void* /*ctx*/, const char* /*msg*/, ...) {}

// Bytes in the encoding read back by libxml2's encoder, at once.
std::string decode(const std::string& name, const std::string& bytes)
{
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
    if (handler == nullptr) {
        return "";
    }
    xmlBufferPtr in = xmlBufferCreate();
    xmlBufferPtr out = xmlBufferCreate();
    xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(bytes.data()), static_cast<int>(bytes.size()));
    while (xmlBufferLength(in) > 0) {
        const int before = xmlBufferLength(in);
        if (xmlCharEncInFunc(handler, out, in) < 0 || xmlBufferLength(in) == before) {
            break;
        }
    }
    std::string result(reinterpret_cast<const char*>(xmlBufferContent(out)), static_cast<size_t>(xmlBufferLength(out)));
    if (xmlBufferLength(in) > 0) {
        result += '\0';
    }
    xmlBufferFree(in);
    xmlBufferFree(out);
    xmlCharEncCloseFunc(handler);
    return result;
}

std::string encode(const std::string& name, const std::string& utf8)
{
    xmlSetGenericErrorFunc(nullptr, quiet);
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
    if (handler == nullptr) {
        return "";
    }
    xmlBufferPtr in = xmlBufferCreate();
    xmlBufferPtr out = xmlBufferCreate();
    xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(utf8.data()), static_cast<int>(utf8.size()));
    std::string result;
    bool failed = false;
    while (xmlBufferLength(in) > 0 && !failed) {
        const int before = xmlBufferLength(in);
        const int rc = xmlCharEncOutFunc(handler, out, in);
        failed = rc < 0 || (rc == 0 && xmlBufferLength(in) == before);
    }
    result.assign(reinterpret_cast<const char*>(xmlBufferContent(out)), static_cast<size_t>(xmlBufferLength(out)));
    xmlBufferFree(in);
    xmlBufferFree(out);
    xmlCharEncCloseFunc(handler);
    // A character the encoding lacks is written as a character reference:
    // the text must read back as it was.
    if (failed || decode(name, result) != utf8) {
        return "";
    }
    return result;
}

const char* kindOf(xmlCharEncodingHandlerPtr handler)
{
#ifdef LIBXML_ICONV_ENABLED
    if (handler->iconv_in != nullptr) {
        return "iconv";
    }
#endif
#ifdef LIBXML_ICU_ENABLED
    if (handler->uconv_in != nullptr) {
        return "ICU";
    }
#endif
    return handler->input != nullptr ? "libxml2" : nullptr;
}

// A name a declaration can carry: [A-Za-z][A-Za-z0-9._-]*.
bool declarable(const std::string& name)
{
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

std::vector<std::string> candidateNames()
{
    // Where the machine knows them, the encodings the faults were found in
    // come first, so that they stand for their kind of conversion.
    std::vector<std::string> names = {"CESU-8", "x11-compound-text", "UTF32_BigEndian"};
    if (FILE* list = popen("iconv -l", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof(line), list) != nullptr) {
            std::string text(line);
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find_first_of(", \n", start);
                if (end == std::string::npos) {
                    end = text.size();
                }
                std::string name = text.substr(start, end - start);
                while (!name.empty() && name.back() == '/') {
                    name.pop_back();
                }
                if (!name.empty()) {
                    names.push_back(name);
                }
                start = end + 1;
            }
        }
        pclose(list);
    }
    for (int32_t i = 0; i < ucnv_countAvailable(); ++i) {
        const char* name = ucnv_getAvailableName(i);
        UErrorCode status = U_ZERO_ERROR;
        const uint16_t aliases = ucnv_countAliases(name, &status);
        names.push_back(name);
        for (uint16_t a = 0; a < aliases && U_SUCCESS(status); ++a) {
            const char* alias = ucnv_getAlias(name, a, &status);
            if (U_SUCCESS(status) && alias != nullptr) {
                names.push_back(alias);
            }
        }
    }
    return names;
}

const std::vector<std::string> kLetters = {"\xC3\xA9", "\xC3\xB1", "\xD0\x96", "\xCE\xA9", "\xD7\x90",
                                           "\xE2\x82\xAC", "\xE2\x94\x80", "\xE4\xB8\xAD", "\xE6\x97\xA5",
                                           "\xED\x95\x9C", "\xE3\x81\x82", "\xF0\x9F\x98\x80"};

std::vector<Encoding> encodingsLibxml2Reads()
{
    const std::string markup = "<?xml version=\"1.0\" encoding=\"\"?><r a='1'>x<!-- -->&#60;<![CDATA[]]></r>\n";
    std::vector<Encoding> found;
    std::set<std::string> seenNames;
    std::set<std::string> seenFingerprints;
    for (const std::string& name : candidateNames()) {
        if (!declarable(name) || !seenNames.insert(name).second) {
            continue;
        }
        xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
        if (handler == nullptr) {
            continue;
        }
        const char* kind = kindOf(handler);
        xmlCharEncCloseFunc(handler);
        if (kind == nullptr) {
            continue;
        }
        const std::string encodedMarkup = encode(name, markup);
        if (encodedMarkup.empty()) {
            continue;
        }
        Encoding encoding{name, kind, {}};
        std::string fingerprint = std::string(kind) + '\0' + encodedMarkup;
        for (const std::string& letter : kLetters) {
            const std::string bytes = encode(name, "x" + letter + "x" + letter);
            fingerprint += '\0' + bytes;
            if (!bytes.empty()) {
                encoding.letters.push_back(letter);
            }
        }
        if (seenFingerprints.insert(fingerprint).second) {
            found.push_back(encoding);
        }
    }
    return found;
}

// libxml2's parse with the reader's context, options and handler entries.
struct Reading {
    size_t mostAttributes = 0;
    bool error = false;
    bool conversionFailed = false;
    bool wellFormed = false;
};

Reading* g_reading = nullptr;

void onStart(void* /*ctx*/, const xmlChar* /*name*/, const xmlChar** attrs)
{
    size_t n = 0;
    while (attrs != nullptr && attrs[2 * n] != nullptr) {
        ++n;
    }
    g_reading->mostAttributes = std::max(g_reading->mostAttributes, n);
}

void onError(void* /*ctx*/, const char* /*msg*/, ...) { g_reading->error = true; }

void onGenericError(void* /*ctx*/, const char* /*msg*/, ...)
{
    const xmlError* e = xmlGetLastError();
    if (e != nullptr && ((e->domain == XML_FROM_I18N && e->code == XML_I18N_CONV_FAILED) ||
                         (e->domain == XML_FROM_IO && e->code == XML_IO_ENCODER))) {
        g_reading->conversionFailed = true;
    }
}

Reading readWithLibxml2(const std::string& doc)
{
    Reading reading;
    g_reading = &reading;
    xmlSetGenericErrorFunc(nullptr, onGenericError);
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(doc.data(), static_cast<int>(doc.size()));
    if (ctxt != nullptr) {
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
        xmlSAXHandler handler;
        std::memset(&handler, 0, sizeof(handler));
        handler.startElement = onStart;
        handler.error = onError;
        xmlSAXHandlerPtr own = ctxt->sax;
        ctxt->sax = &handler;
        const int rc = xmlParseDocument(ctxt);
        reading.wellFormed = rc == 0 && ctxt->wellFormed != 0;
        ctxt->sax = own;
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
    xmlSetGenericErrorFunc(nullptr, quiet);
    g_reading = nullptr;
    return reading;
}

// A random document in `encoding`, as UTF-8: text, comments, instructions,
// CDATA sections and empty elements of up to twice the bound's attributes,
// long enough that the ends of pieces fall inside characters of every size.
std::string randomDocument(std::mt19937& random, const Encoding& encoding)
{
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto text = [&](size_t most) {
        std::string out;
        const size_t n = pick(most);
        for (size_t i = 0; i < n; ++i) {
            if (!encoding.letters.empty() && pick(2) == 0) {
                out += encoding.letters[pick(encoding.letters.size())];
            } else {
                out += "abc xyz.\n"[pick(9)];
            }
        }
        return out;
    };
    std::string doc = "<?xml version=\"1.0\" encoding=\"" + encoding.name + "\"?>\n<r>";
    const size_t items = 5 + pick(40);
    for (size_t i = 0; i < items; ++i) {
        switch (pick(6)) {
        case 0:
            doc += "<!--" + text(60) + "-->";
            break;
        case 1:
            doc += "<?p " + text(60) + "?>";
            break;
        case 2:
            doc += "<![CDATA[" + text(60) + "]]>";
            break;
        case 3: {
            doc += "<e";
            const size_t n = pick(2 * kBound + 1);
            for (size_t a = 0; a < n; ++a) {
                doc += " a" + std::to_string(a) + "='" + text(8) + "'";
            }
            doc += "/>";
            break;
        }
        default:
            doc += text(80);
        }
    }
    doc += "</r>";
    if (pick(3) == 0) {
        doc += "\n" + std::string(pick(1500), ' ') + "<!--" + text(40) + "-->";
    }
    return doc;
}

const char* verdict(const std::string& doc, const XmlMarkupScan::Pieces& pieces)
{
    return XmlMarkupScan::Refusal(doc.data(), doc.size(), kBound, pieces);
}

// For every encoding libxml2 reads: the scan's verdict is the same in
// pieces of every size, whatever falls at their ends; what it lets through,
// libxml2 reads with no tag past the bound; what libxml2 reads whole and
// well-formed within the bound, it lets through; and a document whose
// conversion fails anywhere (a byte the encoder refuses) is refused, never
// let through for what came before.
TEST(XmlMarkupEncodings, TheScanAgreesWithLibxml2InEveryEncodingItReadsHoweverTheDocumentIsCut)
{
    const std::vector<Encoding> encodings = encodingsLibxml2Reads();
    std::map<std::string, size_t> perKind;
    std::set<std::string> names;
    for (const Encoding& e : encodings) {
        ++perKind[e.kind];
        names.insert(e.name);
    }
    // The list comes from the machine: it must hold what the faults were
    // found in, through both converters.
    ASSERT_GT(perKind["iconv"], 20u);
    ASSERT_GT(perKind["ICU"], 5u);
    for (const char* must : {"CESU-8", "x11-compound-text", "UTF32_BigEndian"}) {
        EXPECT_EQ(1u, names.count(must)) << must;
    }

    std::mt19937 random(20261217);
    size_t documents = 0;
    size_t accepted = 0;
    size_t conversionRefusals = 0;
    for (const Encoding& encoding : encodings) {
        for (int round = 0; round < 6; ++round) {
            std::string doc = encode(encoding.name, randomDocument(random, encoding));
            if (doc.empty()) {
                continue;
            }
            // A cut end, or a byte no encoding of these documents holds.
            const size_t damage = random() % 6;
            if (damage == 0 && doc.size() > 1) {
                doc.resize(doc.size() - 1 - random() % std::min<size_t>(3, doc.size() - 1));
            } else if (damage == 1) {
                doc.insert(doc.size() / 2 + random() % (doc.size() / 2), 1, static_cast<char>(0xFF));
            }
            ++documents;
            const std::string what = encoding.kind + " " + encoding.name + " round " + std::to_string(round);
            // The reasons may differ where a document has more than one.
            const char* whole = verdict(doc, {doc.size(), doc.size()});
            const char* usual = XmlMarkupScan::Refusal(doc.data(), doc.size(), kBound);
            ASSERT_EQ(whole == nullptr, usual == nullptr) << what << ": " << (whole ? whole : usual);
            for (int cut = 0; cut < 4; ++cut) {
                const XmlMarkupScan::Pieces pieces{1 + random() % 300, 1 + random() % 700};
                const char* cutVerdict = verdict(doc, pieces);
                ASSERT_EQ(whole == nullptr, cutVerdict == nullptr)
                    << what << " prefix " << pieces.prefixBytes << " piece " << pieces.pieceBytes << ": "
                    << (whole ? whole : cutVerdict);
            }
            const Reading reading = readWithLibxml2(doc);
            if (whole == nullptr) {
                ++accepted;
                EXPECT_LE(reading.mostAttributes, kBound) << what;
                EXPECT_FALSE(reading.conversionFailed) << what;
            } else if (reading.conversionFailed) {
                ++conversionRefusals;
            }
            if (reading.wellFormed && !reading.error && !reading.conversionFailed &&
                reading.mostAttributes <= kBound) {
                EXPECT_EQ(nullptr, whole) << what;
            }
        }
    }
    // Neither side may be empty: both verdicts were given many times.
    EXPECT_GT(accepted, documents / 10);
    EXPECT_GT(documents - accepted, documents / 10);
    EXPECT_GT(conversionRefusals, 0u);
}

// A document that ends inside a character: libxml2 drops the cut bytes, and
// through ICU also the text its converter made in its last round (up to a
// thousand characters before the end). The scan reads no more and no less:
// a comment left open at the end is seen only where libxml2 reads it.
TEST(XmlMarkupEncodings, ADocumentCutInsideACharacterIsReadAsFarAsLibxml2ReadsIt)
{
    size_t seen = 0;
    size_t dropped = 0;
    for (const char* name : {"CESU-8", "x11-compound-text", "UTF32_BigEndian", "ISO-2022-JP", "UTF-16LE"}) {
        for (size_t blanks = 0; blanks < 2600; blanks += 53) {
            const std::string utf8 = "<?xml version=\"1.0\" encoding=\"" + std::string(name) + "\"?>\n<r>\xE4\xB8\xAD</r>" +
                                     std::string(blanks, ' ') + "<!-- \xE6\x97\xA5";
            std::string doc = encode(name, utf8);
            ASSERT_FALSE(doc.empty()) << name;
            doc.pop_back();
            const Reading reading = readWithLibxml2(doc);
            const char* refusal = XmlMarkupScan::Refusal(doc.data(), doc.size(), kBound);
            EXPECT_EQ(reading.wellFormed && !reading.error, refusal == nullptr) << name << " " << blanks;
            for (size_t piece : {1, 7, 180, 4096}) {
                EXPECT_EQ(refusal == nullptr,
                          XmlMarkupScan::Refusal(doc.data(), doc.size(), kBound, {1 + blanks % 200, piece}) == nullptr)
                    << name << " " << blanks << " " << piece;
            }
            ++(reading.wellFormed ? dropped : seen);
        }
    }
    // Both happen: the open comment read, and dropped with its round.
    EXPECT_GT(seen, 0u);
    EXPECT_GT(dropped, 0u);
}

}  // namespace
