// Text that may be a credential leaves no readable copy in memory it hands
// back. This program replaces the global allocation functions so that every
// block released while a text is watched can be searched for it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Common/Base/CStringUtils.h"

namespace {

thread_local const std::string* t_pWatched = nullptr;
thread_local int t_releasedCopies = 0;

void inspect(void* p)
{
    if (p == nullptr || t_pWatched == nullptr) {
        return;
    }
    const size_t size = malloc_usable_size(p);
    if (memmem(p, size, t_pWatched->data(), t_pWatched->size()) != nullptr) {
        ++t_releasedCopies;
    }
}

// Counts the released blocks holding the text while it lives.
class Watch {
public:
    explicit Watch(const std::string& text)
    {
        t_pWatched = &text;
        t_releasedCopies = 0;
    }
    ~Watch() { t_pWatched = nullptr; }
    int releasedCopies() const { return t_releasedCopies; }
};

}  // namespace

void* operator new(size_t size)
{
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void operator delete(void* p) noexcept
{
    inspect(p);
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    inspect(p);
    std::free(p);
}

namespace {

TEST(CStringUtilsWipe, EscapeXmlReleasesNoCopyOfTheValue)
{
    // Longer than a string holds without its own block, with characters to
    // escape early so that a growing result would be moved while it grows.
    const std::string secret = "<p&ss>'\"word-that-is-long-enough-to-need-the-heap";
    const std::string marker = "word-that-is-long";
    std::string value = secret;
    {
        Watch watch(marker);
        CStringUtils::EscapeXML(value);
        EXPECT_EQ(0, watch.releasedCopies());
    }
    EXPECT_EQ("&lt;p&amp;ss&gt;&apos;&quot;word-that-is-long-enough-to-need-the-heap", value);
}

}  // namespace
