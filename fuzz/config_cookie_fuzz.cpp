// Configuration cookies from the gateway: parsing never fails on content
// (only on an empty cookie), every stored value is fully decoded, and the
// percent decoder either succeeds with no more bytes than it was given or
// leaves its text untouched.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Common/Utility/CConfigCookie.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("config_cookie_fuzz");
    std::unique_ptr<char[]> copy(new char[size]);
    if (size != 0) {
        memcpy(copy.get(), data, size);
    }
    const std::string text(copy.get(), size);

    CConfigCookie cookie;
    const STATUSCODE status = cookie.ParseConfigCookie(text);
    check((status == 0) == !text.empty());
    for (int name = E_CFG_COOKIE_FIRST; name <= E_CFG_COOKIE_UKNOWN; ++name) {
        const std::string value = cookie.GetCfgCookieValue(static_cast<PXN_CFG_COOKIE_NAME>(name));
        check(value.find('\0') == std::string::npos);
    }
    check(cookie.GetCfgCookieValue(E_CFG_COOKIE_ESSENTIALS_MODE).empty());
    cookie.HasModule("sbl");
    cookie.HasModule("vpn");

    std::string decoded = text;
    if (CConfigCookie::UnescapeCookie(decoded) == 0) {
        check(decoded.size() <= text.size() && decoded.find('\0') == std::string::npos);
    } else {
        check(decoded == text);
    }
    return 0;
}
