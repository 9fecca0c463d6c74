#pragma once
// A dotted version: its numeric fields in order (18.04 is 18 and 4).
#include <string>
#include <vector>

class Version {
public:
    // Every character of tstrDelimiter separates fields; each field is read
    // as a decimal number (a field without digits is 0). The empty text is
    // the single field 0, the zero version.
    Version(const std::string& tstrVersion, const std::string& tstrDelimiter);

    // 1, -1 or 0; missing fields count as 0, so 1.0 equals 1.
    int compare(const Version& rhs) const;
    bool operator==(const Version& rhs) const { return compare(rhs) == 0; }
    bool operator!=(const Version& rhs) const { return compare(rhs) != 0; }
    bool operator<(const Version& rhs) const { return compare(rhs) < 0; }
    bool operator<=(const Version& rhs) const { return compare(rhs) <= 0; }
    bool operator>(const Version& rhs) const { return compare(rhs) > 0; }
    bool operator>=(const Version& rhs) const { return compare(rhs) >= 0; }

    // The first n fields are equal, n being the smaller field count.
    bool HaveCommonPrefix(const Version& rhs) const;
    // Fields from index pos on, joined by tstrDelimiter; empty when pos is
    // past the last field.
    std::string ToString(size_t pos, const std::string& tstrDelimiter) const;

    std::vector<int> versionInfo;
};
