/*
 * Checks whether a request carries the scenario's posture token, by comparing each piece of its
 * Cookie headers with the expected name and value pair.
 */
#include "PostureWait.h"

#include <strings.h>

namespace gatewaysim {

namespace {

// The cookie pieces of one Cookie header value, "a=b; c=d".
bool hasCookie(const std::string& header, const std::string& wanted)
{
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string piece = header.substr(start, end - start);
        const size_t first = piece.find_first_not_of(' ');
        piece = first == std::string::npos ? std::string() : piece.substr(first);
        // The whole pair must match, case included, so a longer value that merely starts with the
        // token fails.
        if (piece == wanted) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool postureTokenValid(const AuthSettings& auth, const RequestRecord& request)
{
    // An empty token is refused here, or a bare "rlmhome=" would match it.
    if (!auth.postureValid || auth.postureToken.empty()) {
        return false;
    }
    for (const auto& header : request.headers) {
        if (strcasecmp(header.first.c_str(), "Cookie") == 0 && hasCookie(header.second, "rlmhome=" + auth.postureToken)) {
            return true;
        }
    }
    return false;
}

}  // namespace gatewaysim
