// What a gateway reply of nearly the transport's 10 MiB bound costs the reply
// reader, measured in the same run as its floors:
//
//   BM_ScanAndParse  the floor of a read: one markup scan of the reply
//                    (XmlMarkupScan::Refusal) and libxml2's own SAX parse
//   BM_Read          AggAuth::processXML: the reply read into its tree, the
//                    scan done once, inside the parser, for both its bounds
//   BM_Scan          one scan alone, the cost a second scan would add
//
// and what logging a reply that failed costs:
//
//   BM_LogExcerpt    AggAuth::MaskExcerpt: the masked excerpt a failure logs
//   BM_MaskWhole     AggAuth::Mask of the whole reply, the copy a failure
//                    made before only for a log line that shows 2 KiB of it
//
// Each also records the most memory it held at once (C++ and libxml2
// allocations, by the allocator's sizes). Aims: the read within 1.5 times
// its floor (the rest is the tree it builds: a second scan would add about
// a tenth of the read); the excerpt's time and memory independent of the
// reply's size (under 64 KiB, against the whole reply's copy).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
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

#include "Api/xml/AggAuth.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "BenchRatio.h"
#include "CountedAllocations.h"
#include "Common/Xml/XmlMarkupScan.h"

namespace {

// Just under the transport's bound on a reply body.
constexpr size_t kReplyBytes = (10 << 20) - (64 << 10);

// A granted session whose configuration carries large custom attributes:
// few elements (the reply's element bound), long texts.
const std::string& grantedReply()
{
    static std::string reply;
    if (reply.empty()) {
        reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"complete\">"
                "<session-id>123456</session-id><session-token>0123456789ABCDEF@SECRET</session-token>"
                "<config client=\"vpn\" type=\"private\"><opaque is-for=\"vpn-client\"><custom-attr>";
        const std::string text(3000, 'x');
        for (unsigned i = 0; reply.size() < kReplyBytes - 4096; ++i) {
            reply += "<attr" + std::to_string(i % 100) + " kind=\"note\">" + text + "</attr" +
                     std::to_string(i % 100) + ">";
        }
        reply += "</custom-attr></opaque></config></config-auth>\n";
    }
    return reply;
}

// The same reply cut off inside its last element: it fails to parse.
const std::string& failedReply()
{
    static const std::string cut = grantedReply().substr(0, grantedReply().size() - 40);
    return cut;
}

void startElement(void*, const xmlChar*, const xmlChar**) {}
void endElement(void*, const xmlChar*) {}
void characters(void*, const xmlChar*, int) {}
void noError(void*, const char*, ...) {}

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

void note(benchmark::State& state, const char* name, long long peak, size_t bytes)
{
    g_peaks[name] = peak;
    state.counters["peak_KiB"] = static_cast<double>(peak) / 1024;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ScanAndParse(benchmark::State& state)
{
    const std::string& reply = grantedReply();
    bool read = true;
    long long peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakOf([&] {
            read = XmlMarkupScan::Refusal(reply, 32) == nullptr && libxml2Reads(reply) && read;
        }));
    }
    if (!read) {
        state.SkipWithError("the reply was not read");
        return;
    }
    note(state, "BM_ScanAndParse", peak, reply.size());
}

void BM_Read(benchmark::State& state)
{
    const std::string& reply = grantedReply();
    long status = 0;
    long long peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakOf([&] {
            AggAuth agg;
            XmlAggAuthMgr mgr;
            status = agg.processXML(reply, mgr, true) | status;
        }));
    }
    if (status != 0) {
        state.SkipWithError("the reply was refused");
        return;
    }
    note(state, "BM_Read", peak, reply.size());
}

void BM_Scan(benchmark::State& state)
{
    const std::string& reply = grantedReply();
    const char* refusal = nullptr;
    for (auto _ : state) {
        refusal = XmlMarkupScan::Refusal(reply, 32);
        benchmark::DoNotOptimize(refusal);
    }
    if (refusal != nullptr) {
        state.SkipWithError(refusal);
    }
}

void BM_LogExcerpt(benchmark::State& state)
{
    const std::string& reply = failedReply();
    long long peak = 0;
    size_t shown = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakOf([&] { shown = AggAuth::MaskExcerpt(reply).size(); }));
    }
    benchmark::DoNotOptimize(shown);
    note(state, "BM_LogExcerpt", peak, reply.size());
}

void BM_MaskWhole(benchmark::State& state)
{
    const std::string& reply = failedReply();
    long long peak = 0;
    size_t shown = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakOf([&] { shown = AggAuth::Mask(reply).size(); }));
    }
    benchmark::DoNotOptimize(shown);
    note(state, "BM_MaskWhole", peak, reply.size());
}

BENCHMARK(BM_ScanAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogExcerpt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskWhole)->Unit(benchmark::kMicrosecond);

void printPeak(const char* name)
{
    const auto found = g_peaks.find(name);
    if (found != g_peaks.end()) {
        std::printf("%s: peak memory %.1f KiB\n", name, static_cast<double>(found->second) / 1024);
    }
}

}  // namespace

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
    xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
    xmlInitParser();
    std::printf("reply: %zu bytes\n", grantedReply().size());
    return benchratio::run(argc, argv, [](const benchratio::Times& times) {
        std::printf("a reply read, against one scan and libxml2's parse of it:\n");
        benchratio::printRatio(times, "BM_Read", "BM_ScanAndParse", 1.5);
        std::printf("what a second scan would add to the read:\n");
        benchratio::printRatio(times, "BM_Scan", "BM_Read", 0);
        std::printf("masking the whole of a failed reply, against the excerpt its log line shows:\n");
        benchratio::printRatio(times, "BM_MaskWhole", "BM_LogExcerpt", 0);
        for (const char* name : {"BM_ScanAndParse", "BM_Read", "BM_LogExcerpt", "BM_MaskWhole"}) {
            printPeak(name);
        }
        const auto excerpt = g_peaks.find("BM_LogExcerpt");
        if (excerpt != g_peaks.end()) {
            std::printf("excerpt's memory under 64 KiB: %s\n", excerpt->second < (64 << 10) ? "ok" : "MISSED");
        }
    });
}
