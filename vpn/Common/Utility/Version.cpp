#include "Common/Utility/Version.h"

#include <algorithm>
#include <cstdlib>

#include "Common/Base/CStringUtils.h"

namespace {

int fieldValue(const std::string& piece)
{
    return static_cast<int>(std::strtol(piece.c_str(), nullptr, 10));
}

}  // namespace

Version::Version(const std::string& tstrVersion, const std::string& tstrDelimiter)
{
    size_t start = 0;
    for (;;) {
        const size_t sep = tstrDelimiter.empty() ? std::string::npos : tstrVersion.find_first_of(tstrDelimiter, start);
        if (sep == std::string::npos) {
            versionInfo.push_back(fieldValue(tstrVersion.substr(start)));
            break;
        }
        versionInfo.push_back(fieldValue(tstrVersion.substr(start, sep - start)));
        start = sep + 1;
    }
}

int Version::compare(const Version& rhs) const
{
    const size_t n = std::max(versionInfo.size(), rhs.versionInfo.size());
    for (size_t i = 0; i < n; ++i) {
        const int mine = i < versionInfo.size() ? versionInfo[i] : 0;
        const int theirs = i < rhs.versionInfo.size() ? rhs.versionInfo[i] : 0;
        if (mine != theirs) {
            return mine > theirs ? 1 : -1;
        }
    }
    return 0;
}

bool Version::HaveCommonPrefix(const Version& rhs) const
{
    const size_t n = std::min(versionInfo.size(), rhs.versionInfo.size());
    return std::equal(versionInfo.begin(), versionInfo.begin() + static_cast<long>(n), rhs.versionInfo.begin());
}

std::string Version::ToString(size_t pos, const std::string& tstrDelimiter) const
{
    std::string out;
    for (size_t i = pos; i < versionInfo.size(); ++i) {
        if (i > pos) {
            out += tstrDelimiter;
        }
        out += CStringUtils::formatString("%lld", static_cast<long long>(versionInfo[i]));
    }
    return out;
}
