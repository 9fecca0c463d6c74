// Version texts from the gateway's update file against the installed one:
// the comparison never reads past either text, a text against itself is
// newer only when it has an empty component, and two texts are never each
// newer than the other unless one of them is malformed or their component
// counts differ.
#include <cstdint>
#include <string>

#include "Api/ConnectMgr.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"

namespace {

bool wellFormed(const std::string& text)
{
    return !text.empty() && text.front() != ',' && text.back() != ',' && text.find(",,") == std::string::npos;
}

size_t components(const std::string& text)
{
    size_t n = 1;
    for (char c : text) {
        n += c == ',' ? 1 : 0;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("downloader_version_fuzz");
    const FuzzInput input(data, size);
    const std::string whole(input.chars(), input.size());
    const size_t newline = whole.find('\n');
    const std::string available = whole.substr(0, newline);
    const std::string installed = newline == std::string::npos ? std::string() : whole.substr(newline + 1);

    const bool forward = ConnectMgr::NewVersionAvailable(available, installed);
    const bool backward = ConnectMgr::NewVersionAvailable(installed, available);
    check(ConnectMgr::NewVersionAvailable(available, available) == !wellFormed(available));
    if (wellFormed(available) && wellFormed(installed) && components(available) == components(installed)) {
        check(!(forward && backward));
    }
    return 0;
}
