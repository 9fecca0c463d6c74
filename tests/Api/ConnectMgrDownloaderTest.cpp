// The downloader hand-off driven through the connection manager: the
// version comparison, the downloader's command line as the program receives
// it, the installed downloader (a script signed by the test signer in the
// install root) and its exit codes, the fetched script from gateway-sim run
// through the shell after its signature check, the private directory removed
// on every path, waits ended by a cancel or a detach with the downloader
// terminated and reaped; and the answer to the downloader's arguments
// request, checked against bytes written from the message's table, and as
// agent-sim receives it.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <thread>

#include "Api/ConnectMgr.h"
#include "Api/DownloaderHandoff.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/CInstalledManifestInfo.h"
#include "Common/TLV/CDnldrArgsTlv.h"
#include "Common/TLV/CIpcMessage.h"
#include "PublicClientFixture.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/PROCESS_APIErrors.h"
#include "support/AgentSimProcess.h"
#include "support/AnsweringApp.h"
#include "support/CodeSigningKit.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewayExchangeFixture.h"
#include "support/IpcFrames.h"
#include "support/OwnProcess.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/TestPki.h"
#include "support/TimeoutScale.h"
#include "IpcMessageIds.h"
#include "CoreHarness.h"

using namespace testsupport;

namespace {

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool waitForFile(const std::string& path)
{
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::Patience(60000);
    while (!exists(path) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exists(path);
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(DownloaderVersionTest, NewVersionAvailableComparesComponentsAsNumbers)
{
    const struct {
        const char* available;
        const char* installed;
        bool newer;
    } rows[] = {
        {"4,10,05085", "4,10,5085", false},  // leading zeros do not count
        {"4,10,6000", "4,10,5085", true},
        {"4,10", "4,10,5085", true},  // the component counts differ
        {"4,10,5085", "4,10", true},
        {"4,10,9999", "4,11,0", false},
        {"4,10,5085", "4,10,5085", false},
        {"10", "9", true},  // numbers, not texts
        {"9", "10", false},
        {"4,10,", "4,10,1", true},  // an empty component
        {",4", "1,4", true},
        {"4,,1", "4,0,1", true},
        {"", "4", true},
        {"4", "", true},
        {"4a,2", "4,2", false},  // the leading digits only
        {"-1", "0", false},
        {"4294967297", "2", false},  // read as a 32-bit value: 1
        {"4.10.6000", "4.10.5085", false},  // no comma: one component, 4 against 4
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.available) + " against " + row.installed);
        EXPECT_EQ(row.newer, ConnectMgr::NewVersionAvailable(row.available, row.installed));
    }
}

class ConnectMgrDownloaderTest : public GatewayExchangeTest {
protected:
    const time_t now = std::time(nullptr);
    codesign::Identity root = codesign::makeRoot("Downloader Test Root");
    codesign::Identity signer = codesign::issue(root, codesign::kSignerName, false, now - 86400, now + 86400);
    codesign::Identity strangerRoot = codesign::makeRoot("Stranger Root");
    codesign::Identity stranger =
        codesign::issue(strangerRoot, codesign::kSignerName, false, now - 86400, now + 86400);

    void SetUp() override
    {
        GatewayExchangeTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the machine store trusts only a root-owned directory";
        }
        harness = std::make_unique<coreharness::CoreHarness>();
        harness->root.write("home/.tavik/certificates/ca/ca.pem", ca.certPem());
        codesign::trustRoots(dir.file("etc"), {&root});
        harness->recorder.modes = CLI;
    }
    void TearDown() override
    {
        harness.reset();
        unsetenv("QUILLON_TEST_ETC_ROOT");
        GatewayExchangeTest::TearDown();
    }

    ConnectMgr& mgr() { return *harness->mgr(); }
    ConnectIfcData& data() { return ConnectMgrInspector::data(mgr()); }
    std::string installRoot() const { return harness->root.path() + "/"; }

    codesign::Signing signing(const codesign::Identity& who)
    {
        codesign::Signing s;
        s.signer = &who;
        s.timestamp = static_cast<uint64_t>(now);
        s.objname = "pkgrelay";
        return s;
    }
    // A downloader script that writes its first argument to `argsFile` and
    // exits with code.
    std::string downloaderBody(const std::string& argsFile, const std::string& rest)
    {
        return "printf '%s' \"$1\" > " + argsFile + "\n" + rest;
    }
    void installDownloader(const std::string& rest, bool sign = true)
    {
        const std::string body = downloaderBody(dir.file("installed-args"), rest);
        const std::string bytes = sign ? codesign::signedScript(signing(signer), body, "#!/bin/sh")
                                       : codesign::scriptText(body, static_cast<uint64_t>(now), "pkgrelay", "#!/bin/sh");
        harness->root.write("bin/pkgrelay-cli", bytes);
    }
    void serveDownloader(const std::string& rest, const codesign::Identity* who)
    {
        const std::string body = downloaderBody(dir.file("fetched-args"), rest);
        codesign::writeFile(dir.file("fetched.sh"), who != nullptr ? codesign::signedScript(signing(*who), body, "#!/bin/sh")
                                                                   : body);
    }
    // The installed client's version and the gateway's agree: the installed
    // downloader is the one to run.
    void versionsAgree()
    {
        harness->root.write("update.txt", "4,10,5085\n");
        data().setAvailableVersion("4,10,05085");
    }

