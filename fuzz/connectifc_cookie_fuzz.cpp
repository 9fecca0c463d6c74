// Set-Cookie values of a gateway answer, one per input line, as the gateway
// exchange reads its session, configuration and certificate-failure cookies
// from them. A value found is never empty, never holds a ";" and never ends
// in a blank or carriage return, and it stands in one of the lines.
#include <cstdint>
#include <list>
#include <string>

#include "Api/ConnectIfc.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("connectifc_cookie_fuzz");
    const FuzzInput input(data, size);
    std::list<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input.chars()[i] == '\n') {
            lines.emplace_back(input.chars() + start, i - start);
            start = i + 1;
        }
    }
    for (ConnectIfc::CookieType type :
         {ConnectIfc::COOKIE_TYPE_AUTH, ConnectIfc::COOKIE_TYPE_CONFIG, ConnectIfc::COOKIE_TYPE_CERT_AUTH}) {
        std::string value = "untouched";
        if (!ConnectIfc::FindCookieValue(lines, type, value)) {
            check(value == "untouched");
            continue;
        }
        check(!value.empty() && value.find(';') == std::string::npos);
        check(value.back() != ' ' && value.back() != '\r');
        bool inInput = false;
        for (const std::string& line : lines) {
            inInput = inInput || line.find(value) != std::string::npos;
        }
        check(inInput);
    }
    return 0;
}
