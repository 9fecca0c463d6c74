// Message catalogue images from disk: the header and entry tables are checked,
// then every original string is looked up again through the binary search.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/i18n/MoReader.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInput image(data, size);
    int verMagic = 0;
    quillon::check_ver_magic(reinterpret_cast<const int*>(image.bytes()), static_cast<int>(image.size()), &verMagic);

    quillon::mo_h mo;
    if (quillon::mo_parse(image.chars(), image.size(), mo) == 0) {
        for (const quillon::moentry_h& entry : mo.mo_otable) {
            quillon::mo_lookup(mo, entry.off);
        }
        quillon::mo_lookup(mo, "");
        quillon::mo_lookup(mo, "\xff\xff");
    }
    quillon::mo_clear(mo);
    return 0;
}
