// The cost of reading a gateway reply against its size, when its elements
// carry many attributes. libxml2 compares each attribute of a start tag with
// every earlier one, so one element of n attributes costs n*n/2 comparisons;
// the reader refuses a tag past its bound from one pass over the bytes before
// libxml2 sees them. Each size is measured three ways, and the ratios are
// printed against the floor, libxml2's own SAX parse of a reply of the same
// size whose elements each carry the most attributes a reply may (32):
//
//   BM_Libxml2Parse/N   the floor: libxml2 alone, no receiver
//   BM_ReadForm/N       the same bytes through XmlParser into a receiver
//   BM_ReadOneElement/N one element with as many attributes as N bytes hold:
//                       refused by the scan (libxml2 alone would take about
//                       47 s of processor time for 1.2 MB)
//   BM_ReadAtBound/N    elements of 256 attributes each, the most any
//                       document may hold: read whole, the worst a reader
//                       of local files pays per byte
//
// The ratios stay flat as N grows: the whole read is linear in the reply.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstring>
#include <string>

#include "BenchRatio.h"
#include "Common/Xml/PXNSaxParser.h"
#include "Common/Xml/XmlMgr.h"
#include "Common/Xml/XmlParser.h"

namespace {

const int kSizes[] = {16 << 10, 128 << 10, 1 << 20};

// Elements of 32 attributes each, up to about `bytes`.
std::string formReply(size_t bytes)
{
    std::string xml = "<config-auth client=\"vpn\" type=\"auth-request\"><auth id=\"main\"><form>";
    for (unsigned e = 0; xml.size() < bytes; ++e) {
        xml += "<input";
        for (unsigned a = 0; a < 32; ++a) {
            xml += " a" + std::to_string(a) + "=\"v" + std::to_string(e) + "\"";
        }
        xml += "/>";
    }
    return xml + "</form></auth></config-auth>";
}

// Elements of `perElement` attributes each, up to about `bytes`.
std::string elementsOf(size_t perElement, size_t bytes)
{
    std::string xml = "<r>";
    while (xml.size() < bytes) {
        xml += "<e";
        for (size_t a = 0; a < perElement; ++a) {
            xml += " a" + std::to_string(a) + "=\"\"";
        }
        xml += "/>";
    }
    return xml + "</r>";
}

// One element with as many distinct attributes as fit in `bytes`.
std::string oneElementReply(size_t bytes)
{
    std::string xml = "<config-auth client=\"vpn\" type=\"auth-request\"><auth id=\"main\"><form><input";
    for (unsigned a = 0; xml.size() < bytes; ++a) {
        xml += " a" + std::to_string(a) + "=\"\"";
    }
    return xml + "/></form></auth></config-auth>";
}

// A receiver that only counts, so that the reader's own work is measured.
class CountingMgr : public XmlMgr {
public:
    void addElement(const std::string&) override { ++events; }
    void endElement(const std::string&) override { ++events; }
    void setElementValue(const std::string&) override { ++events; }
    void addAttribute(const std::string&, const std::string&) override { ++events; }
    size_t events = 0;
};

void noStart(void*, const xmlChar*, const xmlChar**) {}
void noEnd(void*, const xmlChar*) {}

void BM_Libxml2Parse(benchmark::State& state)
{
    const std::string xml = formReply(static_cast<size_t>(state.range(0)));
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = noStart;
    handler.endElement = noEnd;
    for (auto _ : state) {
        if (xmlSAXUserParseMemory(&handler, nullptr, xml.data(), static_cast<int>(xml.size())) != 0) {
            state.SkipWithError("libxml2 refused the form");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_ReadForm(benchmark::State& state)
{
    const std::string xml = formReply(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        CountingMgr mgr;
        XmlParser parser(&mgr);
        if (parser.parseXml(xml, false) != 0) {
            state.SkipWithError("the form was refused");
            return;
        }
        benchmark::DoNotOptimize(mgr.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_ReadOneElement(benchmark::State& state)
{
    const std::string xml = oneElementReply(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        CountingMgr mgr;
        XmlParser parser(&mgr);
        if (parser.parseXml(xml, false) == 0) {
            state.SkipWithError("an element past the bound was read");
            return;
        }
        benchmark::DoNotOptimize(mgr.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_ReadAtBound(benchmark::State& state)
{
    const std::string xml = elementsOf(PXNSaxParser::sm_uiMaxAttributesPerElement, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        CountingMgr mgr;
        XmlParser parser(&mgr);
        if (parser.parseXml(xml, false) != 0) {
            state.SkipWithError("elements at the bound were refused");
            return;
        }
        benchmark::DoNotOptimize(mgr.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int size : kSizes) {
        b->Arg(size);
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Libxml2Parse)->Apply(sizes);
BENCHMARK(BM_ReadForm)->Apply(sizes);
BENCHMARK(BM_ReadOneElement)->Apply(sizes);
BENCHMARK(BM_ReadAtBound)->Apply(sizes);

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::run(argc, argv, [](const benchratio::Times& times) {
        std::printf("reading replies against libxml2's own parse of a reply of the same size:\n");
        for (int size : kSizes) {
            const std::string n = "/" + std::to_string(size);
            benchratio::printRatio(times, "BM_ReadForm" + n, "BM_Libxml2Parse" + n, 3.0);
            benchratio::printRatio(times, "BM_ReadOneElement" + n, "BM_Libxml2Parse" + n, 1.0);
            benchratio::printRatio(times, "BM_ReadAtBound" + n, "BM_Libxml2Parse" + n, 0);
        }
    });
}
