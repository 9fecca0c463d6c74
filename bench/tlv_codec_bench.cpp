// Cost of the attribute codec, read as a ratio to a plain copy of the same
// bytes: a state message (small integers, two tunnels, two strings) and a
// message of about 4 KB of attributes, each encoded into an IPC frame and
// decoded back from it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CTLV.h"

namespace {

void addInt(CTLV& tlv, unsigned short type, uint32_t value)
{
    tlv.AddAttribute(type, sizeof value, reinterpret_cast<const unsigned char*>(&value));
}

void addString(CTLV& tlv, unsigned short type, const std::string& text)
{
    tlv.AddAttribute(type, static_cast<unsigned short>(text.size() + 1),
                     reinterpret_cast<const unsigned char*>(text.c_str()));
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

template <void (*Fill)(CTLV&)>
void Memcpy(benchmark::State& state)
{
    CTLV source;
    Fill(source);
    CIpcMessage* frame = encodeFrame(source);
    const unsigned int total = frame->GetTotalLength();
    std::vector<unsigned char> target(total);
    for (auto _ : state) {
        memcpy(target.data(), frame, total);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
    frame->destroyIpcMessage();
}

}  // namespace

BENCHMARK_TEMPLATE(Encode, fillStateMessage)->Name("StateMessage/Encode");
BENCHMARK_TEMPLATE(Decode, fillStateMessage)->Name("StateMessage/Decode");
BENCHMARK_TEMPLATE(Memcpy, fillStateMessage)->Name("StateMessage/Memcpy");
BENCHMARK_TEMPLATE(Encode, fillAttributes4K)->Name("Attributes4K/Encode");
BENCHMARK_TEMPLATE(Decode, fillAttributes4K)->Name("Attributes4K/Decode");
BENCHMARK_TEMPLATE(Memcpy, fillAttributes4K)->Name("Attributes4K/Memcpy");
