#pragma once
// Watches every heap block released on this thread, through whatever path
// (free, delete, a library's own release), for a text that must have been
// wiped first. Works through the sanitizer's free hook, which runs before the
// block is released; without a sanitizer the watch is unavailable and tests
// skip.
#include <string>

namespace testsupport {

class ReleaseWatch {
public:
    static bool available();

    explicit ReleaseWatch(std::string text);
    ~ReleaseWatch();
    ReleaseWatch(const ReleaseWatch&) = delete;
    ReleaseWatch& operator=(const ReleaseWatch&) = delete;

    // Released blocks that still held the text since the watch began.
    int copies() const;

private:
    std::string m_text;
};

}  // namespace testsupport
