/*
 * Counts released heap blocks that still contain a given text, by way of a process-wide free hook
 * and per-thread state. The constructor points the thread's state at its own text, onFree searches
 * each block against it, and the destructor detaches it. That state is single, so only one watch
 * can be active per thread at a time.
 */
#include "support/ReleaseWatch.h"

#include <cstddef>
#include <cstring>
#include <mutex>

// The sanitizer runtime's allocator interface (weak: absent without it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace testsupport {
namespace {

thread_local const std::string* t_pText = nullptr;
thread_local int t_copies = 0;

void onMalloc(const volatile void*, size_t) {}

void onFree(const volatile void* p)
{
    const std::string* text = t_pText;
    if (p == nullptr || text == nullptr || text->empty()) {
        return;
    }
    const size_t size = __sanitizer_get_allocated_size(p);
    const unsigned char* block = const_cast<const unsigned char*>(static_cast<const volatile unsigned char*>(p));
    // Adding on the left keeps the unsigned arithmetic from wrapping when the block is shorter
    // than the text. A 16-byte block and a 5-byte text give 11 as the last start. A block counts
    // once, however many matches it holds.
    for (size_t i = 0; i + text->size() <= size; ++i) {
        if (block[i] == static_cast<unsigned char>((*text)[0]) && memcmp(block + i, text->data(), text->size()) == 0) {
            ++t_copies;
            return;
        }
    }
}

}  // namespace

bool ReleaseWatch::available()
{
    static std::once_flag once;
    static bool installed = false;
    // A second installation would run onFree twice for a release and double the count.
    std::call_once(once, [] {
        installed = __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_allocated_size != nullptr &&
                    __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    });
    return installed;
}

ReleaseWatch::ReleaseWatch(std::string text) : m_text(std::move(text))
{
    available();
    t_copies = 0;
    t_pText = &m_text;
}

// Detaching comes before m_text is destroyed, so the watch never counts the release of its own
// buffer.
ReleaseWatch::~ReleaseWatch() { t_pText = nullptr; }

int ReleaseWatch::copies() const { return t_copies; }

}  // namespace testsupport
