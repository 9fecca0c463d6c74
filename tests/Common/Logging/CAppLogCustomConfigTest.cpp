/*
 * Drives the custom debug log configuration through the CAppLog front end: a test writes a JSON
 * file into a temporary install root, starts a log user with a capturing sink, then checks
 * component levels and the records written by the load. The file is read on the first question
 * about a level, so it must be in place before that. A later change is seen only after the last
 * log user has gone and a new one has started. The closing test asks the configuration class
 * directly for names and ids.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Logging/CAppLogCustomConfig.h"
#include "TestSeams.h"
#include "support/CaptureLogger.h"
#include "support/TempDir.h"

using testsupport::CaptureLogger;
using testsupport::CaptureStore;

namespace {

const char kFile[] = "debuglogconfig.json";

// Each test gets a fresh install root and, through a new first user of the
// front end, a fresh configuration that has not read the file yet.
class CustomConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root.reset(new TempDir());
        setenv("QUILLON_TEST_INSTALL_ROOT", m_root->path().c_str(), 1);
        TestSeams::Reload();
    }
    void TearDown() override
    {
        // The log user goes first, so none is alive while the install root is switched back.
        m_log.reset();
        unsetenv("QUILLON_TEST_INSTALL_ROOT");
        TestSeams::Reload();
    }
    // Reset m_log before calling this a second time. The new CAppLog is built before the old one
    // is released, so it would otherwise join the existing user, and its sink and a fresh
    // configuration would not take effect.
    void startLog()
    {
        m_store = std::make_shared<CaptureStore>();
        long status = -1;
        m_log.reset(new CAppLog(status, "wrb_vpnapi", new CaptureLogger(m_store)));
        ASSERT_EQ(status, 0);
    }
    void writeConfig(const std::string& content) { m_root->write(kFile, content); }

    std::vector<std::string> texts() const { return m_store->texts(); }
    bool logged(const std::string& part) const { return m_store->has(part); }

    std::unique_ptr<TempDir> m_root;
    std::shared_ptr<CaptureStore> m_store;
    std::unique_ptr<CAppLog> m_log;
};

// Builds the component list the summary record must contain, one "name : level" line each, in the
// order the summary uses. Components not in the map print 0. A map key that is not in the list is
// silently ignored, so a misspelt name shows up as a wrong expectation.
std::string sixteenLines(const std::map<std::string, int>& levels)
{
    const char* const order[] = {"vpn_ipsec_ikev2", "vpn_android_ani", "vpn_pbr",        "brennick_config",
                                 "vpn_plint",       "vpn_network_env", "vpn_curl",       "vpn_dtls_mtu",
                                 "vpn_saml",        "vpn_state",       "web_helper",     "qv_local_policy",
                                 "vpn_api",         "qv_profiles",     "shared_access_lock", "vpn_proxy"};
    std::string text;
    for (const char* name : order) {
        const auto it = levels.find(name);
        text += std::string(name) + " : " + std::to_string(it == levels.end() ? 0 : it->second) + "\n";
    }
    return text;
}

TEST_F(CustomConfigTest, MissingFileIsSilentAndLeavesEverythingOff)
{
    startLog();
    // This first call triggers the load. With no file the level is 0, so the trace is dropped, and
    // the absence itself must not be logged.
    CAppLog::LogVerboseMessage("F", "f", 1, DBG_Trace, CLC_VPN_API, CUST_LOG_LEVEL_1, "trace");
    EXPECT_EQ(CAppLog::GetLogLevel(CLC_VPN_API), CUST_LOG_LEVEL_0);
    EXPECT_TRUE(texts().empty());
}

TEST_F(CustomConfigTest, FileContentsDecideTheLevels)
{
    struct Case {
        const char* content;
        int apiLevel;
        int samlLevel;
        const char* message;  // a record the load must write; null: only the summary
    };
    // A level may be a number or a numeric string from 0 to 3, and the last of several equal keys
    // wins. An out-of-range value or an unknown name costs only its own entry, and names are
    // case-sensitive. A value of another type discards the whole file: with vpn_saml 2 and vpn_api
    // 2.5, vpn_saml ends at 0 too.
    const Case cases[] = {
        {R"({"vpn_api": 3})", 3, 0, nullptr},
        {R"({"vpn_api": "2"})", 2, 0, nullptr},
        {R"({"vpn_api": 1, "vpn_saml": 1, "vpn_api": 3})", 3, 1, nullptr},
        {R"({"vpn_api": 4, "vpn_saml": 2})", 0, 2,
         "Unexpected value for component \"vpn_api\". Default value will be used."},
        {R"({"vpn_api": -1})", 0, 0, "Unexpected value for component \"vpn_api\". Default value will be used."},
        {R"({"nope": 3, "vpn_saml": 1})", 0, 1, "Skipping entry because of unknown component: nope."},
        {R"({"VPN_API": 3})", 0, 0, "Skipping entry because of unknown component: VPN_API."},
        {R"({})", 0, 0, nullptr},
        // the whole file falls back to the defaults
        {R"({"vpn_saml": 2, "vpn_api": 2.5})", 0, 0, "Failed to parse configuration file ("},
        {R"({"vpn_api": true})", 0, 0, "Failed to parse configuration file ("},
        {R"({"vpn_api": {"x": 1}})", 0, 0, "Failed to parse configuration file ("},
        {"not json at all", 0, 0, "Failed to parse configuration file ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeConfig(c.content);
        startLog();
        EXPECT_EQ(CAppLog::GetLogLevel(CLC_VPN_API), c.apiLevel);
        EXPECT_EQ(CAppLog::GetLogLevel(CLC_VPN_SAML), c.samlLevel);
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message));
        }
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with "Failed".
        const bool parseFailed = c.message != nullptr && std::string(c.message).rfind("Failed", 0) == 0;
        if (parseFailed) {
            EXPECT_TRUE(logged("Return Code: -19005431 (0xFEDE0009)"));
            EXPECT_FALSE(logged("Custom debug log configuration file found"));
        } else {
            // The summary is compared as one block, so it also proves that the fourteen other
            // components stayed at 0.
            const std::string summary = "Custom debug log configuration file found:\n" +
                                        sixteenLines({{"vpn_api", c.apiLevel}, {"vpn_saml", c.samlLevel}});
            EXPECT_TRUE(logged(summary)) << ::testing::PrintToString(texts());
        }
        // Ending the only user discards the configuration, so the next round reads its own file.
        m_log.reset();
    }
}

TEST_F(CustomConfigTest, UnreadableFileFallsBackToDefaultsWithTwoReturnCodeRecords)
{
    struct Case {
        const char* content;
        mode_t mode;
        const char* check;  // the file check's own record
        const char* message;
        const char* code;
    };
    const Case cases[] = {
        {"", 0644, ") is empty.", "The configuration file for customizing debug logs is empty or is not readable.",
         "(0xFEDE000A)"},
        {R"({"vpn_api": 3})", 0200, ") is not readable or is not a regular file.",
         "The configuration file for customizing debug logs is empty or is not readable.", "(0xFEDE000A)"},
    };
    for (const Case& c : cases) {
        writeConfig(c.content);
        // The mode is set after the write, so the process's umask plays no part in it. Mode 0200
        // leaves the owner write access but no read access.
        ASSERT_EQ(chmod(m_root->file(kFile).c_str(), c.mode), 0);
        startLog();
        EXPECT_EQ(CAppLog::GetLogLevel(CLC_VPN_API), CUST_LOG_LEVEL_0);
        EXPECT_TRUE(logged("File (" + m_root->file(kFile) + c.check));
        EXPECT_TRUE(logged(c.message));
        int codeRecords = 0;
        // Counts records, not occurrences: a record that held the code twice would still add one.
        for (const std::string& t : texts()) {
            codeRecords += t.find(c.code) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(codeRecords, 2);
        m_log.reset();
    }
}

// A file that cannot be examined for another reason than its absence (here
// a link that leads to itself) is not there for the levels, but the reason
// is logged.
TEST_F(CustomConfigTest, AFileThatCannotBeExaminedIsLoggedAndLeavesTheDefaults)
{
    const std::string path = m_root->file(kFile);
    // Following a link to itself fails with ELOOP instead of the not-found error, so the silent
    // path for a missing file is not taken.
    ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
    startLog();
    EXPECT_EQ(CAppLog::GetLogLevel(CLC_VPN_API), CUST_LOG_LEVEL_0);
    EXPECT_TRUE(logged("Invoked Function: _tstat"));
    EXPECT_TRUE(logged("File: " + path + "\nError: " + strerror(ELOOP)));
    // The message for an empty or unreadable file must not appear, because the load treats this
    // file as absent.
    EXPECT_FALSE(logged("customizing debug logs"));
}

TEST_F(CustomConfigTest, VerboseLinesFollowTheConfiguredLevel)
{
    writeConfig(R"({"vpn_api": 2, "vpn_saml": 0, "vpn_proxy": 3})");
    startLog();
    EXPECT_EQ(CAppLog::GetLogLevel(CLC_VPN_PROXY), CUST_LOG_LEVEL_3);  // loads the file
    // The load has just written its summary; clearing it leaves only the verbose lines to be
    // counted.
    m_store->clear();
    // With vpn_api at 2, requests at 1 and 2 pass and 3 is dropped. A request at level 0 is
    // dropped as well, although 0 is below the configured level.
    CAppLog::LogVerboseMessage("Fn", "v.cpp", 5, DBG_Trace, CLC_VPN_API, CUST_LOG_LEVEL_1, "level %d", 1);
    CAppLog::LogVerboseMessage("Fn", "v.cpp", 5, DBG_Trace, CLC_VPN_API, CUST_LOG_LEVEL_2, "level %d", 2);
    CAppLog::LogVerboseMessage("Fn", "v.cpp", 5, DBG_Trace, CLC_VPN_API, CUST_LOG_LEVEL_3, "level %d", 3);
    CAppLog::LogVerboseMessage("Fn", "v.cpp", 5, DBG_Trace, CLC_VPN_API, CUST_LOG_LEVEL_0, "level %d", 0);
    CAppLog::LogVerboseMessage("Fn", "v.cpp", 5, DBG_Trace, CLC_VPN_SAML, CUST_LOG_LEVEL_1, "saml");
    CAppLog::LogVerboseMessage("Fn", "v.cpp", 5, DBG_Trace, CLC_VPN_PACKET_HOST_BOUND, CUST_LOG_LEVEL_1, "none");
    // components configured 2, 0 and 3 at requested level 2: the first and third
    CAppLog::LogAggVerboseMessage("Fn", "v.cpp", 6, DBG_Trace, {CLC_VPN_API, CLC_VPN_SAML, CLC_VPN_PROXY},
                                  CUST_LOG_LEVEL_2, "agg");
    // At requested level 3 neither vpn_saml (0) nor vpn_api (2) qualifies, so nothing is written.
    // An empty component list has the same result.
    CAppLog::LogAggVerboseMessage("Fn", "v.cpp", 6, DBG_Trace, {CLC_VPN_SAML, CLC_VPN_API}, CUST_LOG_LEVEL_3,
                                  "nobody");
    CAppLog::LogAggVerboseMessage("Fn", "v.cpp", 6, DBG_Trace, {}, CUST_LOG_LEVEL_1, "empty list");

    const auto records = m_store->records();
    ASSERT_EQ(records.size(), 3u) << ::testing::PrintToString(texts());
    EXPECT_EQ(records[0].text, "[vpn_api] v.cpp:5(Fn) level 1");
    EXPECT_EQ(records[1].text, "[vpn_api] v.cpp:5(Fn) level 2");
    // The prefix names only the components that qualified, in the order of the list, so vpn_saml
    // is left out.
    EXPECT_EQ(records[2].text, "[vpn_api vpn_proxy] v.cpp:6(Fn) agg");
    EXPECT_EQ(records[2].name, "MID_VERBOSE_MESSAGE");
}

TEST_F(CustomConfigTest, FileIsReadOnceEvenByConcurrentFirstCallers)
{
    writeConfig(R"({"vpn_api": 1})");
    startLog();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // All eight threads may reach the unread configuration together. One has to load it while
        // the others wait for its levels.
        threads.emplace_back([] {
            CAppLog::LogVerboseMessage("F", "f", 1, DBG_Trace, CLC_VPN_API, CUST_LOG_LEVEL_1, "first");
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    writeConfig(R"({"vpn_api": 3})");  // a changed file takes effect only in a new configuration
    EXPECT_EQ(CAppLog::GetLogLevel(CLC_VPN_API), CUST_LOG_LEVEL_1);
    int summaries = 0;
    int traces = 0;
    for (const std::string& t : texts()) {
        summaries += t.find("Custom debug log configuration file found") != std::string::npos ? 1 : 0;
        traces += t == "[vpn_api] f:1(F) first" ? 1 : 0;
    }
    // One summary proves a single load. Eight traces prove that no thread used the default levels
    // while the load was under way and lost its line.
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(traces, 8);
}

TEST(CAppLogCustomConfig, ComponentNamesAndIds)
{
    CAppLogCustomConfig config;
    EXPECT_STREQ(config.GetComponentName(CLC_VPN_API), "vpn_api");
    // The configured name does not follow from the enumerator, so names have to be looked up and
    // not derived. Ids without a name give the text "unknown".
    EXPECT_STREQ(config.GetComponentName(CLC_BRENNICK_ANDROID), "brennick_config");
    EXPECT_STREQ(config.GetComponentName(CLC_VPN_PACKET_HOST_BOUND), "unknown");
    EXPECT_STREQ(config.GetComponentName(CLC_UNKNOWN), "unknown");
    EXPECT_EQ(config.GetComponentID("vpn_proxy"), CLC_VPN_PROXY);
    EXPECT_EQ(config.GetComponentID("Vpn_Proxy"), CLC_UNKNOWN);
    EXPECT_EQ(config.GetComponentID(""), CLC_UNKNOWN);
}

}  // namespace