    // The gateway offers its package under /CACHE/stc/1 (aggregate
    // authentication), and the manager's exchange with it is authenticated.
    void connectManager()
    {
        using testsupport::Json;
        testsupport::GatewayScenario scenario;
        scenario.path("/login", Json::object({{"headers", testsupport::headerList({{"X-Aggregate-Auth", "1"}})},
                                              {"body", "<x/>"}}));
        scenario.path("/CACHE/stc/1/index.html", Json::object({{"body", "i1"}}));
        scenario.path("/CACHE/stc/1/Linux_64", Json::object({{"body", "dir"}}));
        scenario.path("/CACHE/stc/1/binaries/pkgrelay.sh",
                      Json::object({{"body_file", "fetched.sh"}, {"content_type", "application/octet-stream"}}));
        ASSERT_TRUE(startSim(scenario));
        aimAt(data(), "/login");
        std::unique_ptr<ConnectIfc> ifc = exchange();
        ASSERT_EQ(0, ifc->connect(data()));
        ifc->setConnectStateAuthenticated();
        ConnectMgrInspector::setConnectIfc(mgr(), ifc.release());
        data().setBasePkgURI("/CACHE/stc/1");
        data().setAuthCookie("session-1");
    }
    size_t fetches() const
    {
        size_t n = 0;
        for (const auto& r : sim.requests()) {
            n += r.get<std::string>("path") == "/CACHE/stc/1/binaries/pkgrelay.sh" ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<coreharness::CoreHarness> harness;
};

TEST_F(ConnectMgrDownloaderTest, CommandLineBytesFollowTheOperatingMode)
{
    // Without the session's data there is no command line.
    EXPECT_EQ("", mgr().buildDownloaderCmdLine(true));
    data().setURL("https://gateway.test/");
    data().setAuthCookie("session-1");
    EXPECT_EQ("", mgr().buildDownloaderCmdLine(true));
    data().setConfigCookie("bu:/CACHE/stc");
    const struct {
        OperatingMode mode;
        const char* cached;
        const char* fetched;
    } rows[] = {
        {CLI, "\"-ipc\ttc\t-cd\"", "\"-ipc\ttc\""},
        {GUI, "\"-ipc\tgc\t-cd\"", "\"-ipc\tgc\""},
        {StartBeforeLogon, "\"-ipc\tvg\t-cd\"", "\"-ipc\tvg\""},
    };
    harness->recorder.modes = 0;
    EXPECT_EQ("\"-ipc\tmc\t-cd\"", mgr().buildDownloaderCmdLine(true));
    for (const auto& row : rows) {
        harness->recorder.modes |= row.mode;
        EXPECT_EQ(row.cached, mgr().buildDownloaderCmdLine(true));
        EXPECT_EQ(row.fetched, mgr().buildDownloaderCmdLine(false));
    }
    // The aggregate-authentication flag stands in for the configuration cookie.
    data().clearConfigCookie();
    EXPECT_EQ("", mgr().buildDownloaderCmdLine(false));
    data().setAggAuthFlag("1");
    EXPECT_EQ("\"-ipc\tvg\"", mgr().buildDownloaderCmdLine(false));
}

TEST_F(ConnectMgrDownloaderTest, InstalledDownloaderExitCodesDecideTheHandOff)
{
    connectManager();
    versionsAgree();
    serveDownloader("exit 0\n", &signer);
    const struct {
        const char* what;
        const char* installedRest;
        bool sign;
        long status;
        size_t fetched;
    } rows[] = {
        {"finished", "exit 0\n", true, 0, 0},
        {"abnormal end", "exit 1\n", true, CONNECTMGR_ERROR_UNEXPECTED, 0},
        {"unsigned", "exit 0\n", false, CONNECTMGR_ERROR_UNEXPECTED, 0},
        {"asks for a newer downloader", "exit 2\n", true, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(dir.file("installed-args").c_str());
        ::unlink(dir.file("fetched-args").c_str());
        installDownloader(row.installedRest, row.sign);
        const size_t before = fetches();
        EXPECT_EQ(row.status, mgr().launchDownloader());
        EXPECT_EQ(row.fetched, fetches() - before);
        // The installed downloader's one argument, quotes and tabs included.
        EXPECT_EQ(row.sign ? "\"-ipc\ttc\t-cd\"" : "", TempDir::read(dir.file("installed-args")));
        EXPECT_EQ(row.fetched != 0 ? "\"-ipc\ttc\"" : "", TempDir::read(dir.file("fetched-args")));
    }
    // The fetched script lived in a private directory that is gone.
    const std::string script = data().getDestFilePath();
    EXPECT_EQ(0u, script.find("/tmp/vpn"));
    EXPECT_FALSE(exists(dirOf(script)));

    // Without a package on the gateway an installed downloader asking for a
    // newer one ends the hand-off, nothing fetched.
    data().setBasePkgURI("");
    installDownloader("exit 2\n");
    EXPECT_EQ(CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER, mgr().launchDownloader());
    EXPECT_EQ(1u, fetches());
}

TEST_F(ConnectMgrDownloaderTest, FetchedScriptRunsOnlyWhenSignedAndIsAlwaysRemoved)
{
    connectManager();
    // No installed version file: the downloader is fetched.
    const std::string ran = dir.file("ran");
    const struct {
        const char* what;
        const codesign::Identity* signer;
        const char* rest;
        bool runs;
        long status;  // 1: any failure
    } rows[] = {
        {"signed, ends normally", &signer, "exit 0\n", true, 0},
        {"signed, ends abnormally", &signer, "exit 3\n", true, CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT},
        {"signed by a stranger", &stranger, "exit 0\n", false, 1},
        {"not signed", nullptr, "exit 0\n", false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(ran.c_str());
        ::unlink(dir.file("fetched-args").c_str());
        serveDownloader("touch " + ran + "\n" + row.rest, row.signer);
        const long status = mgr().launchDownloader();
        if (row.status == 1) {
            EXPECT_NE(0, status);
        } else {
            EXPECT_EQ(row.status, status);
        }
        EXPECT_EQ(row.runs, exists(ran));
        const std::string script = data().getDestFilePath();
        EXPECT_FALSE(exists(script));
        EXPECT_FALSE(exists(dirOf(script)));
    }
    EXPECT_EQ(4u, fetches());

    // Without a session cookie there is nothing the downloader could use: a
    // failure, nothing run, and the fetched script removed all the same.
    ::unlink(ran.c_str());
    serveDownloader("touch " + ran + "\nexit 0\n", &signer);
    data().clearAuthCookie();
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, mgr().launchDownloader());
    EXPECT_EQ(5u, fetches());
    EXPECT_FALSE(exists(ran));
    EXPECT_FALSE(exists(dirOf(data().getDestFilePath())));
}

TEST_F(ConnectMgrDownloaderTest, AFetchedScriptRunsWithTheRealIdsOfASetIdClient)
{
    // Earlier tests of the program leave threads behind (a script's reaper,
    // say): the fork below needs a process with this thread alone.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    connectManager();
    // The script runs as nobody, who may write only here.
    char outTemplate[] = "/tmp/dnldrXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(outTemplate));
    const std::string out = outTemplate;
    ASSERT_EQ(0, ::chmod(out.c_str(), 0777));
    serveDownloader("echo $(id -ru) $(id -u) $(id -rg) $(id -g) $(id -G) > " + out + "/ids\nexit 0\n", &signer);
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Id changes affect the whole process: a child plays a client started as
    // a set-id program (real ids nobody's, effective ids root's, root's
    // supplementary groups). The child forks with this thread alone, so no
    // lock is held in it. The shell would drop the user and group ids by
    // itself, never the supplementary groups: those show the client's drop.
    const std::string status = TempDir::read("/proc/self/status");
    const size_t threadsAt = status.find("Threads:");
    ASSERT_NE(std::string::npos, threadsAt);
    ASSERT_EQ(1u, std::strtoul(status.c_str() + threadsAt + 8, nullptr, 10));
    const pid_t pid = ::fork();
    if (pid == 0) {
        int failures = 0;
        const gid_t rootGroups[] = {0, 4};
        failures += ::setgroups(2, rootGroups) != 0;
        failures += ::setresgid(gid, 0, 0) != 0;
        failures += ::setresuid(uid, 0, 0) != 0;
        failures += (mgr().launchDownloader() != 0) << 1;
        // The client itself is not changed by the launch.
        failures += (::geteuid() != 0) << 2;
        ::_exit(failures);
    }
    int childStatus = -1;
    ASSERT_EQ(pid, ::waitpid(pid, &childStatus, 0));
    EXPECT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(0, WEXITSTATUS(childStatus));
    const std::string u = std::to_string(uid);
    const std::string g = std::to_string(gid);
    EXPECT_EQ(u + " " + u + " " + g + " " + g + " " + g + "\n", TempDir::read(out + "/ids"));
    ::unlink((out + "/ids").c_str());
    ::rmdir(out.c_str());
}

TEST_F(ConnectMgrDownloaderTest, VersionDecisionPicksTheDownloader)
{
    connectManager();
    serveDownloader("exit 0\n", &signer);
    installDownloader("exit 0\n");
    const struct {
        const char* what;
        const char* installedFile;  // null: no file
        const char* announced;      // empty: the gateway's update file is fetched
        bool cached;
    } rows[] = {
        {"equal", "4,10,5085\r\n", "4,10,05085", true},
        {"gateway newer", "4,10,5085\n", "4,10,6000", false},
        {"installed newer", "4,11,0\n", "4,10,9999", true},
        {"component counts differ", "4,10,5085\n", "4,10", false},
        {"empty version file", "", "4,10", false},
        {"no version file", nullptr, "4,10", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink((installRoot() + "update.txt").c_str());
        if (row.installedFile != nullptr) {
            harness->root.write("update.txt", row.installedFile);
        }
        data().setAvailableVersion(row.announced);
        EXPECT_EQ(row.cached, mgr().useCachedDownloader());
    }
    // A client installed from a distribution package keeps its downloader.
    harness->root.write("update.txt", "4,10,5085\n");
    data().setAvailableVersion("4,10,6000");
    CInstalledManifestInfo manifest(WRB_Manifest_Path);
    manifest.AddInstalledEntry("VPNCore", MANIFEST_FILE_TYPE_DEB, "4.10.5085");
    ASSERT_EQ(0, manifest.WriteFile());
    EXPECT_TRUE(mgr().useCachedDownloader());
}

TEST_F(ConnectMgrDownloaderTest, CancelOrDetachEndsEitherWaitAndReapsTheDownloader)
{
    connectManager();
    // Downloaders that ignore SIGTERM and would run for good.
    const std::string pidFile = dir.file("pid");
    const std::string stubborn = "trap '' TERM\necho $$ > " + pidFile + "\nwhile :; do sleep 1; done\n";
    // The user's cancel and disconnect, and the client core's detach.
    const auto cancel = [](ConnectMgr& m) { m.cancelUserAuth(true); };
    const auto disconnect = [](ConnectMgr& m) { m.Disconnect(); };
    const auto detach = [](ConnectMgr& m) { m.stopEventLoop(); };
    const struct {
        const char* what;
        bool installed;
        std::function<void(ConnectMgr&)> stop;
    } rows[] = {
        {"installed, cancelled", true, cancel},
        {"installed, detached", true, detach},
        {"fetched, disconnected", false, disconnect},
        {"fetched, cancelled", false, cancel},
        {"fetched, detached", false, detach},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(pidFile.c_str());
        ::unlink((installRoot() + "update.txt").c_str());
        if (row.installed) {
            versionsAgree();
            installDownloader(stubborn);
        } else {
            data().clearAvailableVersion();
            serveDownloader(stubborn, &signer);
        }
        std::thread stopper([&] {
            if (waitForFile(pidFile)) {
                row.stop(mgr());
            }
        });
        const long status = mgr().launchDownloader();
        stopper.join();
        EXPECT_EQ(PROCESS_API_ERROR_WAIT_INTERRUPTED, status);
        ASSERT_TRUE(exists(pidFile));
        const pid_t pid = static_cast<pid_t>(std::atol(TempDir::read(pidFile).c_str()));
        ASSERT_GT(pid, 0);
        // Killed and reaped: not even a zombie is left.
        EXPECT_EQ(-1, ::kill(pid, 0));
        EXPECT_EQ(ESRCH, errno);
        if (!row.installed) {
            EXPECT_FALSE(exists(dirOf(data().getDestFilePath())));
        }
    }
    EXPECT_EQ(3u, fetches());
}

TEST_F(ConnectMgrDownloaderTest, AnswersWhileItRunsCarryTheSessionAsItWasLaunched)
{
    connectManager();
    ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_SSL);
    data().setConfigCookie("bu:/CACHE/stc");
    const std::string started = dir.file("started");
    const std::string go = dir.file("go");
    const std::string waiting = "touch " + started + "\nwhile [ ! -e " + go + " ]; do sleep 0.05; done\nexit 0\n";
    const auto token = [this] {
        long rc = 0;
        CDnldrArgsTlv args(rc);
        std::string value;
        if (rc == 0 && ConnectMgrInspector::downloader(mgr()).fillArgs(args) == 0) {
            args.GetSessionToken(value);
        }
        return value;
    };
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "fetched");
        ::unlink(started.c_str());
        ::unlink(go.c_str());
        ::unlink((installRoot() + "update.txt").c_str());
        data().setAuthCookie("session-1");
        if (installed) {
            versionsAgree();
            installDownloader(waiting);
        } else {
            data().clearAvailableVersion();
            serveDownloader(waiting, &signer);
        }
        std::string before, afterChange;
        // The IPC thread's side, while the manager's thread waits.
        std::thread ipc([&] {
            if (waitForFile(started)) {
                before = token();
                // The manager's data changing under a running downloader
                // does not reach its answer.
                data().setAuthCookie("session-2");
                afterChange = token();
            }
            dir.write("go", "");
        });
        EXPECT_EQ(0, mgr().launchDownloader());
        ipc.join();
        EXPECT_EQ("session-1", before);
        EXPECT_EQ("session-1", afterChange);
        // Once it has ended, a request is answered from the data as it is.
        EXPECT_EQ("session-2", token());
    }
}

// ---- the answer to the downloader's arguments request

class DownloaderArgsTest : public ::testing::Test {
protected:
    coreharness::CoreHarness harness;
    ConnectMgr& mgr() { return *harness.mgr(); }
    ConnectIfcData& data() { return ConnectMgrInspector::data(mgr()); }

