#pragma once
// A minimal reader of INI files: named sections of key=value lines.
//
// After leading blanks and tabs are removed, a line is a comment (";" or
// "#"), a section header ("[name]", anything after the "]" ignored), or a
// key line inside a section (key before the first "=", value after it, both
// untrimmed). Every other line (a key line before the first section, "=x",
// "[]", "[" without "]") is skipped. Lines end at line feeds only, so a CRLF
// file gives values ending in a carriage return.
#include <map>
#include <string>

class CIniSection {
public:
    bool GetValue(const std::string& tstrAttribute, std::string& rtstrValue) const;

    std::map<std::string, std::string> m_values;
};

class CIniFile {
public:
    // False only when the file cannot be opened. A section name used twice
    // keeps the keys of its last block; sections of an earlier load stay
    // unless replaced.
    bool LoadFile(const std::string& tstrIniFile);

    // On false the output is left unchanged. Searches walk the sections in
    // name order and stop at the first match.
    bool GetSection(const std::string& tstrSection, CIniSection& rSection) const;
    bool FindFirstSectionWithAttribute(const std::string& tstrAttribute, CIniSection& rSection) const;
    bool FindSectionWithAVP(const std::string& tstrAttribute, const std::string& tstrValue,
                            CIniSection& rSection) const;

private:
    std::map<std::string, CIniSection> m_sections;
};
