#pragma once
// Profiles for the reader tests: the hand-written sample profiles of
// tests/data/profiles, small profiles written to a temporary directory, and
// loading a file through the real parser and reader.
#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/xml/XmlProfMgr.h"
#include "Common/Xml/XmlParser.h"

namespace profiles {

inline std::string samplePath(const std::string& name) { return std::string(VPN_TEST_DATA_DIR) + "/profiles/" + name; }

// A whole profile document around a ClientInitialization body and a server
// list body.
inline std::string document(const std::string& clientInitialization, const std::string& serverList = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n<ClientInitialization>\n" +
           clientInitialization + "\n</ClientInitialization>\n<ServerList>\n" + serverList +
           "\n</ServerList>\n</QuillonProfile>\n";
}

// What the reader produced from one file; owns it.
struct Loaded {
    long status = -1;
    std::list<std::unique_ptr<HostProfile>> entries;
    std::unique_ptr<HostInitSettings> settings;

    HostProfile& entry(size_t index) const { return **std::next(entries.begin(), static_cast<long>(index)); }

    Preference* preference(PreferenceId id) const
    {
        Preference* p = nullptr;
        settings->getProfilePreferenceInfo()->getPreference(id, p);
        return p;
    }
    std::string value(PreferenceId id) const
    {
        Preference* p = preference(id);
        return p != nullptr ? p->getPreferenceValue() : "<missing>";
    }
    bool flag(PreferenceId id, PreferenceAttribute attribute) const
    {
        Preference* p = preference(id);
        return p != nullptr && p->getPreferenceAttribute(attribute);
    }
    // Element names of the top-level preferences in their order.
    std::vector<std::string> order() const
    {
        std::vector<std::string> names;
        for (const Preference* p : settings->getProfilePreferenceInfo()->getListPreferences()) {
            names.push_back(PreferenceBase::getPreferenceNameFromId(p->getPreferenceId()));
        }
        return names;
    }
};

// Parses a file with the real parser into a fresh reader and takes the
// results when the parse succeeded.
inline std::unique_ptr<Loaded> load(const std::string& path)
{
    auto loaded = std::make_unique<Loaded>();
    XmlProfMgr reader;
    XmlParser parser(&reader);
    loaded->status = parser.parseFile(path, true);
    if (loaded->status == 0) {
        reader.releaseResults(loaded->entries, loaded->settings);
    }
    return loaded;
}

}  // namespace profiles