    void sslSession()
    {
        ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_SSL);
        data().setProtocolType(PROTOCOL_TYPE_SSL);
        data().setURL("https://gw.test/");
        data().setAuthCookie("session-1");
        data().setConfigCookie("m:vpn&bu:/CACHE/stc&sh:AB12&fu:/prof/p.xml&fh:CD34&lu:/l10n");
        long rc = 0;
        data().setPrimaryHostAddr(CIPAddr(rc, "192.0.2.7"));
        data().SetUsePrimaryHostAddr(true);
        mgr().SetConnectHost("gw.test");
    }
};

Bytes u32(uint16_t type, uint32_t value) { return tlv(type, le(value, 4)); }

TEST_F(DownloaderArgsTest, SslSessionMessageOnTheWire)
{
    sslSession();
    ASSERT_EQ("https://gw.test/", data().getURL());
    long rc = -1;
    CDnldrArgsTlv args(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, ConnectMgrInspector::downloader(mgr()).fillArgs(args));
    const Bytes payload = join({
        tlvText(2, "session-1"),           // session token: the session cookie
        tlvText(4, "https://gw.test/"),    // gateway URL
        tlvText(5, "/CACHE/stc"),          // the configuration cookie's values
        tlvText(6, "AB12"),
        tlvText(8, "vpn"),
        tlvText(9, "/prof/p.xml"),
        tlvText(10, "CD34"),
        tlvText(11, "/l10n"),
        u32(15, 1),                        // no aggregate authentication
        tlvText(28, "192.0.2.7"),          // primary address
        tlvText(29, ""),                   // no secondary address
        u32(14, 4),                        // the agent's state: disconnected
        u32(13, 1),                        // SSL
        tlvBasic(17, 0),                   // no proxy to determine
        tlvText(18, ""),                   // no cached proxy
        tlvText(32, "gw.test"),            // friendly host name
    });
    EXPECT_EQ(ipcFrame(26, 9, payload), wireOf(args));
}

