// The preference manager's instance, loading, precedence, callbacks, local
// policy and legacy-file copy, on real files in a temporary install root and
// home.
#include "Api/PreferenceMgr.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Api/PreferenceSetup.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/ProfileMgr.h"
#include "Api/TransportPreferences.h"
#include "Common/Xml/LocalQVPolicyInfo.h"

using namespace prefsetup;

namespace {

// Counts completed loads; optionally overrides one preference.
class RecordingCB : public IPreferenceUpdateCB {
public:
    void OnLoadPreferencesComplete() override { ++loads; }
    // With overrideId left at UnknownPreference this is false for the real preferences, so a plain
    // instance counts loads and overrides nothing.
    bool IsPreferenceOverridable(PreferenceId prefId) override { return prefId == overrideId; }
    void OverridePreferenceValue(PreferenceId, std::string& value, bool& overridden) override
    {
        // The identifier is ignored: the callback relies on the manager asking
        // IsPreferenceOverridable first. Setting overridden only offers the new value; the manager
        // still checks it and may keep the old one.
        ++asked;
        value = newValue;
        overridden = true;
    }
    ~RecordingCB() override = default;

    // The counters are atomic because loads may run on other threads. newValue is a plain string,
    // so a test may change it only between loads.
    std::atomic<int> loads{0};
    std::atomic<int> asked{0};
    PreferenceId overrideId = UnknownPreference;
    std::string newValue;
};

// Follows the count through one life: creation makes it 1, two acquisitions 3, two releases 1,
// another acquisition 2, and two more releases 0. Creation counts as an acquisition and needs its
// own release.
TEST(PreferenceMgrInstance, CreateAcquireRelease)
{
    Environment env;
    // Holds only if earlier tests in the process gave back every reference, since the instance and
    // its count are shared by the whole process.
    EXPECT_EQ(PreferenceMgr::acquireInstance(), nullptr);
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u);

    PreferenceMgr* pMgr = nullptr;
    // The fifth argument is true here, which creates the manager without loading anything; the
    // next test passes false and finds preferences loaded.
    ASSERT_EQ(PreferenceMgr::createSingletonInstance(pMgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                     std::weak_ptr<IProfilesCB>()),
              0);
    ASSERT_NE(pMgr, nullptr);
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 1u);

    PreferenceMgr* pSecond = nullptr;
    // A second creation neither hands out the existing instance nor takes a reference, so the
    // caller has nothing to release after this error.
    EXPECT_EQ(PreferenceMgr::createSingletonInstance(pSecond, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                     std::weak_ptr<IProfilesCB>()),
              PREFERENCEMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(pSecond, nullptr);
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 1u);

    EXPECT_EQ(PreferenceMgr::acquireInstance(), pMgr);
    EXPECT_EQ(PreferenceMgr::acquireInstance(), pMgr);
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 3u);
    pMgr->releaseInstance();
    pMgr->releaseInstance();
    EXPECT_EQ(PreferenceMgr::acquireInstance(), pMgr);
    pMgr->releaseInstance();
    pMgr->releaseInstance();
    // The count is read through the class, because the last release ends the instance and pMgr
    // must not be used after it.
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u);
    EXPECT_EQ(PreferenceMgr::acquireInstance(), nullptr);
}

TEST(PreferenceMgrInstance, CreateWithLoadReadsTheDefaultProfile)
{
    Environment env;
    env.writeAll();
    PreferenceMgr* pMgr = nullptr;
    // No load call follows: creation itself reads the files. The global file's ProxySettings value
    // is in force while the current profile name stays empty, which stands for the default
    // settings.
    ASSERT_EQ(PreferenceMgr::createSingletonInstance(pMgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, false,
                                                     std::weak_ptr<IProfilesCB>()),
              0);
    std::string value;
    EXPECT_EQ(pMgr->getPreferenceValue(ProxySettings, value), 0);
    EXPECT_EQ(value, "IgnoreProxy");
    EXPECT_EQ(pMgr->getCurrentProfile(), "");
    // This test doesn't use the Manager helper, so it must release the instance itself or the next
    // creation in the process would fail.
    pMgr->releaseInstance();
}

