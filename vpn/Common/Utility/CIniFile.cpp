#include "Common/Utility/CIniFile.h"

#include <fstream>
#include <list>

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
    std::ifstream in(tstrIniFile, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    std::list<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    in.close();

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
        current.m_values[line.substr(0, eq)] = line.substr(eq + 1);
    }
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
