/*
 * Renders a cached selection result as multi-line text, one tab-indented line per headend.
 */
#include "Api/AHS/CCacheEntry.h"

std::string CCacheEntry::toString() const
{
    std::string text = "headend list: \n";
    for (const CHeadendRTT& headend : m_headendList) {
        text += "\t" + headend.toString();
    }
    return text + "timestamp: " + std::to_string(m_timestamp) + "\n";
}