TEST_F(DownloaderArgsTest, SessionKindsStatesAndAddressesDecideTheAttributes)
{
    sslSession();
    // The secondary address alone, used as the one to contact: it goes first.
    long rc = 0;
    data().clearPrimaryHostAddr();
    data().setSecondaryHostAddr(CIPAddr(rc, "192.0.2.9"));
    data().SetUsePrimaryHostAddr(false);
    {
        CDnldrArgsTlv args(rc);
        ASSERT_EQ(0, ConnectMgrInspector::downloader(mgr()).fillArgs(args));
        std::string primary = "?", secondary = "?";
        EXPECT_EQ(0, args.GetGatewayPrimaryIPAddress(primary));
        EXPECT_EQ(0, args.GetGatewaySecondaryIPAddress(secondary));
        EXPECT_EQ("192.0.2.9", primary);
        EXPECT_EQ("", secondary);
    }

    // An IPsec session: the IKE record's token and profile.
    ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_IPSEC);
    {
        CDnldrArgsTlv args(rc);
        ASSERT_EQ(0, ConnectMgrInspector::downloader(mgr()).fillArgs(args));
        EXPECT_EQ((std::vector<unsigned short>{2, 9, 10, 4, 15, 28, 29, 14, 13, 17, 18, 32}), typesOf(args));
    }

    // Aggregate authentication: the session document, token and id, the
    // package URL, the alternative profile name last; the external logout
    // page when the browser is external.
    ConnectMgrInspector::setAggAuthInUse(mgr(), true);
    data().setBasePkgURI("/CACHE/stc/1");
    {
        CDnldrArgsTlv args(rc);
        ASSERT_EQ(0, ConnectMgrInspector::downloader(mgr()).fillArgs(args));
        EXPECT_EQ((std::vector<unsigned short>{1, 2, 3, 4, 15, 34, 28, 29, 14, 13, 17, 18, 32}), typesOf(args));
        std::string url;
        EXPECT_EQ(0, args.GetGatewayURL(url));
        EXPECT_EQ("https://gw.test/CACHE/stc/1/", url);
        DnldrOperatingMode mode = OPERATING_MODE_NO_AGGAUTH;
        EXPECT_EQ(0, args.GetOperatingMode(mode));
        EXPECT_EQ(OPERATING_MODE_AGGAUTH, mode);
    }
    data().setSsoLogoutUrl("https://idp.test/logout");
    data().setSsoBrowserMode("embedded");
    {
        CDnldrArgsTlv args(rc);
        ASSERT_EQ(0, ConnectMgrInspector::downloader(mgr()).fillArgs(args));
        EXPECT_EQ(13u, typesOf(args).size());
    }
    data().setSsoBrowserMode("external");
    {
        CDnldrArgsTlv args(rc);
        ASSERT_EQ(0, ConnectMgrInspector::downloader(mgr()).fillArgs(args));
        EXPECT_EQ((std::vector<unsigned short>{1, 2, 3, 4, 15, 33, 34, 28, 29, 14, 13, 17, 18, 32}), typesOf(args));
    }

    // The states the downloader may run in, and the others.
    const struct {
        STATE state;
        long status;
    } states[] = {
        {STATE_CONNECTING, 0},
        {STATE_DISCONNECTED, 0},
        {STATE_AUTHENTICATING, 0},
        {STATE_CONNECTED, CONNECTMGR_ERROR_UNEXPECTED},
        {STATE_RECONNECTING, CONNECTMGR_ERROR_UNEXPECTED},
        {STATE_DISCONNECTING, CONNECTMGR_ERROR_UNEXPECTED},
    };
    for (const auto& row : states) {
        SCOPED_TRACE(static_cast<int>(row.state));
        harness.agent()->setCurrentState(row.state);
        CDnldrArgsTlv args(rc);
        EXPECT_EQ(row.status, ConnectMgrInspector::downloader(mgr()).fillArgs(args));
    }
    harness.agent()->setCurrentState(STATE_DISCONNECTED);

    // Neither kind of session: nothing.
    ConnectMgrInspector::setAggAuthInUse(mgr(), false);
    ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_NONE);
    CDnldrArgsTlv args(rc);
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, ConnectMgrInspector::downloader(mgr()).fillArgs(args));
    EXPECT_TRUE(typesOf(args).empty());
}


