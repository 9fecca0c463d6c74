// Response header blocks as the HTTP library hands them over: every question
// the transport and the gateway exchange ask of a response, and the
// invariants of what was stored (folded names, no empty values, a status
// line that was accepted has a protocol word and a code).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Common/IP/CHttpHeaderResponse.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("http_header_fuzz");
    // An exact-size copy, so a read past the end is caught.
    std::unique_ptr<char[]> copy(new char[size]);
    if (size != 0) {
        memcpy(copy.get(), data, size);
    }
    const std::string block(copy.get(), size);

    CHttpHeaderResponse response;
    const bool ok = response.set(block);
    if (ok) {
        check(!response.getVersion().empty() && response.getVersion().find('/') == std::string::npos);
        check(!response.getResponseCode().empty() && response.getResponseCode().find(' ') == std::string::npos);
        check(response.isResponseCode(response.getResponseCode()) ||
              response.getResponseCode().find('x') != std::string::npos);
    } else {
        check(response.empty() && response.getVersion().empty());
    }
    for (const std::string& cookie : response.getCookies()) {
        check(!cookie.empty() && cookie.front() != ' ' && cookie.back() != ' ' && cookie.back() != '\r');
    }
    check(response.getCookieCount() == static_cast<int>(response.getCookies().size()));
    const std::string location = response.getLocation();
    check(location.empty() || response.getGenericFieldCount("location") == 1);
    response.hasTavikHeader();
    response.isContentTypeText();
    response.isContentTypeXML();
    for (const std::string& scheme : response.getProxyAuthSchemes()) {
        check(!scheme.empty() && scheme.find(' ') == std::string::npos);
        const std::string realm = response.getProxyAuthRealm(scheme);
        check(realm.empty() || response.getProxyAuthParams(scheme).find(realm) != std::string::npos);
    }

    // The plain reader over the same bytes, and one line as a single field.
    CHttpHeader header;
    check(header.set(block) == (size != 0 && size <= CHttpHeader::MAX_HEADER_BLOCK_LENGTH));
    CHttpHeader single;
    if (single.addField(block.substr(0, block.find('\n')))) {
        check(!single.empty());
    }
    return 0;
}
