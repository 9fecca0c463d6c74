// Section lookup over an ELF image from outside: every header, name and data
// range it follows must lie inside the image.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/CElfFile_SectionData.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("elfsection_fuzz");
    // An exact-size copy, so that any read past the end is caught.
    std::vector<unsigned char> image(data, data + size);
    for (const char* section : {"__timestamp", "__objname", ".shstrtab", ""}) {
        long rc = 0;
        CElfFile_SectionData lookup(rc, image.data(), image.size(), section);
        if (rc != 0) {
            continue;
        }
        unsigned long sectionSize = 0;
        if (lookup.MoveToSection(sectionSize) == 0 && sectionSize > size) {
            __builtin_trap();
        }
        unsigned char buffer[64];
        if (lookup.Get(buffer, sizeof(buffer)) == 0) {
            lookup.Set(buffer, sizeof(buffer));
        }
        lookup.Get(buffer, 8);
    }
    return 0;
}
