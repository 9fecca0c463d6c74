#include "Api/AHS/XmlAHSMgr.h"

#include <cstdint>
#include <sstream>
#include <utility>

#include "Api/AHS/CCacheEntry.h"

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

// A stored time as written: decimal digits, perhaps with white space around
// them, within the clock's range (seconds since 1970 in 32 bits). Anything
// else, a sign, junk after the digits or a number past the range, is no
// time: 0.
uint64_t storedTime(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = first; i <= last; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            return 0;
        }
    }
    return value;
}

}  // namespace

XmlAHSMgr::XmlAHSMgr(EntrySink addEntry) : m_addEntry(std::move(addEntry)) {}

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
        } else if (name == "Expiration") {
            mi_expiration = storedTime(ms_CurrentValue);
        }
    }
    ms_ActiveElement.clear();
    ms_CurrentValue.clear();

    if (name == "HeadendRTTInfo") {
        ml_headendList.emplace_back(ms_headendName, mi_rtt);
    } else if (name == "SelectionEntry") {
        if (mi_expiration == 0) {
            // Without a time of its own the entry would be stamped afresh and
            // never expire; one out of range would break the expiry sums.
            ++m_droppedEntries;
            resetEntry();
            return;
        }
        CCacheEntry entry(ml_headendList);
        entry.SetKnownHeadends(ms_knownHeadends);
        entry.SetTimestamp(static_cast<int64_t>(mi_expiration));
        // An expired entry is simply not taken.
        m_addEntry(entry, ms_dnsKey);
        resetEntry();
    }
}

void XmlAHSMgr::addAttribute(const std::string& /*name*/, const std::string& /*value*/) {}
