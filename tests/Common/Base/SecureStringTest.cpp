#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/Base/SecureString.h"

namespace {

// An allocator that inspects every block when it is given back: a wiping
// string must hand back storage that holds only zeros.
struct Inspection {
    size_t released = 0;
    size_t releasedDirty = 0;
};
Inspection g_inspection;

template <class T>
struct InspectingAllocator {
    typedef T value_type;
    InspectingAllocator() = default;
    template <class U>
    InspectingAllocator(const InspectingAllocator<U>&)
    {
    }
    T* allocate(size_t n)
    {
        T* p = static_cast<T*>(::operator new(n * sizeof(T)));
        std::memset(static_cast<void*>(p), 0x5A, n * sizeof(T));  // not zero, so zeros come from the wipe
        return p;
    }
    void deallocate(T* p, size_t n)
    {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
        bool clean = true;
        for (size_t i = 0; i < n * sizeof(T); ++i) {
            clean = clean && bytes[i] == 0;
        }
        ++g_inspection.released;
        g_inspection.releasedDirty += clean ? 0 : 1;
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const InspectingAllocator<U>&) const
    {
        return true;
    }
    template <class U>
    bool operator!=(const InspectingAllocator<U>&) const
    {
        return false;
    }
};

typedef std::basic_string<char, std::char_traits<char>, InspectingAllocator<char>> InspectedString;
typedef std::basic_string<wchar_t, std::char_traits<wchar_t>, InspectingAllocator<wchar_t>> InspectedWString;
typedef SecureString<InspectedString> Secure;

const char kSecret[] = "correct horse battery staple, long enough for the heap";

class SecureStringTest : public ::testing::Test {
protected:
    void SetUp() override { g_inspection = Inspection(); }
};

TEST_F(SecureStringTest, StorageGivenUpHoldsOnlyZeros)
{
    {
        Secure s(kSecret);
        Secure other("x");
        other = s;        // reassignment wipes the old value of `other`
        s = Secure("y");  // and of `s`
        Secure grown(kSecret);
        InspectedString piece(kSecret);
        for (int i = 0; i < 40; ++i) {
            grown += piece;  // growth moves the text and wipes the old storage
        }
        Secure::Reset(piece);
        EXPECT_EQ(grown.length(), sizeof kSecret - 1 + 40 * (sizeof kSecret - 1));
    }
    EXPECT_GT(g_inspection.released, 3u);
    EXPECT_EQ(g_inspection.releasedDirty, 0u);
}

TEST_F(SecureStringTest, WipeCoversTheWholeCapacity)
{
    {
        Secure s(kSecret);
        // Shrinking in place leaves the secret's tail in the spare capacity.
        static_cast<InspectedString&>(s).resize(3);
        EXPECT_STREQ(s.c_str(), "cor");
    }
    EXPECT_EQ(g_inspection.released, 1u);
    EXPECT_EQ(g_inspection.releasedDirty, 0u);

    {
        // A plain string wiped through Reset keeps its storage, all zeros;
        // its own destructor does not wipe, so the allocator sees Reset's work.
        InspectedString plain(kSecret);
        plain.resize(4);
        Secure::Reset(plain);
        EXPECT_TRUE(plain.empty());
        EXPECT_GE(plain.capacity(), sizeof kSecret - 1);
    }
    EXPECT_EQ(g_inspection.released, 2u);
    EXPECT_EQ(g_inspection.releasedDirty, 0u);
}

TEST_F(SecureStringTest, SelfAssignmentAndSelfAppendKeepTheText)
{
    Secure s(kSecret);
    Secure& alias = s;
    s = alias;
    EXPECT_STREQ(s.c_str(), kSecret);
    s += static_cast<InspectedString&>(s);
    EXPECT_EQ(std::string(s.c_str()), std::string(kSecret) + kSecret);
}

TEST_F(SecureStringTest, ConstructionTakesTextUpToTheFirstNul)
{
    const char withNul[] = {'a', 'b', '\0', 'c'};
    EXPECT_EQ(Secure(withNul, 4).length(), 4u);                 // pointer and length: exactly those
    EXPECT_EQ(Secure(InspectedString(withNul, 4)).length(), 2u);  // from a string: up to the NUL
    Secure four(withNul, 4);
    EXPECT_EQ(Secure(four).length(), 2u);  // a copy too
    Secure assigned;
    assigned = four;
    EXPECT_EQ(assigned.length(), 2u);
    Secure appended("x");
    appended += InspectedString(withNul, 4);
    EXPECT_STREQ(appended.c_str(), "xab");
    EXPECT_EQ(Secure(static_cast<const char*>(nullptr)).length(), 0u);
}

TEST_F(SecureStringTest, GetAndClearEmptiesTheSource)
{
    char buffer[] = "s3cret\0tail";
    Secure copy = Secure::GetAndClear(buffer);
    EXPECT_STREQ(copy.c_str(), "s3cret");
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(buffer[i], '\0') << i;
    }
    EXPECT_STREQ(buffer + 7, "tail");  // only as many characters as the copy holds
    EXPECT_EQ(Secure::GetAndClear(nullptr).length(), 0u);
}

TEST_F(SecureStringTest, WideStringsAreWipedToo)
{
    {
        SecureString<InspectedWString> w(L"a wide secret that does not fit in place");
        InspectedWString more(L" and more of it, enough to make the storage grow again and again");
        w += more;
        SecureString<InspectedWString>::Reset(more);
        EXPECT_EQ(std::wstring(w.c_str()).substr(0, 6), L"a wide");
    }
    EXPECT_GT(g_inspection.released, 0u);
    EXPECT_EQ(g_inspection.releasedDirty, 0u);
}

}  // namespace
