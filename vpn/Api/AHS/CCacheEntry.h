#pragma once
// One cached selection result: the measured headends in the order their
// results were recorded, the second (since the epoch) the entry was made
// (0: not yet set) and the headends known then, each lower-cased and
// followed by ";".
#include <cstdint>
#include <string>
#include <vector>

#include "Api/AHS/CHeadendRTT.h"

class CCacheEntry {
public:
    CCacheEntry() = default;
    explicit CCacheEntry(const std::vector<CHeadendRTT>& headendList) : m_headendList(headendList) {}

    size_t GetListSize() const { return m_headendList.size(); }
    void SetTimestamp(int64_t timestamp) { m_timestamp = timestamp; }
    int64_t GetTimestamp() const { return m_timestamp; }
    void SetKnownHeadends(const std::string& knownHeadends) { m_tstrKnownHeadends = knownHeadends; }
    std::string GetKnownHeadends() const { return m_tstrKnownHeadends; }
    void SetHeadendList(const std::vector<CHeadendRTT>& headendList) { m_headendList = headendList; }
    // Replaces the caller's vector with a copy; always 0.
    long GetHeadendList(std::vector<CHeadendRTT>& headendList) const
    {
        headendList = m_headendList;
        return 0;
    }
    void AddHeadend(const CHeadendRTT& headend) { m_headendList.push_back(headend); }
    // "headend list: \n", a tab and each headend's text, "timestamp: <n>\n".
    std::string toString() const;

private:
    std::vector<CHeadendRTT> m_headendList;
    int64_t m_timestamp = 0;
    std::string m_tstrKnownHeadends;
};
