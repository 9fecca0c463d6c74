// Credentials that travel in clear inside a message (proxy user and password
// for the agent) leave no readable copy in memory that is handed back: not in
// the setters, the frame, the parsed message or the getters. This program
// replaces the global allocation functions so that every block released while
// a text is watched can be searched for it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CDnldrArgsTlv.h"
#include "Common/TLV/CStartParameters.h"
#include "support/ReleaseWatch.h"

namespace {

thread_local const std::string* t_pWatched = nullptr;
thread_local int t_releasedCopies = 0;

void inspect(void* p)
{
    if (p == nullptr || t_pWatched == nullptr) {
        return;
    }
    if (memmem(p, malloc_usable_size(p), t_pWatched->data(), t_pWatched->size()) != nullptr) {
        ++t_releasedCopies;
    }
}

}  // namespace

void* operator new(size_t size)
{
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* p) noexcept
{
    inspect(p);
    std::free(p);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

// Longer than a string holds without its own block.
const std::string SECRET = "proxy-secret-long-enough-to-need-the-heap";
const std::string MARKER = "secret-long-enough";

struct Carrier {
    const char* name;
    // Sets the secret as password and user on a new message, sends it as a
    // frame, parses the frame and reads the password back into `out`.
    std::function<long(const std::string& secret, std::string& out)> roundTrip;
};

template <class Message>
long roundTrip(Message& sent, long (Message::*setPassword)(const std::string&),
               long (Message::*setUser)(const std::string&), long (Message::*getPassword)(std::string&) const,
               const std::string& secret, std::string& out)
{
    long status = (sent.*setPassword)(secret);
    if (status == 0) {
        status = (sent.*setUser)(secret);
    }
    CIpcMessage* frame = nullptr;
    if (status == 0) {
        status = sent.getIpcMessage(frame);
    }
    if (status != 0) {
        return status;
    }
    {
        Message received(status, *frame);
        if (status == 0) {
            status = (received.*getPassword)(out);
        }
    }
    frame->destroyIpcMessage();
    return status;
}

const Carrier CARRIERS[] = {
    {"StartParametersProxyPswd",
     [](const std::string& secret, std::string& out) {
         long status = 0;
         CStartParameters message(status, IpcResponseToReceiveCB());
         return status != 0 ? status
                            : roundTrip(message, &CStartParameters::SetProxyPswd, &CStartParameters::SetProxyUser,
                                        &CStartParameters::GetProxyPswd, secret, out);
     }},
    {"DownloaderArgsProxyPassword",
     [](const std::string& secret, std::string& out) {
         long status = 0;
         CDnldrArgsTlv message(status);
         return status != 0 ? status
                            : roundTrip(message, &CDnldrArgsTlv::SetProxyPassword, &CDnldrArgsTlv::SetProxyUser,
                                        &CDnldrArgsTlv::GetProxyPassword, secret, out);
     }},
};

TEST(MessageWipe, ClearCredentialsLeaveNoReleasedCopy)
{
    for (const Carrier& carrier : CARRIERS) {
        SCOPED_TRACE(carrier.name);
        std::string out;
        out.reserve(SECRET.size() + 1);  // the reader's result is the caller's to wipe
        t_pWatched = &MARKER;
        t_releasedCopies = 0;
        const long status = carrier.roundTrip(SECRET, out);
        const int copies = t_releasedCopies;
        t_pWatched = nullptr;
        EXPECT_EQ(0, status);
        EXPECT_EQ(SECRET, out);
        EXPECT_EQ(0, copies);
    }
}

// A frame holds the clear credentials too; destroying it wipes the block
// before it goes back to the heap (watched on the release itself, whichever
// way the block is freed).
TEST(MessageWipe, DestroyedFrameIsWipedBeforeRelease)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    {
        // The watch sees a plain free of an unwiped block.
        testsupport::ReleaseWatch watch(MARKER);
        char* block = static_cast<char*>(std::malloc(SECRET.size()));
        ASSERT_NE(nullptr, block);
        std::memcpy(block, SECRET.data(), SECRET.size());
        std::free(block);
        EXPECT_EQ(1, watch.copies());
    }
    long status = 0;
    CStartParameters message(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, message.SetProxyPswd(SECRET));
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, message.getIpcMessage(frame));
    const std::string bytes(reinterpret_cast<const char*>(frame), frame->GetTotalLength());
    ASSERT_NE(std::string::npos, bytes.find(MARKER)) << "the frame carries the password in clear";

    testsupport::ReleaseWatch watch(MARKER);
    frame->destroyIpcMessage();
    EXPECT_EQ(0, watch.copies());
}

}  // namespace
