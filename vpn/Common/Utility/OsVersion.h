#pragma once
// Which operating system and distribution the client runs on. Nothing is
// cached: every call reads the distribution file again. The distribution
// file is "os-release" under the /etc root, else the first line of
// "version" under the /proc root, else the first line of "issue" under the
// /etc root (roots from the test seams).
#include <cstdint>
#include <string>

#include "Common/Utility/Version.h"

enum MYOSVER_OS {
    OS_UNKNOWN = 0,
    OS_WIN3X = 1,
    OS_WIN9X = 2,
    OS_WINNT = 3,
    OS_WINCE = 4,
    OS_MAC = 5,
    OS_LINUX = 6,
    OS_SOLARIS = 7,
    OS_DARWIN = 8,
    OS_APPLE_IOS = 9,
    OS_GOOGLE_ANDROID = 10,
    OS_UWP = 11,
    OS_GOOGLE_CHROMEOS = 12,
};

struct MYOSVERSION {
    MYOSVER_OS os;
    uint32_t major_ver;
    uint32_t minor_ver;
    uint32_t build_ver;
    char szPlatformType[64];
    char szPlatformVersion[256];
};

// os is OS_LINUX, the numbers 0, the type "Linux"; the version text is the
// distribution's NAME and VERSION, else the kernel's uname fields, else
// "Unknown".
MYOSVERSION GetOsVersion();
void GetOs_PlatformTypeString(char* pStr, unsigned int strLen);
void GetOs_PlatformVersionString(char* pStr, unsigned int strLen);
// The distribution's VERSION_ID; the zero version without one.
Version GetOsVersionID();
// "Ubuntu", "RHEL" or "Linux", followed by a blank and the version unless it
// is the zero version. `ver` is shown when it is not zero; otherwise the
// detected version when bDetectOSVer.
std::string GetFriendlyOSInfo(const bool& bDetectOSVer, const Version& ver);

// One value of a text of KEY=value lines. The key counts only at the start of
// a line, so NAME is not found inside PRETTY_NAME. A value in double quotes is
// the text up to the closing quote (none: false); otherwise it runs to the
// first non-printable character or the end of the text.
bool getOSIDValue(const std::string& rstrDistroInfo, const std::string& rstrParameterName,
                  std::string& rstrParameterValue);

bool IsOs_LINUX();
bool IsOs_UNKNOWN();
bool IsOs_WIN32();
bool IsOs_WINNT_2000();
bool IsOs_WINNT_2000_Only();
bool IsOs_SOLARIS();
bool IsOs_LINUX_RedHat();
bool IsOs_LINUX_Ubuntu();
bool IsOs_LINUX_RedHat_7_Only();
bool IsOs_LINUX_Ubuntu_1804_OrGreater();
bool IsOs_PalmWebOS();
bool IsOsType_Mobile();

// Questions about other platforms: always false here.
bool CheckOsVersion(unsigned char major, unsigned char minor);
bool IsOs_WINNT_XP();
bool IsOs_WINNT_XP_Only();
bool IsOs_WINNT_XP_HomeEdition();
bool IsOs_WINNT_2K3_Only();
bool IsOs_Wow64();
bool IsOs_Wow64_ARM64();
bool IsOs_WIN_VISTA();
bool IsOs_WIN_VISTA_Only();
bool IsOs_WIN_7();
bool IsOs_WIN_7_Only();
bool IsOs_WIN_7_SP1();
bool IsOs_WIN_8();
bool IsOs_WIN_8_Only();
bool IsOs_WIN_8Point10();
bool IsOs_WIN_8Point10_Only();
bool IsOs_WIN_10();
bool IsOs_WIN_10_Only();
bool IsOs_WIN_11();
bool IsOs_WIN_11_Only();
bool IsOs_WIN_Server();
bool IsOs_MAC();
bool IsOS_MacOSX_10_9_OrGreater();
bool IsOS_MacOSX_10_10_OrGreater();
bool IsOS_MacOSX_10_11_OrGreater();
bool IsOS_MacOSX_With_ARP_Bug();
bool IsOS_MacOSX_10_12_OrGreater();
bool IsOS_MacOSX_10_13_OrGreater();
bool IsOS_MacOSX_10_15_OrGreater();
bool IsOS_MacOS_11_OrGreater();
bool IsOs_AppleIOS();
bool IsOs_WindowsPhone();
bool IsOS_AppleIOS_7_OrGreater();
bool IsOS_AppleIOS_10_OrGreater();
bool IsOS_AppleIOS_12_OrGreater();
bool IsOs_Android();
bool IsOs_ChromeOS();
