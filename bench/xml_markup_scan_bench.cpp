// The markup scan that guards every XML read, against libxml2's own parse of
// the same document, measured in the same run: a profile-like document of
// about 10 MiB in UTF-8, in UTF-16 (little-endian, with its mark) and in
// TSCII, a single-byte encoding libxml2 converts through iconv (Tamil text,
// where one byte becomes up to a dozen bytes of UTF-8), once with mixed text
// and once with the letter that grows most (0x82, twelve bytes in UTF-8) in
// every text, and in CESU-8, which libxml2 converts through ICU (its
// three-byte letters cut at the ends of the scan's pieces). The floor of each is libxml2's SAX parse of the document with
// the reader's options.
//
//   BM_Parse/<encoding>  the floor: libxml2 reads the document
//   BM_Scan/<encoding>   XmlMarkupScan::Refusal on the same bytes
//
// Besides the times, each benchmark records the most memory it held at once
// above what was held before it started (every allocation of libxml2, of
// iconv's callers and of C++ counted, by the allocator's own sizes), and the
// report prints the scan's peak beside the parse's. The scan converts and
// scans in pieces, so its peak stays the same whatever the document's size.
// Aims: the scan within 1.5 times the parse's time, and under 1 MiB.
#include <benchmark/benchmark.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "BenchRatio.h"
#include "CountedAllocations.h"
#include "Common/Xml/XmlMarkupScan.h"

namespace {

constexpr size_t kDocumentBytes = 10 << 20;

// Tamil letters, a Latin word and markup: text a profile of a Tamil site may
// hold in its comments, descriptions and host names.
const char kTamil[] = "\xE0\xAE\x85\xE0\xAE\x95\xE0\xAE\xB0\xE0\xAE\xAE\xE0\xAF\x8D \xE0\xAE\xA4\xE0\xAE\xAE"
                      "\xE0\xAE\xBF\xE0\xAE\xB4\xE0\xAF\x8D";

// "Sri", one byte in TSCII.
const char kSri[] = "\xE0\xAE\xB8\xE0\xAF\x8D\xE0\xAE\xB0\xE0\xAF\x80";

std::string repeated(const std::string& word, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += word;
    }
    return out;
}

// A profile-like document in UTF-8 of `entries` host entries, declaring
// `encoding`, with `word` in its texts.
std::string profileUtf8(const std::string& encoding, unsigned entries, const std::string& word)
{
    std::string tamil = word;
    for (int i = 0; i < 7; ++i) {
        tamil += " " + word;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<QuillonProfile>\n";
    for (unsigned i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        xml += "  <!-- " + tamil + " " + n + " -->\n  <HostEntry Index=\"" + n + "\" Kind=\"primary\">\n    <HostName>" +
               word + " " + n + "</HostName>\n    <HostAddress>vpn" + n +
               ".example.test</HostAddress>\n    <Description><![CDATA[" + tamil + " & " + tamil +
               "]]></Description>\n    <?note " + tamil + "?>\n  </HostEntry>\n";
    }
    return xml + "</QuillonProfile>\n";
}

// The document in `encoding`, written by libxml2's own encoder a piece at a
// time.
std::string encoded(const std::string& utf8, const char* encoding)
{
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding);
    if (handler == nullptr) {
        return std::string();
    }
    const size_t piece = 1 << 16;
    xmlBufferPtr in = xmlBufferCreateSize(2 * piece);
    xmlBufferPtr out = xmlBufferCreateSize(8 * piece);
    std::string result;
    for (size_t at = 0; at < utf8.size() || xmlBufferLength(in) > 0;) {
        if (at < utf8.size()) {
            const size_t n = std::min(piece, utf8.size() - at);
            xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(utf8.data() + at), static_cast<int>(n));
            at += n;
        }
        const int before = xmlBufferLength(in);
        if (xmlCharEncOutFunc(handler, out, in) < 0 || (xmlBufferLength(in) == before && at == utf8.size())) {
            result.clear();
            break;
        }
        result.append(reinterpret_cast<const char*>(xmlBufferContent(out)), static_cast<size_t>(xmlBufferLength(out)));
        xmlBufferEmpty(out);
    }
    xmlBufferFree(in);
    xmlBufferFree(out);
    xmlCharEncCloseFunc(handler);
    return result;
}

enum Encoding { Utf8, Utf16, Tscii, TsciiDense, Cesu8 };
const char* const kNames[] = {"UTF-8", "UTF-16", "TSCII", "TSCII (0x82 in every text)", "CESU-8"};