TEST(PreferenceMgrLoad, BeforeAnyLoadNothingIsThere)
{
    Environment env;
    Manager mgr;
    // A failed read must clear the caller's string, so that an old value can't pass for an answer.
    std::string value = "stale";
    EXPECT_EQ(mgr->getPreferenceValue(AutoReconnect, value), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(value, "");
    std::shared_ptr<const ProfileMgr> pProfiles;
    EXPECT_EQ(mgr->getProfileMgr(pProfiles), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    std::shared_ptr<const UserPreferences> pFile;
    EXPECT_EQ(mgr->getParsedPreferenceFile(User, pFile), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    // The combined scope names two files, so there is no single parsed file to hand out. It is
    // rejected as an unexpected scope, not reported as something still to be loaded.
    EXPECT_EQ(mgr->getParsedPreferenceFile(UserAndGlobal, pFile), PREFERENCEMGR_ERROR_UNEXPECTED);
}

// A value comes from the user file first, then the global file, then the profile. Before that
// order applies, the load discards file values for preferences the profile doesn't let the user
// control, so such a value can't win even from the user file.
TEST(PreferenceMgrLoad, UserBeforeGlobalBeforeProfileAndUncontrolledValuesDropped)
{
    Environment env;
    env.writeAll();
    Manager mgr;
    // Given as a full path, while the current profile below is the bare file name.
    ASSERT_EQ(mgr->loadPreferences("", env.profileDir() + "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->getCurrentProfile(), "corp.xml");

    struct Row {
        PreferenceId id;
        const char* value;
        // False covers two situations: the value was dropped at load, as with AutoReconnect, or no
        // file had one, as with IPProtocolSupport, which comes from the profile.
        bool bStored;  // a file still holds it after the load
    };
    const Row rows[] = {
        {AutoConnectOnStart, "false", true},   // user file over global file over profile
        {ProxySettings, "IgnoreProxy", true},  // global file over profile
        {LocalLanAccess, "true", true},        // global file; the user file lacks it
        {AutoReconnect, "true", false},        // not user-controllable: the user's "false" dropped
        {MinimizeOnConnect, "true", false},    // the same
        {IPProtocolSupport, "IPv6,IPv4", false},
    };
    for (const Row& row : rows) {
        const std::string name = PreferenceBase::getPreferenceNameFromId(row.id);
        EXPECT_EQ(mgr.value(row.id), row.value) << name;
        EXPECT_EQ(mgr->IsPrefStoredControllablePref(row.id), row.bStored) << name;
    }
    // AutoConnectOnStart belongs to both files: the global object takes the
    // user's value. LocalLanAccess, missing from the user file, keeps the
    // global one and the gap is logged.
    ASSERT_NE(mgr.inFile(Global, AutoConnectOnStart), nullptr);
    EXPECT_EQ(mgr.inFile(Global, AutoConnectOnStart)->getPreferenceValue(), "false");
    EXPECT_EQ(mgr.inFile(Global, LocalLanAccess)->getPreferenceValue(), "true");
    EXPECT_TRUE(env.log.has("PreferenceInfo::getPreference"));

    // The lab profile lets the user control AutoReconnect: the user's value
    // is in force there.
    ASSERT_EQ(mgr->loadPreferences("", "lab.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    // The earlier drop happened in memory only. Nothing was saved, so this load finds the user's
    // "false" on disk again.
    EXPECT_EQ(mgr.value(AutoReconnect), "false");
    EXPECT_EQ(mgr.value(MinimizeOnConnect), "false");
}

// The callback's counter is the measure: it goes up once for each load that really runs, while a
// skipped load also returns 0 and can't be told apart by its status.
TEST(PreferenceMgrLoad, ReloadsOnlyWhenSomethingChanged)
{
    Environment env;
    env.writeAll();
    RecordingCB cb;
    Manager mgr(false, &cb);

    // First load with the default settings makes the profile manager.
    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 1);
    // Cleared so that the log checks below see the second call alone. The settings dump belongs to
    // a real load, and its absence confirms the skip.
    env.log.clear();
    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 1);
    EXPECT_TRUE(env.log.has("Using default preferences."));
    EXPECT_FALSE(env.log.has("Current Preference Settings"));

    // A different profile name is enough to load again (1 to 2), repeating it is not (still 2),
    // and the third argument forces a load with nothing changed (2 to 3).
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 2);
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 2);
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 3);

    // A profile file with a new modification time: the rescan reports the
    // change and the same user and profile load again.
    const std::string corp = env.profile("corp.xml", std::string(kCorpProfile));
    // The contents are identical, so only the time can trigger the reload. It is shifted
    // explicitly because a file rewritten this quickly could end up with the same modification
    // time.
    Environment::shiftModificationTime(corp, 10);
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 4);
}

TEST(PreferenceMgrLoad, LoadForHostReloadsAfterTheProfileChanged)
{
    Environment env;
    env.writeAll();
    RecordingCB cb;
    Manager mgr(false, &cb);
    // The host picks the profile: corp.xml lists it, and letter case doesn't matter. The
    // lower-case spelling below therefore resolves to the same profile and causes no second load.
    ASSERT_EQ(mgr->loadPreferencesForHost("VPN.example.com", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->getCurrentProfile(), "corp.xml");
    EXPECT_EQ(mgr.value(IPProtocolSupport), "IPv6,IPv4");
    EXPECT_EQ(cb.loads, 1);
    ASSERT_EQ(mgr->loadPreferencesForHost("vpn.example.com", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 1);

    std::string changed(kCorpProfile);
    // Nine is the length of "IPv6,IPv4". If the profile text no longer held it, find would return
    // npos and replace would throw, so a changed fixture can't go unnoticed.
    changed.replace(changed.find("IPv6,IPv4"), 9, "IPv4");
    Environment::shiftModificationTime(env.profile("corp.xml", changed), 10);
    ASSERT_EQ(mgr->loadPreferencesForHost("vpn.example.com", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 2);
    // Checks the content as well as the count: the reload must have read the edited file, not
    // repeated what was already in memory.
    EXPECT_EQ(mgr.value(IPProtocolSupport), "IPv4");

    // A host no profile lists gets the default settings.
    ASSERT_EQ(mgr->loadPreferencesForHost("elsewhere.example.net", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->getCurrentProfile(), "");
}

TEST(PreferenceMgrLoad, ProfileNameKeepsOnlyItsFileName)
{
    Environment env;
    env.writeAll();
    // A corp.xml with the lab profile's contents outside the profile directory. Were its path
    // followed, AutoReconnect would read "false"; reading "true" shows that the profile
    // directory's own corp.xml was used.
    const std::string outside = env.root.dir.write("elsewhere/corp.xml", kLabProfile);
    Manager mgr;
    struct Case {
        std::string profile;
        const char* current;
        const char* autoReconnect;  // "false" only where the lab profile is in force
    };
    // Everything up to the last separator is cut off. "../../lab.xml" becomes lab.xml, which
    // exists in the profile directory, while a path ending in a separator leaves an empty name and
    // so the default settings. A name without a matching profile is still reported as current,
    // although default settings apply.
    const Case cases[] = {
        {outside, "corp.xml", "true"},  // another directory: the profile directory's file
        {"../../lab.xml", "lab.xml", "false"},
        {env.profileDir() + "../profile/lab.xml/", "", "true"},
        {"missing.xml", "missing.xml", "true"},  // no such profile: default settings
    };
    for (const Case& c : cases) {
        // Forced, so each case really loads whatever the one before it left in force.
        ASSERT_EQ(mgr->loadPreferences("", c.profile, true, VPN_TUNNEL_SCOPE_USER), 0) << c.profile;
        EXPECT_EQ(mgr->getCurrentProfile(), c.current) << c.profile;
        EXPECT_EQ(mgr.value(AutoReconnect), c.autoReconnect) << c.profile;
    }
}

TEST(PreferenceMgrLoad, CorruptPreferencesFileDoesNotStopTheOthers)
{
    Environment env;
    env.writeAll();
    // Cut off inside an element name, so the file can't be parsed as XML. The load as a whole must
    // still succeed.
    env.userFile("<?xml version=\"1.0\"?>\n<GlimmerwayPreferences><ControllablePreferences><AutoConnectOn");
    Manager mgr;
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    // With an intact user file this preference reads "false", so "true" shows that nothing from
    // the broken file was taken over.
    EXPECT_EQ(mgr.value(AutoConnectOnStart), "true");  // the global file's
    EXPECT_EQ(mgr.value(ProxySettings), "IgnoreProxy");
}

TEST(PreferenceMgrCallbacks, OverrideAppliesOrIsRefused)
{
    struct Case {
        const char* returned;
        const char* effective;
        const char* logLine;
    };
    // An offered value must be one the preference accepts. "Override" is, and replaces
    // IgnoreProxy; "Direct" is not, so IgnoreProxy stays in force and the refusal is logged.
    const Case cases[] = {
        {"Override", "Override", "Overrided value for preference ProxySettings (from IgnoreProxy to Override)"},
        {"Direct", "IgnoreProxy", "Failed to override value for preference ProxySettings (from IgnoreProxy to Direct)"},
    };
    for (const Case& c : cases) {
        Environment env;
        env.writeAll();
        // The manager is given the addresses of both callbacks, so they are declared before it and
        // outlive it.
        RecordingCB first;
        RecordingCB second;
        first.overrideId = ProxySettings;
        first.newValue = c.returned;
        second.overrideId = ProxySettings;
        // The second callback wants the same preference but offers a different value. If it were
        // asked instead of the first, "Native" would show up as the effective value.
        second.newValue = "Native";
        Manager mgr(false, &first);
        ASSERT_EQ(mgr->AddPreferenceUpdateCB(&second), 0);
        ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        // Exactly one callback, the first that wants the preference, is asked.
        EXPECT_EQ(first.asked + second.asked, 1) << c.returned;
        EXPECT_EQ(mgr.value(ProxySettings), c.effective);
        EXPECT_TRUE(env.log.has(c.logLine)) << c.logLine;
        // Being passed over for the override doesn't matter here: completion of the load is
        // reported to every registered callback.
        EXPECT_EQ(first.loads, 1);
        EXPECT_EQ(second.loads, 1);
    }
}

// The callback given at creation counts as registered, so adding it again is a duplicate. Removing
// one that was never added succeeds; only a null pointer is an error.
TEST(PreferenceMgrCallbacks, RegistrationRules)
{
    Environment env;
    RecordingCB cb;
    RecordingCB other;
    Manager mgr(false, &cb);
    EXPECT_EQ(mgr->AddPreferenceUpdateCB(&cb), PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC);
    EXPECT_EQ(mgr->AddPreferenceUpdateCB(nullptr), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(mgr->RemovePreferenceUpdateCB(nullptr), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(mgr->RemovePreferenceUpdateCB(&other), 0);
    EXPECT_EQ(mgr->RemovePreferenceUpdateCB(&cb), 0);
    // Forced, so a load certainly runs. The zero count below then comes from the removal and not
    // from a skipped load.
    ASSERT_EQ(mgr->loadPreferences("", "", true, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.loads, 0);
    EXPECT_TRUE(env.log.has("Callback interface address set is empty."));
}

// A callback that hands work to other threads, which call the manager, and
// waits for them: the pass must run without the manager lock. Meanwhile other
// threads load and read.
class CallingBackCB : public IPreferenceUpdateCB {
public:
    explicit CallingBackCB(PreferenceMgr& mgr) : m_mgr(mgr) {}
    void OnLoadPreferencesComplete() override
    {
        // The loading thread waits here for the helper. If it still held the manager lock, the
        // helper would block on that lock and neither could go on. Calling from this thread
        // directly could hide the fault if the lock is recursive.
        std::thread helper([this] {
            PreferenceInfo listing;
            if (m_mgr.getPreferenceInfo(UserAndGlobal, listing) == 0) {
                ++listings;
            }
        });
        helper.join();
    }
    bool IsPreferenceOverridable(PreferenceId prefId) override { return prefId == LocalLanAccess; }
    void OverridePreferenceValue(PreferenceId, std::string& value, bool& overridden) override
    {
        std::string seen;
        // Capturing the local string by reference is valid because the helper is joined before the
        // string is read or goes out of scope.
        std::thread helper([this, &seen] { m_mgr.getPreferenceValue(ProxySettings, seen); });
        helper.join();
        // If the read failed, seen is not "IgnoreProxy" and both outputs stay untouched, so no
        // override is offered.
        if (seen == "IgnoreProxy") {
            value = "false";
            overridden = true;
        }
    }
    std::atomic<int> listings{0};

private:
    PreferenceMgr& m_mgr;
};

TEST(PreferenceMgrCallbacks, CallbackCallingBackFromOtherThreadsDoesNotDeadlock)
{
    Environment env;
    env.writeAll();
    Manager mgr;
    CallingBackCB cb(*mgr);
    ASSERT_EQ(mgr->AddPreferenceUpdateCB(&cb), 0);

    // Two loaders run 20 rounds each, so 40 loads complete. Two readers make 100 passes each
    // meanwhile.
    constexpr int kRounds = 20;
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&mgr, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Forced, because an unforced load might be skipped and run no callback, which
                // would make the expected number of listings unpredictable.
                mgr->loadPreferences("", t == 0 ? "corp.xml" : "lab.xml", true, VPN_TUNNEL_SCOPE_USER);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&mgr, &badReads] {
            for (int i = 0; i < kRounds * 5; ++i) {
                std::string value;
                const long status = mgr->getPreferenceValue(ProxySettings, value);
                // A read may come before the first load has finished and fail, which is allowed.
                // Once it succeeds it must give the global file's value, whichever of the two
                // profiles is in force.
                if (status == 0 && value != "IgnoreProxy") {
                    ++badReads;
                }
                // The pins are discarded; the call is there to read the profiles while the loaders
                // replace them.
                mgr->GetCertificatePins("vpn.example.com", PROTOCOL_TYPE_SSL);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(badReads, 0);
    // One successful listing per completed load, 2 * 20 = 40. A callback that was skipped, or a
    // listing that failed, lowers the number.
    EXPECT_EQ(cb.listings, 2 * kRounds);
    // cb needs the manager's address and is declared after it, so it is destroyed first. It has to
    // be unregistered here, or the manager would keep a pointer to a dead object.
    mgr->RemovePreferenceUpdateCB(&cb);
}

// The profile manager is handed out as a snapshot that readers use without
// a lock. An override of a value the profile supplies changes a copy that
// takes the snapshot's place: a snapshot held meanwhile keeps the profile's
// value, read on its own thread while the loads and overrides go on.
TEST(PreferenceMgrCallbacks, AnOverrideOfAProfileValueLeavesHeldSnapshotsAsTheyWere)
{
    Environment env;
    env.writeAll();
    RecordingCB cb;
    cb.overrideId = IPProtocolSupport;  // only the profile sets it
    cb.newValue = "IPv4";
    Manager mgr(false, &cb);
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr.value(IPProtocolSupport), "IPv4");

    // Reads the value out of a given snapshot without asking the manager, so held and current
    // snapshots can be compared by the same route.
    const auto profileValue = [](const std::shared_ptr<const ProfileMgr>& profiles) {
        const Preference* pPref = nullptr;
        const PreferenceInfo* pPrefs = profiles->getHostInitSettings("corp.xml", true)->getProfilePreferenceInfo();
        return pPrefs != nullptr && pPrefs->getPreference(IPProtocolSupport, pPref) ? pPref->getPreferenceValue()
                                                                                   : std::string("missing");
    };
    std::shared_ptr<const ProfileMgr> held;
    ASSERT_EQ(mgr->getProfileMgr(held), 0);
    // Taken before the reader starts and before the loop, this is the value the held snapshot must
    // still show at the end.
    const std::string before = profileValue(held);

    constexpr int kLoads = 50;
    std::atomic<bool> done{false};
    std::atomic<int> changed{0};
    std::thread reader([&] {
        // The condition is tested last, so at least one comparison takes place even if all loads
        // finish before the reader gets going.
        do {
            changed += profileValue(held) == before ? 0 : 1;
        } while (!done);
    });
    for (int i = 0; i < kLoads; ++i) {
        // Even rounds offer "IPv6" and odd ones "IPv4,IPv6". Neither equals the first load's
        // "IPv4", and neighbouring rounds differ, so every load brings a new value that both the
        // manager and a fresh snapshot must show.
        cb.newValue = i % 2 == 0 ? "IPv6" : "IPv4,IPv6";
        ASSERT_EQ(mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        EXPECT_EQ(mgr.value(IPProtocolSupport), cb.newValue);
        std::shared_ptr<const ProfileMgr> now;
        ASSERT_EQ(mgr->getProfileMgr(now), 0);
        EXPECT_EQ(profileValue(now), cb.newValue);
    }
    // Must come before the join, since the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(0, changed);
    EXPECT_EQ(profileValue(held), before);
    EXPECT_TRUE(env.log.has("Overrided value for preference IPProtocolSupport"));
}

// A transport reads a preference's value and Available flag on its own
// thread while another reloads the files: what it reads is never an object
// the reload has freed.
TEST(PreferenceMgrThreads, TransportReadsRaceAReload)
{
    Environment env;
    env.writeAll();
    Manager mgr;
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    std::atomic<bool> reloading{true};
    std::atomic<int> reads{0};
    std::atomic<int> badReads{0};
    std::thread transport([&] {
        while (reloading) {
            std::string value;
            bool available = false;
            const long status = TransportPreferences::GetPreferenceValue(AutoReconnect, value, available);
            // The reloads switch between lab, where the value is "false", and corp, where it is
            // "true", so either is valid at any moment. A failed status or other text counts as a
            // bad read.
            if (status != 0 || (value != "true" && value != "false")) {
                ++badReads;
            }
            // Counted for bad reads too. Otherwise a failing transport would leave the main thread
            // waiting forever for progress.
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i) {
        const int seen = reads;
        ASSERT_EQ(mgr->loadPreferences("", i % 2 == 0 ? "lab.xml" : "corp.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        // Waits until two more reads have finished than before this reload: with seen at 10, until
        // 12. This keeps 60 quick reloads from running past a transport thread that has hardly
        // been scheduled.
        while (reads < seen + 2) {
            std::this_thread::yield();
        }
    }
    reloading = false;
    transport.join();
    EXPECT_EQ(badReads, 0);
}

TEST(PreferenceMgrPolicy, BrokenPolicyKeepsFailingAndRestrictsCaching)
{
    Environment env;
    env.writeAll();
    env.policy(kBrokenPolicy);
    Manager mgr;
    // The reload reports its own code for the broken file, different from the one
    // LocalPolicyInForce gives below, so callers can't test both against a single value.
    EXPECT_EQ(mgr->reloadLocalPolicy(), PREFERENCEMGR_ERROR_NULL_POINTER);

    // Asked twice, because the failure must be reported on each call, not just the first. A
    // restrictive policy comes back along with the error, so a caller always has one to apply.
    for (int call = 0; call < 2; ++call) {
        STATUSCODE status = 0;
        const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
        EXPECT_EQ(status, PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED) << call;
        EXPECT_TRUE(policy.RestrictPrefCaching()[RESTRICT_PREF_CACHING_ALL]);
        EXPECT_TRUE(policy.UseFIPSMode());
        // Nobody may accept an untrusted server certificate.
        EXPECT_TRUE(policy.StrictCertTrustMode());
    }

    // The load goes on under the most restrictive policy: a save writes no
    // remembered value at all.
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    ASSERT_EQ(mgr->savePreferences(User), 0);
    const std::string written = TempDir::read(env.userPath());
    // DefaultUser is a remembered value and is withheld by the caching restriction.
    // AutoConnectOnStart is a controllable preference and is still written, so the file is not
    // simply emptied.
    EXPECT_EQ(written.find("DefaultUser"), std::string::npos) << written;
    EXPECT_NE(written.find("<AutoConnectOnStart>false</AutoConnectOnStart>"), std::string::npos) << written;

    // A repaired file is read by the reload.
    env.policy(kPolicyWithServer);
    EXPECT_EQ(mgr->reloadLocalPolicy(), 0);
    // Starts as a failure so that success must actually be written by the call.
    STATUSCODE status = -1;
    const LocalQVPolicyInfo repaired = PreferenceMgr::LocalPolicyInForce(status);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(repaired.RestrictPrefCaching()[RESTRICT_PREF_CACHING_ALL]);
    EXPECT_EQ(repaired.GetAuthorizedServerList().size(), 1u);
}

TEST(PreferenceMgrLegacy, FormerUserFileIsCopiedPrivately)
{
    Environment env;
    // Written before any manager exists, because the copy is made while the manager is being
    // created; no load is called in this test.
    const std::string legacy = env.home.write(".glimmerway", kUserFile);
    {
        Manager mgr;
        ASSERT_EQ(TempDir::read(env.userPath()), kUserFile);
        struct stat info {};
        ASSERT_EQ(stat(env.home.file(".vpn").c_str(), &info), 0);
        // The mask strips the file type bits that st_mode also carries. What remains must be
        // owner-only: 0700 for the directory, which needs the search bit, and 0600 for the file.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(env.userPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(TempDir::read(legacy), kUserFile);  // the former file stays

    // A current file is never replaced by the former one.
    env.userFile(kGlobalFile);
    // The first manager's scope has ended, so a new one can be created. The current file now
    // differs from the former one, which is still there, so a second copy would change the text
    // compared below.
    Manager again;
    EXPECT_EQ(TempDir::read(env.userPath()), kGlobalFile);
}

}  // namespace
