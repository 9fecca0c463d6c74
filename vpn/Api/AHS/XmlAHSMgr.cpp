#include "Api/AHS/XmlAHSMgr.h"

#include <sstream>

#include "Api/AHS/CCacheEntry.h"
#include "Api/AHS/CSelectionCache.h"

namespace {

// Stream extraction: leading white space skipped, digits up to the first
// other character, 0 when there is no number.
template <typename T>
T leadingNumber(const std::string& text)
{
    std::istringstream in(text);
    T value = 0;
    in >> value;
    return in.fail() ? 0 : value;
}

}  // namespace

XmlAHSMgr::XmlAHSMgr(CSelectionCache& selectionCache) : mo_SelectionCache(selectionCache) {}

void XmlAHSMgr::resetEntry()
{
    ml_headendList.clear();
    mi_rtt = 0;
    mi_expiration = 0;
    ms_headendName.clear();
    ms_dnsKey.clear();
    ms_knownHeadends.clear();
}

void XmlAHSMgr::addElement(const std::string& name)
{
    ms_ActiveElement = name;
    ms_CurrentValue.clear();
    if (name == "SelectionEntry") {
        resetEntry();
    } else if (name == "HeadendRTTInfo") {
        ms_headendName.clear();
        mi_rtt = 0;
    }
}

void XmlAHSMgr::setElementValue(const std::string& value)
{
    ms_CurrentValue += value;
}

void XmlAHSMgr::endElement(const std::string& name)
{
    // Only a value element that is still the active one owns the gathered
    // text; the line feeds between elements belong to no value.
    if (name == ms_ActiveElement) {
        if (name == "Headend") {
            ms_headendName = ms_CurrentValue;
        } else if (name == "DNS") {
            ms_dnsKey = ms_CurrentValue;
        } else if (name == "KnownHeadends") {
            ms_knownHeadends = ms_CurrentValue;
        } else if (name == "RTT" && !ms_CurrentValue.empty()) {
            mi_rtt = leadingNumber<uint32_t>(ms_CurrentValue);
        } else if (name == "Expiration" && !ms_CurrentValue.empty()) {
            mi_expiration = leadingNumber<uint64_t>(ms_CurrentValue);
        }
    }
    ms_ActiveElement.clear();
    ms_CurrentValue.clear();

    if (name == "HeadendRTTInfo") {
        ml_headendList.emplace_back(ms_headendName, mi_rtt);
    } else if (name == "SelectionEntry") {
        CCacheEntry entry(ml_headendList);
        entry.SetKnownHeadends(ms_knownHeadends);
        entry.SetTimestamp(static_cast<int64_t>(mi_expiration));
        // An expired entry is simply not taken.
        mo_SelectionCache.AddEntry(entry, ms_dnsKey);
        resetEntry();
    }
}

void XmlAHSMgr::addAttribute(const std::string& /*name*/, const std::string& /*value*/) {}
