// A signed file (ELF, script or XML) from outside: loading it, splitting off
// its block and reading its time and name must give statuses, never a read
// outside the bytes loaded.
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "Common/CSignFile.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("signfile_fuzz");
    int fd = ::memfd_create("signfile-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    CSignFile file;
    if (file.Open(path.c_str()) == 0) {
        const unsigned char* binary = nullptr;
        unsigned int length = 0;
        if (file.GetBinary(binary, length) == 0 && (length == 0 || length > size)) {
            __builtin_trap();
        }
        CCodeSignTlv tlv;
        file.GetTlv(tlv);
        tlv.IsValid();
        unsigned long timestamp = 0;
        file.GetTimestamp(timestamp);
        std::string name;
        file.GetObjname(name);
        std::vector<unsigned char> block;
        file.getSignatureBuffer(block);
        file.SetTimestamp(timestamp + 1);
        file.SetObjname("fuzzed-name");
    }
    ::close(fd);
    return 0;
}
