// A GetCACaps body: every text gives a capability set of known bits (or
// SCEP_CAPS_NONE alone), and the set's own text reads back to the same set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CommonCrypt/SCEP/scep.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        useDroppingLog("fuzz");
        scep_init();
        scep_logging_set(LOG_ERR | LOG_DEBUG, LOG_TYPE_NORMAL);
        return true;
    }();
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    const scep_caps_t caps = scep_GetCaps_parse_caps_str(&text[0]);
    const scep_caps_t known = 0xFFE;
    check(caps == SCEP_CAPS_NONE || ((caps & ~known) == 0 && caps != 0));
    if (caps != SCEP_CAPS_NONE) {
        char* words = scep_capsstr_new(caps);
        check(words != nullptr);
        check(scep_GetCaps_parse_caps_str(words) == caps);
        free(words);
    }
    return 0;
}
