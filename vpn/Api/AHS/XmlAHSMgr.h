#pragma once
// Reads the stored selection-cache text (wrapped in one root element) back
// into the selection cache (CSelectionCache), one entry per SelectionEntry
// element, each handed to the sink with its DNS key as it ends. Each
// entry's values start empty: an entry missing an element never takes the
// previous entry's value. An entry without a readable time (digits within
// the clock's 32-bit range) is left out and counted.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Api/AHS/CHeadendRTT.h"
#include "Common/Xml/XmlMgr.h"

class CCacheEntry;

class XmlAHSMgr : public XmlMgr {
public:
    // Takes each entry read with its DNS key.
    using EntrySink = std::function<void(CCacheEntry& entry, const std::string& dnsKey)>;

    explicit XmlAHSMgr(EntrySink addEntry);
    ~XmlAHSMgr() override = default;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    // Text arrives in pieces (entities, CDATA); it is gathered here and
    // applied when its element ends.
    void setElementValue(const std::string& value) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // Entries left out for want of a readable time (missing, not a plain
    // number, or outside the clock's range).
    size_t droppedEntries() const { return m_droppedEntries; }

private:
    void resetEntry();

    EntrySink m_addEntry;
    std::string ms_ActiveElement;
    std::string ms_CurrentValue;
    std::vector<CHeadendRTT> ml_headendList;
    uint32_t mi_rtt = 0;
    uint64_t mi_expiration = 0;
    std::string ms_headendName;
    std::string ms_dnsKey;
    std::string ms_knownHeadends;
    size_t m_droppedEntries = 0;
};
