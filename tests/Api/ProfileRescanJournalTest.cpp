// Rescans of the profiles through the preference manager, which hands its
// profile manager out as a snapshot and puts a new one in place when the
// files change: the profiles callback hears of each scan once, and each scan
// is logged as a reload in place would log it, line for line and in order.
// The records are read back from the real journal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Api/IProfilesCB.h"
#include "Api/PreferenceSetup.h"
#include "Common/Logging/CAppLog.h"
#include "support/Journal.h"

using namespace prefsetup;

namespace {

class CountingProfilesCB : public IProfilesCB {
public:
    long OnLoadingProfiles() override
    {
        ++calls;
        return 0;
    }
    std::atomic<int> calls{0};
};

// The lines of a scan, as its records begin.
const char kObsolete[] = "Cached profile data is obsolete, will force reload.";
const char kUnloaded[] = "Not first time profiles loaded, unloaded profiles";
const char kReloading[] = "Reloading client profiles";
const char kLoaded[] = "Loaded profiles:";
const char kNoProfile[] = "No profile is available.";

// A temporary install root and home, the profile component's detailed lines
// on, and the log going to the journal.
class ProfileRescanJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::EnsureJournald());
        root.dir.write("debuglogconfig.json", "{\"qv_profiles\": 3}");
        long status = -1;
        log = std::make_unique<CAppLog>(status, "wrb_vpnapi", nullptr);
        ASSERT_EQ(0, status);
        corp = root.dir.write("vpn/profile/corp.xml", kCorpProfile);
    }

    // Runs the step and answers the scan lines it logged, in journal order.
    template <typename Step>
    std::vector<std::string> scanLinesOf(Step step)
    {
        const std::string begin = testsupport::UniqueMarker("rescan-begin");
        const std::string end = testsupport::UniqueMarker("rescan-end");
        CAPPLOG_DEBUG(DBG_Informational, "%s", begin.c_str());
        step();
        CAPPLOG_DEBUG(DBG_Informational, "%s", end.c_str());
        EXPECT_EQ(1u, testsupport::ReadOwnRecords(end).size());
        std::vector<std::string> lines;
        bool inStep = false;
        for (const auto& record : testsupport::ReadOwnRecords("")) {
            const std::string& message = record.at("MESSAGE");
            if (message.find(end) != std::string::npos) {
                break;
            }
            inStep = inStep || message.find(begin) != std::string::npos;
            for (const char* line : {kObsolete, kUnloaded, kReloading, kLoaded, kNoProfile}) {
                if (inStep && message.find(line) != std::string::npos) {
                    lines.push_back(line);
                }
            }
        }
        return lines;
    }

    TempDir home;
    HomeSeam seam{home};
    TempInstallRoot root;
    std::unique_ptr<CAppLog> log;
    std::string corp;
};

TEST_F(ProfileRescanJournal, EachScanIsAnnouncedOnceAndLoggedAsAReload)
{
    const auto callback = std::make_shared<CountingProfilesCB>();
    Manager mgr(false, nullptr, callback);
    using Lines = std::vector<std::string>;
    const auto loadCorp = [&] { EXPECT_EQ(0, mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER)); };
    const auto loadForHost = [&] {
        EXPECT_EQ(0, mgr->loadPreferencesForHost("vpn.example.com", VPN_TUNNEL_SCOPE_USER));
    };

    // The first scan loads: no earlier profiles to unload.
    EXPECT_EQ(Lines({kObsolete, kLoaded}), scanLinesOf(loadCorp));
    EXPECT_EQ(1, callback->calls);

    // Nothing changed: a scan, announced, that logs nothing.
    EXPECT_EQ(Lines(), scanLinesOf(loadCorp));
    EXPECT_EQ(2, callback->calls);

    // A changed file: one scan, which unloads the earlier profiles and
    // reloads them.
    Environment::shiftModificationTime(corp, 10);
    EXPECT_EQ(Lines({kObsolete, kUnloaded, kReloading, kLoaded}), scanLinesOf(loadCorp));
    EXPECT_EQ(3, callback->calls);

    // Every profile gone: each scan says there is none, whether or not it
    // had something to unload.
    ASSERT_EQ(0, unlink(corp.c_str()));
    for (int scan = 4; scan <= 5; ++scan) {
        EXPECT_EQ(Lines({kNoProfile}), scanLinesOf(loadCorp)) << scan;
        EXPECT_EQ(scan, callback->calls);
    }

    // A profile again: the profiles loaded before were unloaded, so this is
    // a reload, not a first load.
    root.dir.write("vpn/profile/corp.xml", kCorpProfile);
    EXPECT_EQ(Lines({kObsolete, kUnloaded, kReloading, kLoaded}), scanLinesOf(loadForHost));
    // Two scans: the host's own, then the load's, which finds nothing new.
    EXPECT_EQ(7, callback->calls);
}

}  // namespace
