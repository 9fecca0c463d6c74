// Readers of the preferences and profiles on other threads while one thread
// reloads them again and again (a changed profile file, then a forced
// reload): every reload replaces the files and the profile manager, so a
// reader that held a bare pointer would read freed memory. Each family of
// readers runs on its own thread: the core's host and user accessors, the
// connection manager's (connect set-up, answers), enrollment data, token
// prompts, and headend selection with its cache. Run under AddressSanitizer
// and ThreadSanitizer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/AHS/CHeadendSelection.h"
#include "Api/AHS/CSelectionCache.h"
#include "Api/ConnectMgr.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Utility/URL.h"
#include "CoreHarness.h"
#include "support/RecordingClientHub.h"

namespace {

using coreharness::CoreHarness;

const char kProfile[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n<ClientInitialization>\n"
                        "<EnableAutomaticServerSelection UserControllable=\"true\">true"
                        "</EnableAutomaticServerSelection>\n"
                        "<ProxySettings>Override</ProxySettings>\n"
                        "<CertificateEnrollment><CertificateImportStore>User</CertificateImportStore>"
                        "</CertificateEnrollment>\n"
                        "</ClientInitialization>\n<ServerList>\n"
                        "<HostEntry><HostName>Main</HostName><HostAddress>127.0.0.9</HostAddress></HostEntry>\n"
                        "<HostEntry><HostName>Lab</HostName><HostAddress>127.0.0.10</HostAddress></HostEntry>\n"
                        "</ServerList>\n</QuillonProfile>\n";

constexpr int kReloads = 150;

// Sets the file's modification time to whole second n, so each rescan finds
// the profile changed.
void stamp(const std::string& path, int n)
{
    struct timespec times[2] = {{1000000 + n, 0}, {1000000 + n, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

TEST(PreferenceReloadRace, ReadersOnOtherThreadsSurviveReloads)
{
    CoreHarness h(kProfile);
    const std::string profilePath = h.root.path() + "/vpn/profile/test.xml";
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    ASSERT_TRUE(prefs != nullptr);
    ASSERT_EQ(0, prefs->loadPreferencesForHost("Main", VPN_TUNNEL_SCOPE_USER));

    long status = -1;
    std::unique_ptr<CHeadendSelection> selection(new CHeadendSelection(h.core.get(), "Main", 0, status));
    ASSERT_EQ(0, status);
    testsupport::RecordingClientHub sdiHub;

    // Each family reads until the reloads are over, and at least once after
    // the first reload began.
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    const std::vector<std::function<void()>> families = {
        [&] {  // the core's host and user accessors
            h.core->getHostNames();
            h.core->getHostEntries();
            h.core->getDefaultHostName();
            if (const auto profiles = h.core->getProfileMgr()) {
                const auto settings = profiles->getHostInitSettings("Main", false);
                ASSERT_NE(nullptr, settings);
                settings->isEnabled(AutoReconnect);
                EXPECT_NE(nullptr, settings->getCertificateEnrollment());
            }
        },
        [&] {  // connect set-up and answers, through the connection manager
            if (const auto profiles = h.mgr()->getProfileMgr()) {
                EXPECT_EQ("127.0.0.9", profiles->getHostProfile("Main").getHostAddress());
                long urlStatus = 0;
                EXPECT_TRUE(profiles->IsHostInProfile(URL(urlStatus, "https://127.0.0.10")));
            }
            if (const auto user = h.mgr()->getUserPreferences()) {
                user->getDefaultUser();
                user->getDefaultGroup();
            }
        },
        [&] {  // enrollment data
            ConnectPromptInfo prompt("Connect");
            h.mgr()->updateConnectPromptForManualSCEP("Main", prompt);
        },
        [&] {  // token prompts
            SDIMgr sdi(sdiHub);
        },
        [&] {  // headend selection and its cache
            selection->getProxyServer();
            CSelectionCache* cache = CSelectionCache::acquireInstance();
            ASSERT_NE(nullptr, cache);
            cache->updateCache();
            cache->buildCacheFromPrefs();
            cache->releaseInstance();
        },
        [&] {  // the profiles of headend selection
            selection->getHeadendListFromProfile("Main");
        },
    };

    std::vector<std::thread> readers;
    for (const auto& family : families) {
        readers.emplace_back([&, family] {
            bool counted = false;
            do {
                family();
                if (!counted) {
                    counted = true;
                    ++started;
                }
            } while (!done.load());
        });
    }
    for (int i = 0; i < kReloads; ++i) {
        stamp(profilePath, i);
        EXPECT_EQ(0, prefs->loadPreferencesForHost("Main", VPN_TUNNEL_SCOPE_USER));
        EXPECT_EQ(0, prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER));
    }
    // The reloads end only after every family has read at least once.
    while (started.load() < static_cast<int>(families.size())) {
        stamp(profilePath, kReloads);
        EXPECT_EQ(0, prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER));
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
}

}  // namespace
