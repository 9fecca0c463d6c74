// DNS replies as the DNS client receives them from the network: parsed, then
// every answer type extracted, with and without the owner filter. Nothing
// may be read past the datagram, pointer chains stay bounded, and what is
// extracted is of the asked type (addresses of the right family).
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "Common/DNS/CUDPDNS.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("dns_message_fuzz");
    // An exact-size copy, so a read past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) {
        memcpy(copy.get(), data, size);
    }
    CUDPDNS reply(0, false);
    const long parsed = reply.Unflatten(size == 0 ? nullptr : copy.get(), static_cast<unsigned>(size));
    if (parsed != 0) {
        check(PXN_STATUS_MODULE(parsed) == 0x3B);
        return 0;
    }
    check(size >= 12);
    std::string owner = "www.test";
    if (const _DNS_QUERY* q = reply.getQueryInfoByIndex(0)) {
        owner.assign(q->name.ptr, q->name.slen);
    }
    for (unsigned type : {1u, 28u, 12u, 16u}) {
        for (bool filtered : {false, true}) {
            std::list<DNS_RESPONSE_RECORD*> answers;
            unsigned char rcode = 0xFF;
            const long status = filtered ? reply.ExtractResponse(type, owner, answers, rcode)
                                         : reply.ExtractResponse(type, answers, rcode);
            if (status == 0) {
                check(rcode <= 15);
                for (const DNS_RESPONSE_RECORD* r : answers) {
                    check(r->type == type);
                    if (type == 1 || type == 28) {
                        check(r->ip_addr.isIPv6Addr() == (type == 28));
                    }
                }
            } else {
                check(answers.empty());
            }
            CUDPDNS::DeleteResponseList(answers);
        }
    }
    // Whatever parsed can be written again.
    uint8_t out[4096];
    void* buffer = out;
    unsigned written = 0;
    if (reply.Flatten(buffer, sizeof out, written) == 0) {
        check(written >= 12);
    }
    return 0;
}
