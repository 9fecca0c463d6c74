// The package probe's readings of gateway text: the configuration cookie
// (first input line), from which the base URL of an image directory is
// built, and a redirect location (the rest), from which the next image
// number is read. A base URL is empty or the gateway's https URL with a
// path; the slot is never negative; the next base URL is built from it.
#include <cstdint>
#include <string>

#include "Api/ConnectIfc.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("package_probe_fuzz");
    // Without the preference answers the exchange has no transport, which
    // these readings do not need.
    static long status = 0;
    static ConnectIfc exchange(status, PROTOCOL_TYPE_SSL, nullptr);
    const FuzzInput input(data, size);
    const std::string text(input.chars(), input.size());
    const size_t newline = text.find('\n');
    const std::string cookie = text.substr(0, newline);
    const std::string location = newline == std::string::npos ? std::string() : text.substr(newline + 1);

    ConnectIfcData record;
    record.setURL("https://gateway.test:4443/");
    record.setConfigCookie(cookie);
    const std::string prefix = "https://gateway.test:4443/";
    for (int incr : {0, 1, 9999}) {
        for (bool withImage : {false, true}) {
            const std::string base = exchange.getBaseURLFromCfgCookie(record, incr, withImage);
            check(base.empty() ? !record.hasConfigCookie() : base.compare(0, prefix.size(), prefix) == 0);
        }
    }
    const int slot = ConnectIfc::GetPackageSlot(location);
    check(slot >= 0);
    const std::string next = exchange.getBaseURLFromCfgCookie(record, slot - 1, true);
    check(next.empty() == !record.hasConfigCookie());
    return 0;
}
