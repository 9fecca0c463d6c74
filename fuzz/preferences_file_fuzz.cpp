// Preferences files from disk, read the way the client reads them. Whatever
// a file holds: the load never crashes, and what was read survives a store
// and a second load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Api/UserPreferences.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "FuzzInstallRoot.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "TestSeams.h"

namespace {

// The user's preferences file in a private home, removed again at exit.
const std::string& preferencesPath()
{
    static const std::string path =
        fuzzsupport::makeInstallRoot("preferences_file_fuzz", true, [](const std::string& root) {
            if (mkdir((root + "/home/.vpn").c_str(), 0700) != 0) {
                abort();
            }
        }) + "/home/.vpn/.glimmerway";
    return path;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || (size != 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        abort();
    }
}

// What was read is written so that it reads back the same, a carriage
// return from a character reference included.
void checkSame(const std::string& before, const std::string& after) { check(before == after); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("preferences_file_fuzz");
    const std::string& path = preferencesPath();
    // The file is read from disk; the exact-size heap copy keeps reads past
    // the input visible to the sanitizer.
    {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
        if (size != 0) {
            std::memcpy(copy.get(), data, size);
        }
        writeFile(path, copy.get(), size);
    }
    const std::vector<bool> noRestriction = XmlLocalQVPolMgr().GetLocalPolicyInfo().RestrictPrefCaching();

    UserPreferences first(User, noRestriction, "");
    first.hasUpdates(true);
    check(first.storeControllablePreferences());
    first.hasUpdates(true);
    first.storeAutomaticPreferences();

    UserPreferences second(User, noRestriction, "");
    check(!second.hasUpdates());
    checkSame(first.getDefaultUser(), second.getDefaultUser());
    checkSame(first.getDefaultSecondUser(), second.getDefaultSecondUser());
    checkSame(first.getDefaultHostName(), second.getDefaultHostName());
    checkSame(first.getDefaultHostAddress(), second.getDefaultHostAddress());
    checkSame(first.getDefaultGroup(), second.getDefaultGroup());
    checkSame(first.getProxyHost(), second.getProxyHost());
    checkSame(first.getProxyPort(), second.getProxyPort());
    checkSame(first.getClientCertThumbprint(), second.getClientCertThumbprint());
    checkSame(first.getServerCertThumbprint(), second.getServerCertThumbprint());
    checkSame(first.getAHSCacheXML(), second.getAHSCacheXML());
    check(first.getSDITokenType() == second.getSDITokenType());
    check(first.getMultiClientCertThumbprints().size() == second.getMultiClientCertThumbprints().size());
    remove(path.c_str());
    return 0;
}