// ---- the hand-off in a connect run: local policy without the bypass,
// gateway-sim's exchange, agent-sim as the agent.

// Answers the login form.
class LoginApp : public testsupport::AnsweringApp<publicclient::SeenApp> {
public:
    LoginApp() : AnsweringApp({{{"username", "password"}, {{"username", {"alice"}}, {"password", {"secret"}}}}}) {}
};

class DownloaderConnectTest : public publicclient::PublicClientTest {
protected:
    const time_t now = std::time(nullptr);
    codesign::Identity signRoot = codesign::makeRoot("Downloader Run Root");
    codesign::Identity signer = codesign::issue(signRoot, codesign::kSignerName, false, now - 86400, now + 86400);

    void SetUp() override
    {
        PublicClientTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the machine store trusts only a root-owned directory";
        }
        codesign::trustRoots(root.path() + "/etc", {&signRoot});
        ca = testpki::makeCa("Downloader Run CA");
        root.write("home/.tavik/certificates/ca/ca.pem", ca.certPem());
        root.write("GlimmerwayLocalPolicy.xml",
                   "<GlimmerwayLocalPolicy><BypassDownloader>false</BypassDownloader></GlimmerwayLocalPolicy>");
        const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
        root.write("server.pem", leaf.certPem());
        root.write("server.key", leaf.keyPem());
        root.write("update.txt", "4,10,5085\n");
    }
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        unsetenv("QUILLON_TEST_ETC_ROOT");
        PublicClientTest::TearDown();
    }
    codesign::Signing signing()
    {
        codesign::Signing s;
        s.signer = &signer;
        s.timestamp = static_cast<uint64_t>(now);
        s.objname = "pkgrelay";
        return s;
    }
    // The installed downloader exits 2; the gateway's (when it offers a
    // package) writes its argument and ends normally. script: the gateway's
    // answer for the fetched downloader (by default the script itself).
    void run(const std::string& basePackage,
             const testsupport::Json& script = testsupport::Json::object(
                 {{"body_file", "fetched.sh"}, {"content_type", "application/octet-stream"}}))
    {
        root.write("bin/pkgrelay-cli",
                   codesign::signedScript(signing(), "printf '%s' \"$1\" > " + root.path() + "/installed-args\nexit 2\n",
                                          "#!/bin/sh"));
        root.write("fetched.sh",
                   codesign::signedScript(signing(), "printf '%s' \"$1\" > " + root.path() + "/fetched-args\nexit 0\n",
                                          "#!/bin/sh"));
        using testsupport::Json;
        testsupport::GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
        scenario.auth("base_package_uri", basePackage).path("/", testsupport::aggAuthAnswer());
        scenario.path("/CACHE/stc/1/index.html", Json::object({{"body", "i1"}}));
        scenario.path("/CACHE/stc/1/Linux_64", Json::object({{"body", "dir"}}));
        scenario.path("/CACHE/stc/1/binaries/update.txt",
                      Json::object({{"body", "4,10,5085\n"}, {"content_type", "text/plain"}}));
        scenario.path("/CACHE/stc/1/binaries/pkgrelay.sh", script);
        ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
        root.write("scenario.json", R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        app = std::make_unique<LoginApp>();
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
        ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
        ConnectMgr& mgr = ConnectMgrInspector::of(*app);
        const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
        // The attempt is active from the connect on; it ends after the hand-off.
        // Both downloaders write their arguments, so the installed one's file
        // says the hand-off was reached.
        while (std::chrono::steady_clock::now() < giveUp &&
               (mgr.isConnectRequestActive() || ::access((root.path() + "/installed-args").c_str(), F_OK) != 0)) {
            app->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        app->ProcessEvents();
        ASSERT_FALSE(mgr.isConnectRequestActive());
    }
    size_t frames(int id) const
    {
        size_t n = 0;
        for (const auto& r : readReceiveLog(root.path() + "/received.jsonl")) {
            n += r.get<std::string>("event", "") == "frame" && r.get<std::string>("id", "") == std::to_string(id);
        }
        return n;
    }
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& r : gateway.requests()) {
            out.push_back(r.get<std::string>("method") + " " + r.get<std::string>("path"));
        }
        return out;
    }

    testpki::Identity ca;
    GatewaySimProcess gateway;
    publicclient::AppPtr<LoginApp> app;
};