// The document in `encoding`, of about kDocumentBytes there.
std::string documentIn(Encoding encoding, unsigned entries)
{
    switch (encoding) {
    case Utf8:
        return profileUtf8("UTF-8", entries, kTamil);
    case Utf16:
        return "\xFF\xFE" + encoded(profileUtf8("UTF-16", entries, kTamil), "UTF-16LE");
    case Tscii:
        return encoded(profileUtf8("TSCII", entries, kTamil), "TSCII");
    case TsciiDense:
        return encoded(profileUtf8("TSCII", entries, repeated(kSri, 20)), "TSCII");
    case Cesu8:
        return encoded(profileUtf8("CESU-8", entries, kTamil), "CESU-8");
    }
    return std::string();
}

const std::string& document(Encoding encoding)
{
    static std::map<Encoding, std::string> documents;
    std::string& doc = documents[encoding];
    if (doc.empty()) {
        const size_t sample = documentIn(encoding, 1000).size();
        doc = documentIn(encoding, static_cast<unsigned>(kDocumentBytes * 1000 / std::max<size_t>(sample, 1)));
    }
    return doc;
}

void startElement(void*, const xmlChar*, const xmlChar**) {}
void endElement(void*, const xmlChar*) {}
void characters(void*, const xmlChar*, int) {}
void noError(void*, const char*, ...) {}

// The reader's parse: a memory context, its options, a SAX handler.
bool libxml2Reads(const std::string& doc)
{
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(doc.data(), static_cast<int>(doc.size()));
    if (ctxt == nullptr) {
        return false;
    }
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = startElement;
    handler.endElement = endElement;
    handler.characters = characters;
    handler.error = noError;
    xmlSAXHandlerPtr own = ctxt->sax;
    ctxt->sax = &handler;
    const bool read = xmlParseDocument(ctxt) == 0 && ctxt->wellFormed != 0;
    ctxt->sax = own;
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    return read;
}

std::map<std::string, long long> g_peaks;

void BM_Parse(benchmark::State& state)
{
    const Encoding encoding = static_cast<Encoding>(state.range(0));
    const std::string& doc = document(encoding);
    bool read = true;
    long long peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakOf([&] { read = libxml2Reads(doc) && read; }));
    }
    if (!read) {
        state.SkipWithError("libxml2 did not read the document");
        return;
    }
    g_peaks[std::string("parse ") + kNames[encoding]] = peak;
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_Scan(benchmark::State& state)
{
    const Encoding encoding = static_cast<Encoding>(state.range(0));
    const std::string& doc = document(encoding);
    const char* refusal = nullptr;
    long long peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakOf([&] { refusal = XmlMarkupScan::Refusal(doc, 256); }));
        benchmark::DoNotOptimize(refusal);
    }
    if (refusal != nullptr) {
        state.SkipWithError(refusal);
        return;
    }
    g_peaks[std::string("scan ") + kNames[encoding]] = peak;
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void encodings(benchmark::internal::Benchmark* b)
{
    for (int e : {Utf8, Utf16, Tscii, TsciiDense, Cesu8}) {
        b->Arg(e);
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Parse)->Apply(encodings);
BENCHMARK(BM_Scan)->Apply(encodings);

}  // namespace

// Every C++ allocation is counted too (the scan's own buffers among them).
void* operator new(size_t n)
{
    void* p = countedMalloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }

int main(int argc, char** argv)
{
    // Before any other libxml2 call, as libxml2 asks.
    xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
    xmlInitParser();
    for (Encoding e : {Utf8, Utf16, Tscii, TsciiDense, Cesu8}) {
        std::printf("%s document: %zu bytes\n", kNames[e], document(e).size());
    }
    return benchratio::run(argc, argv, [](const benchratio::Times& times) {
        std::printf("the scan against libxml2's parse of the same document:\n");
        for (int e : {Utf8, Utf16, Tscii, TsciiDense, Cesu8}) {
            const std::string n = "/" + std::to_string(e);
            std::printf("%s: ", kNames[e]);
            benchratio::printRatio(times, "BM_Scan" + n, "BM_Parse" + n, 1.5);
            const auto scan = g_peaks.find(std::string("scan ") + kNames[e]);
            const auto parse = g_peaks.find(std::string("parse ") + kNames[e]);
            if (scan != g_peaks.end() && parse != g_peaks.end()) {
                std::printf("%s: peak memory of the scan %.2f MiB, of the parse %.2f MiB (aim: scan under 1 MiB) %s\n",
                            kNames[e], static_cast<double>(scan->second) / (1 << 20),
                            static_cast<double>(parse->second) / (1 << 20), scan->second < (1 << 20) ? "ok" : "MISSED");
            }
        }
    });
}
