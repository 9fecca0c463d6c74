// Values set through the preferences file's public setters, stored, and read
// back by a fresh object. Every setter either takes a value whole (and the
// file hands it back unchanged) or refuses it and keeps the old one; a value
// is refused only when the file cannot carry it. A controllable preference
// stored before survives every save.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "Common/Xml/XmlText.h"
#include "FuzzInstallRoot.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "TestSeams.h"

namespace {

const std::string& preferencesPath()
{
    static const std::string path =
        fuzzsupport::makeInstallRoot("preferences_writer_fuzz", true) + "/home/.vpn/.glimmerway";
    return path;
}

// The most values a run uses: one per text setter, two thumbprints and a
// controllable preference.
const size_t kValuesUsed = 13;
// The longest value a run makes: past every bound of the file (a value's
// and the headend cache's), far below what would slow the fuzzer down.
const size_t kMaxValueBytes = 2 * UserPreferences::MaxAHSCacheLength;

// The input as values: each is a length byte and that many bytes (cut at
// the end of the input); a length byte of 0xFF repeats the last value 64
// times, so long values are reached from short inputs, up to
// kMaxValueBytes (a repeat that would pass it is skipped). Only the values
// a run uses are made.
std::vector<std::string> valuesOf(const uint8_t* data, size_t size)
{
    std::vector<std::string> values;
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        if (length == 0xFF && !values.empty()) {
            if (values.back().size() * 64 > kMaxValueBytes) {
                continue;
            }
            std::string big;
            big.reserve(values.back().size() * 64);
            for (int i = 0; i < 64; ++i) {
                big += values.back();
            }
            values.back() = big;
            continue;
        }
        if (values.size() == kValuesUsed) {
            break;
        }
        const size_t take = std::min(length, size - at);
        values.emplace_back(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }
    return values;
}

bool fits(const std::string& value, size_t maxLength)
{
    const bool blank = !value.empty() && value.find_first_not_of(" \t\r\n") == std::string::npos;
    return value.size() <= maxLength && XmlText::IsCarried(value) && !blank;
}

std::string controllable(UserPreferences& prefs, PreferenceId id)
{
    Preference* p = nullptr;
    return prefs.getPreferenceInfo()->getPreference(id, p) ? p->getPreferenceValue() : "<missing>";
}

typedef std::string (UserPreferences::*Getter)() const;
typedef void (UserPreferences::*Setter)(const std::string&);

struct TextValue {
    Getter get;
    Setter set;
    size_t maxLength;
};

const TextValue kValues[] = {
    {&UserPreferences::getDefaultUser, &UserPreferences::setDefaultUser, UserPreferences::MaxValueLength},
    {&UserPreferences::getDefaultSecondUser, &UserPreferences::setDefaultSecondUser, UserPreferences::MaxValueLength},
    {&UserPreferences::getDefaultHostName, &UserPreferences::setDefaultHostName, UserPreferences::MaxValueLength},
    {&UserPreferences::getDefaultHostAddress, &UserPreferences::setDefaultHostAddress,
     UserPreferences::MaxValueLength},
    {&UserPreferences::getDefaultGroup, &UserPreferences::setDefaultGroup, UserPreferences::MaxValueLength},
    {&UserPreferences::getProxyHost, &UserPreferences::setProxyHost, UserPreferences::MaxValueLength},
    {&UserPreferences::getProxyPort, &UserPreferences::setProxyPort, UserPreferences::MaxValueLength},
    {&UserPreferences::getClientCertThumbprint, &UserPreferences::setClientCertThumbprint,
     UserPreferences::MaxValueLength},
    {&UserPreferences::getServerCertThumbprint, &UserPreferences::setServerCertThumbprint,
     UserPreferences::MaxValueLength},
    {&UserPreferences::getAHSCacheXML, &UserPreferences::setAHSCacheXML, UserPreferences::MaxAHSCacheLength},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("preferences_writer_fuzz");
    const std::string& path = preferencesPath();
    std::remove(path.c_str());
    const std::vector<bool> noRestriction = XmlLocalQVPolMgr().GetLocalPolicyInfo().RestrictPrefCaching();
    const std::vector<std::string> values = valuesOf(data, size);
    ApiStringMap none;

    // A setting the user chose earlier.
    {
        UserPreferences prefs(User, noRestriction, "");
        prefs.setControllablePreference("LocalLanAccess", "true", none, "");
        check(prefs.storeControllablePreferences());
    }

    UserPreferences first(User, noRestriction, "");
    size_t next = 0;
    for (const TextValue& value : kValues) {
        if (next == values.size()) {
            break;
        }
        const std::string& v = values[next++];
        const std::string before = (first.*value.get)();
        (first.*value.set)(v);
        check((first.*value.get)() == (fits(v, value.maxLength) ? v : before));
    }
    if (next + 1 < values.size()) {
        const std::list<std::string> list{values[next], values[next + 1]};
        next += 2;
        const std::list<std::string> before = first.getMultiClientCertThumbprints();
        first.setMultiClientCertThumbprints(list);
        const bool taken = !list.front().empty() && !list.back().empty() &&
                           fits(list.front(), UserPreferences::MaxValueLength) &&
                           fits(list.back(), UserPreferences::MaxValueLength) &&
                           list.front().size() + list.back().size() <= UserPreferences::MaxValueLength;
        check(first.getMultiClientCertThumbprints() == (taken ? list : before));
    }
    if (next < values.size()) {
        const std::string& v = values[next++];
        first.setControllablePreference("PPPExclusion", "Override", none, "");
        first.setControllablePreference("PPPExclusionServerIP", v, none, "PPPExclusion");
        check(controllable(first, PPPExclusionServerIP) ==
              (fits(v, PreferenceBase::MaxValueLength) ? v : "<missing>"));
    }
    first.hasUpdates(true);
    check(first.storeAutomaticPreferences());
    first.hasUpdates(true);
    check(first.storeControllablePreferences());

    UserPreferences second(User, noRestriction, "");
    for (const TextValue& value : kValues) {
        check((first.*value.get)() == (second.*value.get)());
    }
    check(first.getSDITokenType() == second.getSDITokenType());
    check(first.getMultiClientCertThumbprints() == second.getMultiClientCertThumbprints());
    check(controllable(second, LocalLanAccess) == "true");
    check(controllable(first, PPPExclusionServerIP) == controllable(second, PPPExclusionServerIP));
    check(first.getPreferenceInfo()->countPreferences() == second.getPreferenceInfo()->countPreferences());
    return 0;
}