TEST_F(DownloaderConnectTest, AnInstalledDownloaderAskingForANewerOneGetsTheGatewaysScript)
{
    run("/CACHE/stc/1");
    EXPECT_EQ("\"-ipc\ttc\t-cd\"", TempDir::read(root.path() + "/installed-args"));
    EXPECT_EQ("\"-ipc\ttc\"", TempDir::read(root.path() + "/fetched-args"));
    const std::vector<std::string> requests = paths();
    EXPECT_EQ(1, std::count(requests.begin(), requests.end(), "GET /CACHE/stc/1/binaries/update.txt"));
    EXPECT_EQ(1, std::count(requests.begin(), requests.end(), "GET /CACHE/stc/1/binaries/pkgrelay.sh"));
    // The downloader starts the tunnel: no start parameters, no failure.
    EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
    EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE));
    EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED));
    EXPECT_EQ(std::string::npos, app->indexOf("notice 3 Connection attempt has failed."));
}

// The downloader took the session on and starts the tunnel through the
// agent: the session is the agent's from then on, as after the tunnel's
// Connected. A cancel then tells the agent nothing (no disconnect, no
// cancel notice) and logs nothing out at the gateway.
TEST_F(DownloaderConnectTest, AfterTheHandOffTheSessionIsTheAgents)
{
    run("/CACHE/stc/1");
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    EXPECT_EQ(AttemptPhase::TunnelUp, mgr.attemptPhase()) << AttemptPhaseName(mgr.attemptPhase());
    const size_t requestsBefore = gateway.requests().size();
    app->cancel();
    // The cancel's handling on the manager's thread ends with the phase idle.
    const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
    while (mgr.attemptPhase() != AttemptPhase::Idle && std::chrono::steady_clock::now() < giveUp) {
        app->ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(AttemptPhase::Idle, mgr.attemptPhase()) << AttemptPhaseName(mgr.attemptPhase());
    app->ProcessEvents();
    EXPECT_EQ(0u, frames(MESSAGE_ID_CMD_DISCONNECT));
    EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED));
    EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE));
    EXPECT_EQ(requestsBefore, gateway.requests().size());
}

