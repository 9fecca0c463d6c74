#pragma once
// Counts the bytes a benchmark program holds, by the allocator's own sizes, so
// that a benchmark can report the peak memory of one piece of work. The
// program routes libxml2 (xmlMemSetup) and C++ (operator new and delete)
// through the counted calls; include this in one file of each program.
//
//   xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
//   const long long peak = peakOf([&] { parse(document); });
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes held now, and the most held since the last reset.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void noteAllocated(void* p)
{
    if (p != nullptr) {
        const long long now = g_live += static_cast<long long>(malloc_usable_size(p));
        long long peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
}

void noteFreed(void* p)
{
    if (p != nullptr) {
        g_live -= static_cast<long long>(malloc_usable_size(p));
    }
}

void* countedMalloc(size_t n)
{
    void* p = std::malloc(n);
    noteAllocated(p);
    return p;
}

void countedFree(void* p)
{
    noteFreed(p);
    std::free(p);
}

void* countedRealloc(void* p, size_t n)
{
    noteFreed(p);
    void* q = std::realloc(p, n);
    noteAllocated(q != nullptr ? q : (n == 0 ? nullptr : p));
    return q;
}

char* countedStrdup(const char* s)
{
    char* p = strdup(s);
    noteAllocated(p);
    return p;
}

// The most bytes held at once while `work` ran, above those held before.
template <class Work>
long long peakOf(Work work)
{
    const long long before = g_live.load();
    g_peak = before;
    work();
    return g_peak.load() - before;
}

}  // namespace
