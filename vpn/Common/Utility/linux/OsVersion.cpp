/*
 * Tells which Linux distribution and version the program runs on, and answers questions about
 * other platforms too. Text from the first distribution file found feeds both a key lookup, for
 * names and version numbers, and plain substring tests for Ubuntu and Red Hat. GetOsVersion
 * supplies the platform strings and falls back to uname, while GetOsVersionID supplies a version
 * that can be compared. Nothing is cached, so a query that needs distribution data reads the file
 * again.
 */
#include "Common/Utility/OsVersion.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Common/Base/CStringUtils.h"
#include "Common/Base/SafeString.h"
#include "Common/Utility/SysUtils.h"
#include "TestSeams.h"

namespace {

// The whole os-release file, or the first line of the kernel's version or of
// the issue file, whichever exists first.
bool getLinuxDistributionInfo(std::string& rStrInfo)
{
    rStrInfo.clear();
    const std::string osRelease = TestSeams::EtcRoot() + "/os-release";
    const std::string candidates[] = {osRelease, TestSeams::ProcRoot() + "/version", TestSeams::EtcRoot() + "/issue"};
    for (const std::string& path : candidates) {
        if (!fileExists(path)) {
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        // A file that exists but cannot be opened ends the search; later candidates are not tried.
        if (!in) {
            return false;
        }
        if (path == osRelease) {
            rStrInfo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            std::getline(in, rStrInfo);
        }
        return true;
    }
    return false;
}

// A failed read gives empty text, in which no key or name is found. Keys become lower case as
// well, so lookups in this text must ask for version_id, not VERSION_ID.
std::string lowerDistributionInfo()
{
    std::string info;
    getLinuxDistributionInfo(info);
    return CStringUtils::toLower(info);
}

}  // namespace

// Finds the line that starts with the key and returns its value without quotes. The output stays
// untouched when either input is empty, and is left empty by the other failures.
bool getOSIDValue(const std::string& rstrDistroInfo, const std::string& rstrParameterName,
                  std::string& rstrParameterValue)
{
    if (rstrDistroInfo.empty() || rstrParameterName.empty()) {
        return false;
    }
    rstrParameterValue.clear();
    const std::string key = rstrParameterName + "=";
    size_t pos = 0;
    for (;;) {
        pos = rstrDistroInfo.find(key, pos);
        if (pos == std::string::npos) {
            return false;
        }
        // The key has to begin a line: NAME= also occurs inside PRETTY_NAME=, and such a hit is
        // passed over.
        if (pos == 0 || rstrDistroInfo[pos - 1] == '\n') {
            break;
        }
        ++pos;
    }
    const size_t start = pos + key.size();
    if (start >= rstrDistroInfo.size()) {
        return false;
    }
    // A quoted value runs to the next quote, with no escapes handled: VERSION="22.04 LTS" gives
    // 22.04 LTS. Without a closing quote the lookup fails.
    if (rstrDistroInfo[start] == '"') {
        const size_t close = rstrDistroInfo.find('"', start + 1);
        if (close == std::string::npos) {
            return false;
        }
        rstrParameterValue = rstrDistroInfo.substr(start + 1, close - start - 1);
        return true;
    }
    size_t end = start;
    // A line feed is not printable and ends the value, while blanks are printable and stay. A key
    // followed directly by a line feed thus succeeds with an empty value.
    while (end < rstrDistroInfo.size() && std::isprint(static_cast<unsigned char>(rstrDistroInfo[end]))) {
        ++end;
    }
    rstrParameterValue = rstrDistroInfo.substr(start, end - start);
    return true;
}

MYOSVERSION GetOsVersion()
{
    MYOSVERSION v;
    // Only os and the two strings are filled below, so major_ver and minor_ver stay 0.
    std::memset(&v, 0, sizeof(v));
    v.os = OS_LINUX;
    safe_strlcpyA(v.szPlatformType, "Linux", sizeof(v.szPlatformType));

    std::string info;
    std::string name;
    std::string version;
    // Both keys are needed: an os-release without VERSION leads to the uname text, and so does the
    // single line read from either of the other candidates.
    if (getLinuxDistributionInfo(info) && getOSIDValue(info, "NAME", name) && getOSIDValue(info, "VERSION", version)) {
        safe_snprintfA(v.szPlatformVersion, sizeof(v.szPlatformVersion), "%s %s", name.c_str(), version.c_str());
        return v;
    }
    utsname u;
    if (uname(&u) == 0) {
        safe_snprintfA(v.szPlatformVersion, sizeof(v.szPlatformVersion), "%s %s %s %s", u.sysname, u.release,
                       u.version, u.machine);
    } else {
        safe_strlcpyA(v.szPlatformVersion, "Unknown", sizeof(v.szPlatformVersion));
    }
    return v;
}

void GetOs_PlatformTypeString(char* pStr, unsigned int strLen)
{
    // The temporary that GetOsVersion returns lives until the end of this statement, so its string
    // is still valid during the copy.
    safe_strlcpyA(pStr, GetOsVersion().szPlatformType, strLen);
}

void GetOs_PlatformVersionString(char* pStr, unsigned int strLen)
{
    safe_strlcpyA(pStr, GetOsVersion().szPlatformVersion, strLen);
}

Version GetOsVersionID()
{
    std::string value;
    if (getOSIDValue(lowerDistributionInfo(), "version_id", value)) {
        return Version(value, ".,");
    }
    return Version("", ".,");
}

// A version passed in wins over detection, which runs only when ver equals the zero version and
// the flag is set. If neither gives a version, the text is the distribution name alone.
std::string GetFriendlyOSInfo(const bool& bDetectOSVer, const Version& ver)
{
    const Version zero("", ".");
    Version shown = zero;
    if (ver != zero) {
        shown = ver;
    } else if (bDetectOSVer) {
        shown = GetOsVersionID();
    }
    std::string text = IsOs_LINUX_Ubuntu() ? "Ubuntu" : IsOs_LINUX_RedHat() ? "RHEL" : "Linux";
    if (shown != zero) {
        text += " " + shown.ToString(0, ".");
    }
    return text;
}

bool IsOs_LINUX() { return GetOsVersion().os == OS_LINUX; }
bool IsOs_UNKNOWN() { return GetOsVersion().os == OS_UNKNOWN; }

bool IsOs_WIN32()
{
    const MYOSVER_OS os = GetOsVersion().os;
    return os >= OS_WIN3X && os <= OS_WINCE;
}

bool IsOs_WINNT_2000()
{
    const MYOSVERSION v = GetOsVersion();
    return v.os == OS_WINNT && v.major_ver > 4;
}

bool IsOs_WINNT_2000_Only()
{
    const MYOSVERSION v = GetOsVersion();
    return v.os == OS_WINNT && v.major_ver == 5 && v.minor_ver == 0;
}

bool IsOs_SOLARIS() { return GetOsVersion().os == OS_SOLARIS; }

// The search covers the whole os-release text, so the words may stand in any of its fields.
bool IsOs_LINUX_RedHat() { return lowerDistributionInfo().find("red hat") != std::string::npos; }
bool IsOs_LINUX_Ubuntu() { return lowerDistributionInfo().find("ubuntu") != std::string::npos; }

bool IsOs_LINUX_RedHat_7_Only() { return IsOs_LINUX_RedHat() && GetOsVersionID().HaveCommonPrefix(Version("7", ".")); }

bool IsOs_LINUX_Ubuntu_1804_OrGreater()
{
    // The name test is needed as well, since another distribution's version number could also be
    // 18.04 or higher.
    return IsOs_LINUX_Ubuntu() && GetOsVersionID().compare(Version("18.04", ".")) >= 0;
}

bool IsOs_PalmWebOS()
{
    struct stat st;
    return GetOsVersion().os == OS_LINUX && stat((TestSeams::ProcRoot() + "/nduid").c_str(), &st) == 0;
}

// The last three tests are constant false below, so the result rests on IsOs_PalmWebOS.
bool IsOsType_Mobile() { return IsOs_PalmWebOS() || IsOs_AppleIOS() || IsOs_Android() || IsOs_ChromeOS(); }

// From here on the answers are constants that read nothing; CheckOsVersion ignores both arguments.
bool CheckOsVersion(unsigned char, unsigned char) { return false; }
bool IsOs_WINNT_XP() { return false; }
bool IsOs_WINNT_XP_Only() { return false; }
bool IsOs_WINNT_XP_HomeEdition() { return false; }
bool IsOs_WINNT_2K3_Only() { return false; }
bool IsOs_Wow64() { return false; }
bool IsOs_Wow64_ARM64() { return false; }
bool IsOs_WIN_VISTA() { return false; }
bool IsOs_WIN_VISTA_Only() { return false; }
bool IsOs_WIN_7() { return false; }
bool IsOs_WIN_7_Only() { return false; }
bool IsOs_WIN_7_SP1() { return false; }
bool IsOs_WIN_8() { return false; }
bool IsOs_WIN_8_Only() { return false; }
bool IsOs_WIN_8Point10() { return false; }
bool IsOs_WIN_8Point10_Only() { return false; }
bool IsOs_WIN_10() { return false; }
bool IsOs_WIN_10_Only() { return false; }
bool IsOs_WIN_11() { return false; }
bool IsOs_WIN_11_Only() { return false; }
bool IsOs_WIN_Server() { return false; }
bool IsOs_MAC() { return false; }
bool IsOS_MacOSX_10_9_OrGreater() { return false; }
bool IsOS_MacOSX_10_10_OrGreater() { return false; }
bool IsOS_MacOSX_10_11_OrGreater() { return false; }
bool IsOS_MacOSX_With_ARP_Bug() { return false; }
bool IsOS_MacOSX_10_12_OrGreater() { return false; }
bool IsOS_MacOSX_10_13_OrGreater() { return false; }
bool IsOS_MacOSX_10_15_OrGreater() { return false; }
bool IsOS_MacOS_11_OrGreater() { return false; }
bool IsOs_AppleIOS() { return false; }
bool IsOs_WindowsPhone() { return false; }
bool IsOS_AppleIOS_7_OrGreater() { return false; }
bool IsOS_AppleIOS_10_OrGreater() { return false; }
bool IsOS_AppleIOS_12_OrGreater() { return false; }
bool IsOs_Android() { return false; }
bool IsOs_ChromeOS() { return false; }