TEST_F(DownloaderConnectTest, WithoutAPackageOnTheGatewayTheRunFailsAndLogsOut)
{
    run("");
    EXPECT_EQ("\"-ipc\ttc\t-cd\"", TempDir::read(root.path() + "/installed-args"));
    EXPECT_EQ("", TempDir::read(root.path() + "/fetched-args"));
    const std::vector<std::string> requests = paths();
    EXPECT_EQ(0, std::count(requests.begin(), requests.end(), "GET /CACHE/stc/1/binaries/pkgrelay.sh"));
    EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
    ASSERT_TRUE(app->pumpUntil(
        "notice 0 The Tavik Quillon package on the secure gateway could not be located. You may be experiencing "
        "network connectivity issues. Please try connecting again."))
        << testing::PrintToString(app->seen());
    const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
    while (gateway.requests().size() < 3 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string logout = gateway.requests().back().get<std::string>("body", "");
    EXPECT_NE(std::string::npos, logout.find("Glimmerway package on the secure gateway could not be located.")) << logout;
}

// The gateway offers a package but answers the fetch of its downloader with
// something other than 200 OK (here 204, no content): the user is told the
// package could not be accessed, the session is logged out with that
// reason, and nothing runs.
TEST_F(DownloaderConnectTest, APackageWhoseDownloaderCannotBeFetchedFailsTheRunAndLogsOut)
{
    run("/CACHE/stc/1", testsupport::Json::object({{"status", 204}, {"reason", "No Content"}}));
    EXPECT_EQ("\"-ipc\ttc\t-cd\"", TempDir::read(root.path() + "/installed-args"));
    EXPECT_EQ("", TempDir::read(root.path() + "/fetched-args"));
    const std::vector<std::string> requests = paths();
    EXPECT_EQ(1, std::count(requests.begin(), requests.end(), "GET /CACHE/stc/1/binaries/pkgrelay.sh"));
    EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
    ASSERT_TRUE(app->pumpUntil(
        "notice 0 Failed accessing Tavik Quillon package.\nThis may be due to IE security settings that are set too "
        "high."))
        << testing::PrintToString(app->seen());
    const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
    while (gateway.requests().back().get<std::string>("body", "").find("type=\"logout\"") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string logout = gateway.requests().back().get<std::string>("body", "");
    EXPECT_NE(std::string::npos, logout.find("Failed to access Glimmerway package.")) << logout;
}

// Requests pushed by agent-sim: one answer each, none while connected.
class DownloaderArgsAgentTest : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    // The session is in place before the attach: agent-sim pushes its two
    // requests right after its first state answer.
    void startWith(const std::string& state, const std::string& stateText,
                   const std::function<void(ConnectMgr&)>& session)
    {
        root.write("scenario.json", "{\"state\": {\"state\": \"" + state +
                                        "\"}, \"afterFirstState\": [{\"kind\": \"dnldrArgs\"}, "
                                        "{\"kind\": \"dnldrArgsMgmt\"}]}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        app = std::make_unique<publicclient::SeenApp>();
        session(ConnectMgrInspector::of(*app));
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil(stateText));
    }
    // The records of that event ("frame": received, "sent") for frames of
    // that message name.
    std::vector<boost::property_tree::ptree> frames(const std::string& name, const std::string& event = "frame") const
    {
        std::vector<boost::property_tree::ptree> out;
        for (const auto& r : readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") == event && r.get<std::string>("name", "") == name) {
                out.push_back(r);
            }
        }
        return out;
    }
    bool waitFor(const std::function<bool()>& done) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    publicclient::AppPtr<publicclient::SeenApp> app;
};

