// Subject names from text ("/CN=alice/O=Example+OU=Unit"): every text gives
// a name or none, never a crash, and a name has no more entries than the
// text has elements.
#include <cstdint>
#include <string>

#include "CommonCrypt/SCEP/scep.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        useDroppingLog("fuzz");
        scep_init();
        return true;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at an embedded NUL
    X509_NAME* name = scep_x509_name_create(text.c_str());
    if (name != nullptr) {
        size_t equals = 0;
        for (char c : text) {
            equals += c == '=' ? 1 : 0;
        }
        check(static_cast<size_t>(X509_NAME_entry_count(name)) <= equals);
        X509_NAME_free(name);
    }
    return 0;
}
