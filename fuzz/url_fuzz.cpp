// URL text from outside (profiles, redirects, the gateway's documents): a URL
// that parses has a valid port and a host that cannot smuggle another server
// in, and its rebuilt text parses back to the same URL. Percent coding round
// trips, and log forms never keep the query.
#include <cstdint>
#include <string>

#include "Common/Utility/CURIUtility.h"
#include "Common/Utility/URL.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    URL url;
    if (url.setURL(text) == 0 && url.getProtocol() <= URL::URLPROTOCOL_LDAP) {
        check(!url.getHost().empty());
        check(url.getPort().empty() || url.isValidPort(url.getPort()));
        check(url.getHost().find_first_of(std::string("@/?#\\ \t\r\n%\0", 12)) == std::string::npos);
        URL again;
        check(again.setURL(url.getStoredURL()) == 0);
        check(again == url);
    }
    check(URL::LoggableURL(text).find('?') == std::string::npos);

    std::string encoded, decoded;
    CURIUtility::URIEncode(text, encoded);
    check(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") ==
          std::string::npos);
    if (text.find('\0') == std::string::npos) {
        check(CURIUtility::URIDecode(encoded, decoded) == 0 && decoded == text);
    }
    CURIUtility::URIDecode(text, decoded);

    if (CURIUtility::ValidateFQDN(text)) {
        URL named;
        check(named.setURL("https://" + text + ":443/") == 0 && named.getHost() == text);
    }
    return 0;
}