TEST_F(DownloaderArgsAgentTest, EachRequestGetsOneAnswerInTheTablesOrder)
{
    startWith("disconnected", "state 4 Disconnected", [](ConnectMgr& m) {
        ConnectMgrInspector::setConnectionType(m, ConnectMgr::CONNTYPE_SSL);
        ConnectMgrInspector::data(m).setProtocolType(PROTOCOL_TYPE_SSL);
        ConnectMgrInspector::data(m).setURL("https://gw.test/");
        ConnectMgrInspector::data(m).setAuthCookie("session-1");
        ConnectMgrInspector::data(m).setConfigCookie("bu:/CACHE/stc&sh:AB12");
        m.SetConnectHost("gw.test");
    });
    ASSERT_TRUE(waitFor([&] { return frames("DOWNLOADER_ARGS").size() >= 2; }));
    // One request of each kind went out, and each is answered at most once:
    // two answers are one for each.
    EXPECT_EQ(1u, frames("REQUEST_DNLDR_ARGS", "sent").size());
    EXPECT_EQ(1u, frames("REQUEST_DNLDR_ARGS_MGMT", "sent").size());
    const auto answers = frames("DOWNLOADER_ARGS");
    ASSERT_EQ(2u, answers.size());
    for (const auto& answer : answers) {
        std::vector<std::string> names;
        for (const auto& attr : answer.get_child("attrs")) {
            names.push_back(attr.first);
        }
        EXPECT_EQ((std::vector<std::string>{"sessionToken", "gatewayUrl", "baseUri", "serverCertHash",
                                            "optionalModules", "profileUri", "profileHash", "l10nUri",
                                            "operatingMode", "gatewayPrimaryAddress", "gatewaySecondaryAddress",
                                            "tunnelState", "connectionType", "determineProxy", "proxyString",
                                            "friendlyHostName"}),
                  names);
        EXPECT_EQ("9", answer.get<std::string>("type"));
        EXPECT_EQ("https://gw.test/", answer.get<std::string>("attrs.gatewayUrl"));
        EXPECT_EQ("/CACHE/stc", answer.get<std::string>("attrs.baseUri"));
        EXPECT_EQ("AB12", answer.get<std::string>("attrs.serverCertHash"));
        EXPECT_EQ("1", answer.get<std::string>("attrs.operatingMode"));
        EXPECT_EQ("4", answer.get<std::string>("attrs.tunnelState"));
        EXPECT_EQ("1", answer.get<std::string>("attrs.connectionType"));
        EXPECT_EQ("gw.test", answer.get<std::string>("attrs.friendlyHostName"));
    }
}

TEST_F(DownloaderArgsAgentTest, NoAnswerWhileConnected)
{
    startWith("connected", "state 1 Connected",
              [](ConnectMgr& m) { ConnectMgrInspector::setConnectionType(m, ConnectMgr::CONNTYPE_IPSEC); });
    ASSERT_TRUE(waitFor([&] { return loggedCount("Unexpected tunnel state") >= 2; }));
    EXPECT_EQ(1u, frames("REQUEST_DNLDR_ARGS", "sent").size());
    EXPECT_EQ(1u, frames("REQUEST_DNLDR_ARGS_MGMT", "sent").size());
    EXPECT_EQ(2u, loggedCount("Unexpected tunnel state"));
    // Once the tunnel is down again a request is answered: that answer is
    // the only one agent-sim received, on the same connection after the two
    // refusals.
    ConnectMgrInspector::agentOf(*app).setCurrentState(STATE_DISCONNECTED);
    CIpcResponseInfo routing(nullptr, 0, 0);
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, 0, MESSAGE_ID_REQUEST_DNLDR_ARGS,
                                              MESSAGE_TYPE_CONNECTING_APP_BOUND, routing, false));
    EXPECT_EQ(0, ConnectMgrInspector::of(*app).SetInboundIpcMessage(frame, true));
    frame->destroyIpcMessage();
    ASSERT_TRUE(waitFor([&] { return !frames("DOWNLOADER_ARGS").empty(); }));
    EXPECT_EQ(1u, frames("DOWNLOADER_ARGS").size());
}

}  // namespace
