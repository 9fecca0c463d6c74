// Loads arbitrary bytes as an INI file (through an in-memory file, since the
// reader takes a path) and runs every lookup on what it found.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/Utility/CIniFile.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("ini_fuzz");
    const int fd = memfd_create("ini_fuzz", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    CIniFile ini;
    ini.LoadFile("/proc/self/fd/" + std::to_string(fd));
    close(fd);

    CIniSection section;
    std::string value;
    if (ini.FindFirstSectionWithAttribute("Name", section)) {
        section.GetValue("Name", value);
        ini.FindSectionWithAVP("Name", value, section);
    }
    ini.FindSectionWithAVP("Default", "1", section);
    ini.GetSection("Profile0", section);
    return 0;
}
