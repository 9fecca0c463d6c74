/*
 * Reads an INI file into a map of sections and answers lookups from that map. LoadFile gathers
 * keys in one working section and stores it under its name when the next valid header or the end
 * of the text is reached. The lookups hand back copies, so a later load does not change a section
 * the caller already holds.
 */
#include "Common/Utility/CIniFile.h"

#include <algorithm>
#include <list>

#include "Common/Base/FileUtility.h"
#include "Common/Logging/CAppLog.h"

bool CIniSection::GetValue(const std::string& tstrAttribute, std::string& rtstrValue) const
{
    const auto it = m_values.find(tstrAttribute);
    if (it == m_values.end()) {
        return false;
    }
    rtstrValue = it->second;
    return true;
}

bool CIniFile::LoadFile(const std::string& tstrIniFile)
{
    STATUSCODE status = 0;
    const std::string text = FileUtility(tstrIniFile).readString(status);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "FileUtility::readString", status, "%s", tstrIniFile.c_str());
        return false;
    }
    std::list<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        // The min covers a last line without a line feed: for "a\nb" the second search finds
        // nothing, end becomes 3 and "b" is still taken.
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    std::string sectionName;
    CIniSection current;
    for (const std::string& raw : lines) {
        const size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos) {
            continue;
        }
        const std::string line = raw.substr(first);
        if (line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // "[]" puts the bracket at 1, "[a]" at 2. A rejected header leaves the previous
            // section open, so keys below it still go there.
            if (close == std::string::npos || close < 2) {
                continue;
            }
            if (!sectionName.empty()) {
                m_sections[sectionName] = current;
            }
            current.m_values.clear();
            sectionName = line.substr(1, close - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || sectionName.empty()) {
            continue;
        }
        // Only the first "=" splits, so "a=b=c" stores "b=c" under "a". A key repeated within the
        // block keeps its last value.
        current.m_values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // No header follows the last section, so it is stored here.
    if (!sectionName.empty()) {
        m_sections[sectionName] = current;
    }
    return true;
}

bool CIniFile::GetSection(const std::string& tstrSection, CIniSection& rSection) const
{
    const auto it = m_sections.find(tstrSection);
    if (it == m_sections.end()) {
        return false;
    }
    rSection = it->second;
    return true;
}

bool CIniFile::FindFirstSectionWithAttribute(const std::string& tstrAttribute, CIniSection& rSection) const
{
    for (const auto& entry : m_sections) {
        if (entry.second.m_values.count(tstrAttribute) != 0) {
            rSection = entry.second;
            return true;
        }
    }
    return false;
}

bool CIniFile::FindSectionWithAVP(const std::string& tstrAttribute, const std::string& tstrValue,
                                  CIniSection& rSection) const
{
    for (const auto& entry : m_sections) {
        std::string value;
        if (entry.second.GetValue(tstrAttribute, value) && value == tstrValue) {
            rSection = entry.second;
            return true;
        }
    }
    return false;
}
