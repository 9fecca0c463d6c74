#pragma once
// A temporary install root and home for the preference manager's tests, with
// hand-written profiles, preferences files and policy files, and a holder that
// creates the manager and releases it at the end of a test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Api/IProfilesCB.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/UserPreferences.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"
#include "support/TempInstallRoot.h"

namespace prefsetup {

// The head-office profile: some preferences the user may control, some not,
// certificate pinning on with one profile-wide pin, two SSL gateways.
inline const char kCorpProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <AutoConnectOnStart UserControllable="true">false</AutoConnectOnStart>
    <MinimizeOnConnect UserControllable="false">true</MinimizeOnConnect>
    <LocalLanAccess UserControllable="true">false</LocalLanAccess>
    <AutoReconnect UserControllable="false">true
      <AutoReconnectBehavior UserControllable="false">ReconnectAfterResume</AutoReconnectBehavior>
    </AutoReconnect>
    <ProxySettings UserControllable="true">Native</ProxySettings>
    <PPPExclusion UserControllable="true">Disable
      <PPPExclusionServerIP UserControllable="true"></PPPExclusionServerIP>
    </PPPExclusion>
    <IPProtocolSupport>IPv6,IPv4</IPProtocolSupport>
    <CertificatePinning>true</CertificatePinning>
    <CertificatePinList>
      <Pin Subject="Corp Root CA" Issuer="Corp Root CA">Q1</Pin>
    </CertificatePinList>
  </ClientInitialization>
  <ServerList>
    <HostEntry>
      <HostName>Main</HostName>
      <HostAddress>vpn.example.com</HostAddress>
      <CertificatePinList>
        <Pin Subject="vpn.example.com" Issuer="Corp Issuing CA">P1</Pin>
        <Pin Subject="vpn.example.com" Issuer="Corp Issuing CA">P2</Pin>
      </CertificatePinList>
    </HostEntry>
    <HostEntry>
      <HostName>Bare</HostName>
      <HostAddress>bare.example.com</HostAddress>
    </HostEntry>
  </ServerList>
</QuillonProfile>
)";

// The lab profile: the user controls AutoReconnect here; pinning is off.
inline const char kLabProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <AutoReconnect UserControllable="true">true</AutoReconnect>
    <CertificatePinning>false</CertificatePinning>
    <CertificatePinList>
      <Pin Subject="Lab Root" Issuer="Lab Root">L1</Pin>
    </CertificatePinList>
  </ClientInitialization>
  <ServerList>
    <HostEntry>
      <HostName>Lab</HostName>
      <HostAddress>lab.example.com</HostAddress>
      <CertificatePinList>
        <Pin Subject="lab.example.com" Issuer="Lab Root">L2</Pin>
      </CertificatePinList>
    </HostEntry>
  </ServerList>
</QuillonProfile>
)";

// The machine's file: auto-connect on, proxy ignored, LAN access on.
inline const char kGlobalFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayPreferences>
<DefaultHostName>Main</DefaultHostName>
<ControllablePreferences><AutoConnectOnStart>true</AutoConnectOnStart><LocalLanAccess>true</LocalLanAccess><ProxySettings>IgnoreProxy</ProxySettings></ControllablePreferences>
</GlimmerwayPreferences>
)";

// The user's file: auto-connect off, and two values the head-office profile
// does not let the user control.
inline const char kUserFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayPreferences>
<DefaultUser>alice</DefaultUser>
<DefaultGroup>staff</DefaultGroup>
<ControllablePreferences><AutoConnectOnStart>false</AutoConnectOnStart><AutoReconnect>false</AutoReconnect><MinimizeOnConnect>false</MinimizeOnConnect></ControllablePreferences>
</GlimmerwayPreferences>
)";

inline const char kPolicyWithServer[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayLocalPolicy>
<UpdatePolicy>
<AuthorizedServerList>
<ServerName>vpn.example.com</ServerName>
</AuthorizedServerList>
</UpdatePolicy>
</GlimmerwayLocalPolicy>
)";

// Breaks off inside an element: the policy file fails to parse.
inline const char kBrokenPolicy[] = "<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy>\n<FipsMode>false</Fips";

