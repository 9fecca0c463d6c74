/*
 * Swaps libcrypto's memory functions for ones that keep every freed block, so that writes after a
 * free and second frees can be counted. Freed blocks are filled with one byte value and linked
 * into a list, which is later scanned for changed bytes. The swap is made only when
 * VPN_TEST_OWN_PROCESS starts with the suite's name.
 */
#include "support/CryptoQuarantine.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace testsupport {
namespace CryptoQuarantine {
namespace {

const uint64_t kLive = 0x4c6976654c697665ull;
const uint64_t kFreed = 0x467265644672656dull;
const unsigned char kPattern = 0xA5;

struct alignas(alignof(std::max_align_t)) Header {
    uint64_t magic;
    size_t size;
    Header* next;  // the quarantine list, once freed
};

std::mutex lock;
Header* quarantine = nullptr;
std::atomic<size_t> freedAgain{0};
bool installed = false;

unsigned char* payload(Header* h)
{
    return reinterpret_cast<unsigned char*>(h + 1);
}

void* allocate(size_t n, const char*, int)
{
    Header* h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
    if (h == nullptr) {
        return nullptr;
    }
    h->magic = kLive;
    h->size = n;
    h->next = nullptr;
    return payload(h);
}

void release(void* p, const char*, int)
{
    if (p == nullptr) {
        return;
    }
    Header* h = static_cast<Header*>(p) - 1;
    // A freed header stays readable because its memory is never returned, so a second free is
    // counted here and the block is not linked twice.
    if (h->magic != kLive) {
        ++freedAgain;
        return;
    }
    h->magic = kFreed;
    // Filled before it is linked, so a scan never meets a half-filled block.
    std::memset(payload(h), kPattern, h->size);
    std::lock_guard<std::mutex> guard(lock);
    h->next = quarantine;
    quarantine = h;
}

// A resize to a nonzero size always moves the data, even when shrinking: 40 bytes cut to 8 copies
// 8 and quarantines the old block. If allocation fails, the old block stays live.
void* reallocate(void* p, size_t n, const char* file, int line)
{
    if (p == nullptr) {
        return allocate(n, file, line);
    }
    if (n == 0) {
        release(p, file, line);
        return nullptr;
    }
    void* fresh = allocate(n, file, line);
    if (fresh != nullptr) {
        const Header* h = static_cast<Header*>(p) - 1;
        std::memcpy(fresh, p, h->size < n ? h->size : n);
        release(p, file, line);
    }
    return fresh;
}

// Before any constructor of the program can reach libcrypto.
__attribute__((constructor(101))) void install()
{
    const char* test = std::getenv("VPN_TEST_OWN_PROCESS");
    const char kSuite[] = "CryptoQuarantine.";
    if (test != nullptr && std::strncmp(test, kSuite, sizeof kSuite - 1) == 0) {
        installed = CRYPTO_set_mem_functions(allocate, reallocate, release) == 1;
    }
}

}  // namespace

bool Installed()
{
    return installed;
}

size_t Faults()
{
    size_t faults = freedAgain;
    std::lock_guard<std::mutex> guard(lock);
    for (Header* h = quarantine; h != nullptr; h = h->next) {
        const unsigned char* bytes = payload(h);
        for (size_t i = 0; i < h->size; ++i) {
            // A block counts once however many of its bytes changed, and counts again at the next
            // call.
            if (bytes[i] != kPattern) {
                ++faults;
                break;
            }
        }
    }
    return faults;
}

}  // namespace CryptoQuarantine
}  // namespace testsupport
