// Cost of the attribute codec, read as a ratio to a plain copy of the same
// bytes: a state message (small integers, two tunnels, two strings; 23
// attributes, 239 bytes) and a message of about 4 KB of attributes, each built,
// encoded and decoded (EncodeDecode), and for reference encoded into an IPC
// frame (Encode) and decoded from one (Decode). Then the cost of reading every attribute of lists of
// 10 to 10,000 attributes (decoded from their bytes, then read by position,
// with GetNextAttribute and by type) per attribute, against walking the
// encoded bytes, with the growth exponent of each way of reading.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Common/IPC/CIpcMessage.h"
#include "Common/TLV/CTLV.h"

namespace {

void addInt(CTLV& tlv, unsigned short type, uint32_t value)
{
    tlv.AddAttribute(type, sizeof value, reinterpret_cast<const unsigned char*>(&value));
}

void addString(CTLV& tlv, unsigned short type, const char* text)
{
    tlv.AddAttribute(type, static_cast<unsigned short>(strlen(text) + 1), reinterpret_cast<const unsigned char*>(text));
}

void fillStateMessage(CTLV& tlv)
{
    addInt(tlv, 1, 1);  // session state: connected
    addInt(tlv, 2, 2);  // two tunnels
    addInt(tlv, 3, 0);
    for (uint32_t tunnel = 0; tunnel < 2; ++tunnel) {
        addInt(tlv, 4, 1);
        addInt(tlv, 5, tunnel == 0 ? 7 : 8);
        addInt(tlv, 6, 44);
        addInt(tlv, 7, 0);
    }
    for (unsigned short type = 8; type <= 12; ++type) {
        addInt(tlv, type, type);
    }
    addString(tlv, 13, "192.0.2.10");
    addInt(tlv, 14, 0);
    addInt(tlv, 15, 4);
    addInt(tlv, 16, 0);
    const unsigned char flag = 1;
    tlv.AddAttribute(17, 1, &flag);
    addString(tlv, 18, "gateway.example.com");
    tlv.AddAttribute(19, 1, &flag);
}

void fillAttributes4K(CTLV& tlv)
{
    // 64 attributes of 60 bytes: 4096 bytes encoded.
    std::vector<unsigned char> value(60);
    for (unsigned short i = 0; i < 64; ++i) {
        value[0] = static_cast<unsigned char>(i);
        tlv.AddAttribute(static_cast<unsigned short>(1 + i % 8), static_cast<unsigned short>(value.size()),
                         value.data());
    }
}

CIpcMessage* encodeFrame(const CTLV& tlv)
{
    unsigned int size = 0;
    tlv.GetTLV(nullptr, size);
    CIpcResponseInfo routing;
    CIpcMessage* frame = nullptr;
    if (CIpcMessage::buildIpcMessage(frame, size, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, routing, false) != 0) {
        return nullptr;
    }
    tlv.GetTLV(frame->GetData(), size);
    return frame;
}

template <void (*Fill)(CTLV&)>
void Encode(benchmark::State& state)
{
    int64_t bytes = 0;
    for (auto _ : state) {
        CTLV tlv;
        Fill(tlv);
        CIpcMessage* frame = encodeFrame(tlv);
        bytes += frame->GetTotalLength();
        benchmark::DoNotOptimize(frame);
        frame->destroyIpcMessage();
    }
    state.SetBytesProcessed(bytes);
}

template <void (*Fill)(CTLV&)>
void Decode(benchmark::State& state)
{
    CTLV source;
    Fill(source);
    CIpcMessage* frame = encodeFrame(source);
    for (auto _ : state) {
        CTLV tlv;
        if (tlv.SetTLV(frame->GetData(), frame->m_uiDataLength) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(tlv.GetAttributeCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame->GetTotalLength());
    frame->destroyIpcMessage();
}

// The codec's whole work on a message: build the list, encode its bytes,
// decode them into a new list.
template <void (*Fill)(CTLV&)>
void EncodeDecode(benchmark::State& state)
{
    unsigned char wire[8192];
    int64_t bytes = 0;
    for (auto _ : state) {
        CTLV tlv;
        Fill(tlv);
        unsigned int size = sizeof wire;
        CTLV decoded;
        if (tlv.GetTLV(wire, size) != 0 || decoded.SetTLV(wire, size) != 0) {
            state.SkipWithError("round trip failed");
            break;
        }
        bytes += size;
        benchmark::DoNotOptimize(decoded.GetAttributeCount());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(bytes);
}

// The floor: a copy of the message's encoded attributes.
template <void (*Fill)(CTLV&)>
void Memcpy(benchmark::State& state)
{
    CTLV source;
    Fill(source);
    unsigned int size = 0;
    source.GetTLV(nullptr, size);
    std::vector<unsigned char> from(size);
    source.GetTLV(from.data(), size);
    std::vector<unsigned char> target(size);
    for (auto _ : state) {
        memcpy(target.data(), from.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// ------------------------------------------------------------ reading lists

const unsigned short kListTypes = 16;

// count attributes of 16 types in turn: every third a basic value, the others
// four-byte values.
std::vector<unsigned char> listBytes(unsigned int count)
{
    CTLV tlv;
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned short type = static_cast<unsigned short>(1 + i % kListTypes);
        if (i % 3 == 0) {
            tlv.AddAttribute(type, static_cast<unsigned short>(i));
        } else {
            addInt(tlv, type, i);
        }
    }
    unsigned int size = 0;
    tlv.GetTLV(nullptr, size);
    std::vector<unsigned char> bytes(size);
    tlv.GetTLV(bytes.data(), size);
    return bytes;
}

// Folds one value into the sum, so that nothing read can be optimised away.
inline uint64_t fold(uint64_t sum, unsigned short type, unsigned short length, const unsigned char* value)
{
    sum += type + length;
    if (length != 0) {
        sum += value[0];
    }
    return sum;
}

uint64_t readByPosition(const CTLV& tlv)
{
    uint64_t sum = 0;
    const unsigned int count = tlv.GetAttributeCount();
    for (unsigned int handle = 0; handle < count; ++handle) {
        unsigned short type = 0, value = 0, length = 0;
        const unsigned char* bytes = nullptr;
        if (tlv.IsBasicValue(handle)) {
            tlv.GetAttribute(handle, type, value);
            sum += type + value;
        } else {
            tlv.GetAttribute(handle, type, length, &bytes);
            sum = fold(sum, type, length, bytes);
        }
    }
    return sum;
}

uint64_t readByNext(const CTLV& tlv)
{
    uint64_t sum = 0;
    unsigned int handle = 0;
    long rc = 0;
    while (rc == 0) {
        bool basic = false;
        unsigned short type = 0, value = 0, length = 4;
        unsigned char buffer[4];
        rc = tlv.GetNextAttribute(handle, basic, type, value, length, buffer);
        if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
            break;
        }
        sum += basic ? static_cast<uint64_t>(type) + value : fold(0, type, length, buffer);
    }
    return sum;
}

uint64_t readByType(const CTLV& tlv)
{
    uint64_t sum = 0;
    for (unsigned short type = 1; type <= kListTypes; ++type) {
        for (unsigned int index = 0;; ++index) {
            unsigned short value = 0;
            long rc = tlv.GetInfoByType(type, value, index);
            if (rc == 0) {
                sum += type + value;
                continue;
            }
            const unsigned char* bytes = nullptr;
            unsigned int length = 0;
            rc = tlv.GetInfoByType(type, bytes, length, index);
            if (rc != 0) {
                break;
            }
            sum = fold(sum, type, static_cast<unsigned short>(length), bytes);
        }
    }
    return sum;
}

// Each turn decodes the list again and reads all of it. One list object
// serves every turn, as for a reader that takes message after message, so
// that the allocator's first touch of fresh memory stays out of the figures.
template <uint64_t (*Read)(const CTLV&)>
void ReadAll(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = listBytes(static_cast<unsigned int>(state.range(0)));
    CTLV tlv;
    for (auto _ : state) {
        if (tlv.SetTLV(bytes.data(), static_cast<unsigned int>(bytes.size())) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(Read(tlv));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: one walk over the encoded bytes, reading every header and the
// first byte of every value.
void WalkBytes(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = listBytes(static_cast<unsigned int>(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        size_t offset = 0;
        while (offset + 4 <= bytes.size()) {
            const unsigned char* p = bytes.data() + offset;
            const unsigned short type = static_cast<unsigned short>((p[0] & 0x7F) << 8 | p[1]);
            const unsigned short second = static_cast<unsigned short>(p[2] << 8 | p[3]);
            if ((p[0] & 0x80) != 0) {
                sum += type + second;
                offset += 4;
            } else {
                sum = fold(sum, type, second, p + 4);
                offset += 4 + second;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

const long kListSizes[] = {10, 100, 1000, 10000};

void listSizes(benchmark::internal::Benchmark* b)
{
    for (long n : kListSizes) {
        b->Arg(n);
    }
}

void report(const benchratio::Times& times)
{
    for (const char* message : {"StateMessage", "Attributes4K"}) {
        const std::string name = message;
        benchratio::printRatio(times, name + "/EncodeDecode", name + "/Memcpy", name == "StateMessage" ? 40 : 0);
    }
    std::printf("\nReading every attribute (decode + read), ns per attribute:\n");
    std::printf("%-16s", "list size");
    for (long n : kListSizes) {
        std::printf("%10ld", n);
    }
    std::printf("   growth exponent 10 -> 10000 (target <= 1.1)\n");
    for (const char* way : {"ReadAll/ByPosition", "ReadAll/ByNext", "ReadAll/ByType", "ReadAll/WalkBytes"}) {
        std::printf("%-16s", way + 8);
        for (long n : kListSizes) {
            std::printf("%10.2f", benchratio::timeOf(times, std::string(way) + "/" + std::to_string(n)) / n);
        }
        const double first = benchratio::timeOf(times, std::string(way) + "/10");
        const double last = benchratio::timeOf(times, std::string(way) + "/10000");
        const double exponent = std::log(last / first) / std::log(1000.0);
        const bool floor = std::string(way) == "ReadAll/WalkBytes";
        if (std::isnan(exponent)) {
            std::printf("   not measured\n");
        } else {
            std::printf("   %.3f %s\n", exponent, floor ? "(floor)" : exponent <= 1.1 ? "ok" : "MISSED");
        }
    }
    std::printf("Against the floor at 10000 attributes:\n");
    for (const char* way : {"ReadAll/ByPosition", "ReadAll/ByNext", "ReadAll/ByType"}) {
        benchratio::printRatio(times, std::string(way) + "/10000", "ReadAll/WalkBytes/10000", 0);
    }
}

}  // namespace

BENCHMARK_TEMPLATE(Encode, fillStateMessage)->Name("StateMessage/Encode");
BENCHMARK_TEMPLATE(Decode, fillStateMessage)->Name("StateMessage/Decode");
BENCHMARK_TEMPLATE(EncodeDecode, fillStateMessage)->Name("StateMessage/EncodeDecode");
BENCHMARK_TEMPLATE(Memcpy, fillStateMessage)->Name("StateMessage/Memcpy");
BENCHMARK_TEMPLATE(Encode, fillAttributes4K)->Name("Attributes4K/Encode");
BENCHMARK_TEMPLATE(Decode, fillAttributes4K)->Name("Attributes4K/Decode");
BENCHMARK_TEMPLATE(EncodeDecode, fillAttributes4K)->Name("Attributes4K/EncodeDecode");
BENCHMARK_TEMPLATE(Memcpy, fillAttributes4K)->Name("Attributes4K/Memcpy");
BENCHMARK_TEMPLATE(ReadAll, readByPosition)->Name("ReadAll/ByPosition")->Apply(listSizes);
BENCHMARK_TEMPLATE(ReadAll, readByNext)->Name("ReadAll/ByNext")->Apply(listSizes);
BENCHMARK_TEMPLATE(ReadAll, readByType)->Name("ReadAll/ByType")->Apply(listSizes);
BENCHMARK(WalkBytes)->Name("ReadAll/WalkBytes")->Apply(listSizes);

int main(int argc, char** argv) { return benchratio::run(argc, argv, report); }