// The home seam is set before the install root reloads the seams.
struct HomeSeam {
    explicit HomeSeam(const TempDir& home) { setenv("QUILLON_TEST_HOME", home.path().c_str(), 1); }
    ~HomeSeam() { unsetenv("QUILLON_TEST_HOME"); }
};

class Environment {
public:
    TempDir home;

private:
    HomeSeam m_seam{home};

public:
    TempInstallRoot root;
    testsupport::CapturedLog log;

    std::string profileDir() const { return root.dir.path() + "/vpn/profile/"; }
    std::string profile(const std::string& name, const std::string& content) const
    {
        return root.dir.write("vpn/profile/" + name, content);
    }
    std::string globalFile(const std::string& content) const { return root.dir.write("vpn/.glimmerway_global", content); }
    std::string globalPath() const { return root.dir.file("vpn/.glimmerway_global"); }
    std::string userFile(const std::string& content) const { return home.write(".vpn/.glimmerway", content); }
    std::string userPath() const { return home.file(".vpn/.glimmerway"); }
    std::string policy(const std::string& content) const
    {
        return root.dir.write("GlimmerwayLocalPolicy.xml", content);
    }

    // The usual set: both profiles and both preferences files.
    void writeAll() const
    {
        profile("corp.xml", kCorpProfile);
        profile("lab.xml", kLabProfile);
        globalFile(kGlobalFile);
        userFile(kUserFile);
    }

    // Moves a file's modification time by whole seconds, so a rescan sees it
    // changed without waiting for the clock.
    static void shiftModificationTime(const std::string& path, long seconds)
    {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        struct utimbuf times {};
        times.actime = info.st_atime;
        times.modtime = info.st_mtime + seconds;
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
};

// Runs a change on the file of the scope in force, through the process's
// preference manager, as the library's own writers do.
inline void changeFile(PreferenceScope scope, const PreferenceMgr::FileChange& change)
{
    PreferenceMgr* pMgr = PreferenceMgr::acquireInstance();
    ASSERT_NE(nullptr, pMgr);
    EXPECT_EQ(0, pMgr->changePreferenceFile(scope, change));
    pMgr->releaseInstance();
}

// Writes the automatic values of the file in force; whether that worked.
inline bool storeAutomatic(PreferenceScope scope)
{
    bool stored = false;
    changeFile(scope, [&stored](UserPreferences& file) { stored = file.storeAutomaticPreferences(); });
    return stored;
}

// The one manager instance of a test; released (to a count of 0) at the end.
class Manager {
public:
    explicit Manager(bool bPrivileged = false, IPreferenceUpdateCB* pCB = nullptr,
                     const std::weak_ptr<IProfilesCB>& profilesCB = std::weak_ptr<IProfilesCB>())
    {
        status = PreferenceMgr::createSingletonInstance(m_pMgr, bPrivileged, pCB, VPN_TUNNEL_SCOPE_USER, true,
                                                        profilesCB);
        EXPECT_EQ(status, 0);
    }
    ~Manager()
    {
        while (m_pMgr != nullptr && PreferenceMgr::GetAcquisitionCount() > 0) {
            m_pMgr->releaseInstance();
        }
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    PreferenceMgr* operator->() const { return m_pMgr; }
    PreferenceMgr& operator*() const { return *m_pMgr; }

    std::string value(PreferenceId id) const
    {
        std::string v;
        EXPECT_EQ(m_pMgr->getPreferenceValue(id, v), 0) << PreferenceBase::getPreferenceNameFromId(id);
        return v;
    }
    // The preference as one file's collection holds it; null when absent.
    // The file in force holds it, for a test that runs no reload meanwhile.
    Preference* inFile(PreferenceScope scope, PreferenceId id) const
    {
        Preference* pPref = nullptr;
        m_pMgr->changePreferenceFile(scope, [&](UserPreferences& file) {
            CAutoLock guard(file.getPreferencesLock());
            if (!file.getPreferenceInfo()->getPreference(id, pPref)) {
                pPref = nullptr;
            }
        });
        return pPref;
    }

    long status = -1;

private:
    PreferenceMgr* m_pMgr = nullptr;
};

}  // namespace prefsetup
