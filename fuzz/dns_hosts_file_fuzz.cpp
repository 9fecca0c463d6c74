// Hosts files as the DNS client reads them: any bytes, looked up by name for
// A and AAAA and by address for PTR. A hit is of the asked type and family
// and carries TTL 0; a miss is one of the reader's own codes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Common/DNS/DnsHostsFile.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("dns_hosts_file_fuzz");
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    if (size != 0) {
        memcpy(copy.get(), data, size);
    }
    long status = 0;
    const CIPAddr v4(status, "10.0.0.1");
    const CIPAddr v6(status, "fd00::1");
    const struct {
        unsigned type;
        const char* name;
        const CIPAddr* ptr;
    } questions[] = {{1, "www.test", &v4}, {28, "www.test", &v4}, {1, "localhost", &v4}, {12, "", &v4}, {12, "", &v6}};
    for (const auto& q : questions) {
        FILE* file = size == 0 ? fopen("/dev/null", "r") : fmemopen(copy.get(), size, "r");
        if (file == nullptr) {
            return 0;
        }
        DNS_RESPONSE_RECORD answer;
        const long result = DnsHostsFile::Search(file, q.type, q.name, *q.ptr, answer);
        fclose(file);
        if (result == 0) {
            check(answer.type == q.type && answer.ttl == 0);
            if (q.type == 12) {
                check(!answer.text.empty() && answer.text.size() <= 255);
            } else {
                check(answer.ip_addr.isIPv6Addr() == (q.type == 28));
            }
        } else {
            check(result == DNSREQUEST_ERROR_HOST_NOT_FOUND || result == DNSREQUEST_ERROR_FILE_READ_FAILED);
        }
    }
    return 0;
}
