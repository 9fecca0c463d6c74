// The posture launcher and library driven through the connection manager
// against gateway-sim: the version and paths files, the module fetched
// (the library gzip'd), decompressed in the process and checked against the
// test signer, the library's calls and arguments as the stand-in library
// records them, the legacy stub's argument vector, and the failure texts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "Api/ConnectMgr.h"
#include "Api/CertObj.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "errors/CONNECTMGRErrors.h"
#include "support/CodeSigningKit.h"
#include "support/ConnectIfcInspector.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewayExchangeFixture.h"
#include "support/GatewayScenario.h"
#include "support/ReleaseWatch.h"
#include "CoreHarness.h"
#include "TestSeams.h"

namespace {

using testsupport::GatewayScenario;
using testsupport::Json;

const char kFailPrefix[] = "Posture Assessment Failed: ";
const char kSlowNetwork[] =
    "Posture Assessment: Connection attempt has failed due to a slow network connection or network related issue. "
    "Please retry the connection.";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class ConnectMgrPostureTest : public testsupport::GatewayExchangeTest {
protected:
    const time_t now = std::time(nullptr);
    codesign::Identity root = codesign::makeRoot("Posture Test Root");
    codesign::Identity signer = codesign::issue(root, codesign::kSignerName, false, now - 86400, now + 86400);

    void SetUp() override
    {
        GatewayExchangeTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the machine store trusts only a root-owned directory";
        }
        harness = std::make_unique<coreharness::CoreHarness>();
        harness->root.write("home/.tavik/certificates/ca/ca.pem", ca.certPem());
        codesign::trustRoots(dir.file("etc"), {&root});
        cache = harness->root.path() + "/home/.tavik/vpn/cache/";
        record = dir.file("rlm-calls");
        setenv("QUILLON_TEST_RLM_RECORD", record.c_str(), 1);
        unsetenv("QUILLON_TEST_RLM_ANSWERS");
        unsetenv("QUILLON_TEST_RLM_REPORTS");
    }
    void TearDown() override
    {
        if (harness) {
            data().clearClientAuthCert();
            harness.reset();
        }
        unsetenv("QUILLON_TEST_ETC_ROOT");
        unsetenv("QUILLON_TEST_RLM_RECORD");
        unsetenv("QUILLON_TEST_RLM_ANSWERS");
        unsetenv("QUILLON_TEST_RLM_REPORTS");
        unsetenv("QUILLON_TEST_RLM_LATE_REPORTS");
        unsetenv("QUILLON_TEST_RLM_LATE_MS");
        unsetenv("QUILLON_TEST_RLM_STOP_FILE");
        GatewayExchangeTest::TearDown();
    }

    ConnectMgr& mgr() { return *harness->mgr(); }
    ConnectIfcData& data() { return ConnectMgrInspector::data(mgr()); }

    codesign::Signing signing(const std::string& objname)
    {
        codesign::Signing s;
        s.signer = &signer;
        s.timestamp = static_cast<uint64_t>(now);
        s.objname = objname;
        return s;
    }
    // The stand-in library signed by the test signer, gzip'd as the gateway
    // serves it (module.gz beside the scenario).
    void serveLibrary(const char* built = FAKE_RLM_PATH, bool sign = true)
    {
        const std::string bytes = sign ? codesign::signedElf(signing("librlm.so"), dir.path(), built)
                                       : codesign::elfImage(dir.path(), static_cast<uint64_t>(now), "librlm.so", built);
        codesign::writeFile(dir.file("module"), bytes);
        ASSERT_EQ(0, std::system(("gzip -c -n " + dir.file("module") + " > " + dir.file("module.gz")).c_str()));
    }
    // A signed stub that writes its arguments, one per line, and exits with code.
    void serveStub(int code, const std::string& extra = std::string())
    {
        const std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + dir.file("stub-args") + "\n" +
                                 extra + "exit " + std::to_string(code) + "\n";
        codesign::writeFile(dir.file("stub.sh"), codesign::signedScript(signing("inst.sh"), body, "#!/bin/sh"));
    }

    // The gateway: a first page that leaves the exchange connected, the
    // version file, the paths file and both module forms.
    // version: the version file's text; paths: the paths file's answer.
    bool startGateway(const std::string& version = "7.1\n",
                      const Json& paths = text("mac:/x\nlinux_x64:/rlm/librlm.so.gz\nwin:/y\n"))
    {
        return startSim(gatewayPaths(version, paths));
    }
    static GatewayScenario gatewayPaths(const std::string& version = "7.1\n",
                                        const Json& paths = text("mac:/x\nlinux_x64:/rlm/librlm.so.gz\nwin:/y\n"))
    {
        GatewayScenario scenario = loginPage();
        scenario.path("/stub/update.txt", text(version)).path("/CACHE/rlmhome/paths.txt", paths);
        scenario.path("/rlm/librlm.so.gz",
                      Json::object({{"body_file", "module.gz"}, {"content_type", "application/x-gzip"}}));
        scenario.path("/stub/install.sh", Json::object({{"body_file", "stub.sh"}, {"content_type", "text/plain"}}));
        return scenario;
    }
    // The first page, which leaves the exchange connected.
    static GatewayScenario loginPage()
    {
        const Json marker = testsupport::headerList({{"X-Aggregate-Auth", "1"}});
        return GatewayScenario().path("/login", Json::object({{"headers", marker}, {"body", "<x/>"}}));
    }
    static Json text(const std::string& body) { return Json::object({{"body", body}, {"content_type", "text/plain"}}); }

    // The manager's record aimed at the simulator with the posture data the
    // gateway's reply leaves, and its exchange connected.
    void connectManager(const std::string& token = "tok-123", const std::string& ticket = "ticket-9",
                        const std::string& host = "gateway.test")
    {
        aimAt(data(), "/login", host);
        std::unique_ptr<ConnectIfc> ifc = exchange();
        ASSERT_EQ(0, ifc->connect(data()));
        // The user asked for the group URL; the gateway's certificate is
        // known from the connect.
        data().setOrigURL(url("/engineering", host));
        ASSERT_FALSE(data().getServerCertThumbprint().empty());
        ConnectMgrInspector::setConnectIfc(mgr(), ifc.release());
        data().setRLMToken(token);
        data().setRLMTicket(ticket);
        data().setRLMStubUrl(url("/stub/install.sh", host));
        data().setRLMStartUrl("/posture/start");
        mark = data().getRLMStubUrl();
    }

    size_t requestsFor(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : sim.requests()) {
            n += r.get<std::string>("path") == path ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> calls() const { return exists(record) ? linesOf(TempDir::read(record)) : std::vector<std::string>{}; }
    // The manager's notices so far, as "<type> <text>".
    std::vector<std::string> notices() { return harness->recorder.takeNotices(); }
    std::string failureMessage() { return mgr().logAndRetreiveRLMOrKelpwatchErrorText(); }

    // What a new reply of the gateway leaves: the library form replaces the
    // stub URL with the library's path.
    void nextAttempt() { data().setRLMStubUrl(mark); }

    // A loaded library whose scan goes on reporting from its own thread and
    // never ends, once its first report is in; its calls so far forgotten.
    void startLibraryReportingWithoutEnd()
    {
        serveLibrary();
        ASSERT_TRUE(startGateway());
        connectManager();
        setenv("QUILLON_TEST_RLM_LATE_REPORTS", "3,16,still scanning", 1);
        setenv("QUILLON_TEST_RLM_LATE_MS", "0", 1);
        setenv("QUILLON_TEST_RLM_STOP_FILE", dir.file("never").c_str(), 1);
        ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
        ConnectIfcInspector::setCheckingRlmTokenValidity(*mgr().getConnectIfc(), true);
        while (notices().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::unlink(record.c_str());
    }

    std::unique_ptr<coreharness::CoreHarness> harness;
    std::string mark;
    std::string cache;
    std::string record;
};

TEST_F(ConnectMgrPostureTest, PathsFileChoosesTheForm)
{
    // The n-th request gets the n-th answer.
    ASSERT_TRUE(startGateway("7.1\n", Json::list({text(""), text("win_x64:/w\n"), text("linux_x64 /rlm/a.gz\n"),
                                                  text("linux_x64:/rlm/a.gz"),
                                                  text("mac:/m\nlinux_x64:/rlm/lib.gz\nwin:/w\n")})));
    connectManager();
    const std::string stubUrl = data().getRLMStubUrl();
    struct Row {
        const char* what;
        const char* name;
        bool useApi;
    } rows[] = {{"empty", "inst.sh", false},
                {"no linux_x64", "inst.sh", false},
                {"no colon", "inst.sh", false},
                {"no line end after it", "inst.sh", false},
                {"the library named", "librlm.so", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.name, mgr().getRlmDllFileInformation());
        EXPECT_EQ(row.useApi, data().getUseRlmApi());
        EXPECT_EQ(row.useApi ? std::string("/rlm/lib.gz") : stubUrl, data().getRLMStubUrl());
    }
}

TEST_F(ConnectMgrPostureTest, LibraryIsFetchedVerifiedAndDrivenInOrder)
{
    serveLibrary();
    ASSERT_TRUE(startGateway());
    connectManager();
    // A decompressor planted first in PATH is never run.
    dir.write("bin/gunzip", "#!/bin/sh\ntouch " + dir.file("gunzip-ran") + "\nexit 0\n");
    ::chmod(dir.file("bin/gunzip").c_str(), 0755);
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (dir.file("bin") + ":" + oldPath).c_str(), 1);
    const bool started = mgr().processRLMData();
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(started) << failureMessage();
    EXPECT_FALSE(exists(dir.file("gunzip-ran")));

    EXPECT_EQ(ConnectIfcData::Response_RLMStubSuccess, data().getResponseType());
    EXPECT_EQ("7.1", TempDir::read(cache + "update.txt"));
    EXPECT_EQ(TempDir::read(dir.file("module")), TempDir::read(cache + "librlm.so"));
    EXPECT_FALSE(exists(cache + "librlm.so.gz"));
    const std::string gateway = "https://127.0.0.1:" + std::to_string(sim.port());
    EXPECT_EQ((std::vector<std::string>{"init", "setarg 37 ticket-9", "setarg 34 " + gateway,
                                        "setarg 56 gateway.test", "setarg 49 0", "setarg 50 engineering",
                                        "setarg 53 sha1:" + data().getServerCertThumbprint(), "setarg 48 langselen",
                                        "setarg 51 /opt/tavik/quillon/bin/tunview -connect " + gateway +
                                            " -connectparam #rlmtoken=tok-123",
                                        "setarg 52 " + url("/posture/start"), "setarg 45 context",
                                        "setarg 30 callback", "prelogin", "run"}),
              calls());
    EXPECT_TRUE(data().isRlmApiInitialized());

    // The second launch uses the cached module with the library still
    // loaded: no download, no check, no load (the cached file is not even
    // read), just rlm_init and the arguments again.
    ::unlink(record.c_str());
    codesign::writeFile(cache + "librlm.so", "not a library");
    nextAttempt();
    {
        // The client command carries the token: no copy of it is released
        // unwiped on the way to the library.
        std::unique_ptr<testsupport::ReleaseWatch> watch;
        if (testsupport::ReleaseWatch::available()) {
            watch.reset(new testsupport::ReleaseWatch("-connectparam #rlmtoken=tok-123"));
        }
        ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
        if (watch) {
            EXPECT_EQ(0, watch->copies());
        }
    }
    EXPECT_EQ(1u, requestsFor("/rlm/librlm.so.gz"));
    const auto again = calls();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ("init", again.front());
    EXPECT_EQ("run", again.back());

    // rlm_free once, however often the manager is asked.
    ::unlink(record.c_str());
    mgr().freeRlmApi("Connection attempt started");
    mgr().freeRlmApi("Tunnel group changed");
    EXPECT_EQ(std::vector<std::string>{"free"}, calls());
    EXPECT_TRUE(harness->logged("Freeing RLM: Connection attempt started"));
    // Neither the token nor the ticket reached the log on the way.
    EXPECT_FALSE(harness->logged("tok-123"));
    EXPECT_FALSE(harness->logged("ticket-9"));
}

// A library whose first fetch into the cache fails lands once in a one-time
// directory inside the cache (never in the system's temporary directory),
// loads from there and leaves nothing behind; the cache's version is not
// recorded from it.
TEST_F(ConnectMgrPostureTest, ALibraryWhoseFirstFetchFailsLoadsFromAOneTimeDirectoryInTheCache)
{
    serveLibrary();
    const Json module = Json::object({{"body_file", "module.gz"}, {"content_type", "application/x-gzip"}});
    const Json missing = Json::object({{"status", 404}});
    ASSERT_TRUE(startSim(gatewayPaths().path("/rlm/librlm.so.gz", Json::list({missing, module}))));
    connectManager();
    ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
    EXPECT_EQ(2u, requestsFor("/rlm/librlm.so.gz"));
    const std::vector<std::string> made = calls();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ("init", made.front());
    EXPECT_EQ("run", made.back());
    EXPECT_TRUE(ConnectMgrInspector::rlmLoaded());
    EXPECT_FALSE(exists(cache + "update.txt"));
    std::vector<std::string> left;
    if (DIR* d = ::opendir(cache.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                left.push_back(name);
            }
        }
        ::closedir(d);
    }
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

// Hardened hosts mount the system's temporary directory noexec: the posture
// library still loads, from its private copy in the posture cache, whether
// it came into the cache at once or through the one-time directory of a
// second fetch; and a downloader script fetched into a private directory in
// /tmp still runs, since the shell reads it from its sealed copy. Each run
// happens again in a private mount namespace whose /tmp cannot execute (the
// test's own directories and the build tree, under bind mounts of their
// own, still can).
TEST(ConnectMgrPostureHardenedHost, FetchedCodeRunsWhereTheTemporaryDirectoryCannotExecute)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a private mount namespace needs root";
    }
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    // 90: the namespace could not be made; 91: /tmp still executes.
    const char* script =
        "mount --rbind /tmp /tmp && mount -o remount,bind,noexec /tmp && mount --bind \"$1\" \"$1\" &&"
        " mount -o remount,bind,exec \"$1\" || exit 90\n"
        // The build tree (this program and the stand-ins it starts) may
        // itself lie under /tmp: it keeps executing too.
        "b=$(dirname \"$(dirname \"$2\")\") && mount --bind \"$b\" \"$b\" && mount -o remount,bind,exec \"$b\" ||"
        " exit 90\n"
        "probe=$(mktemp /tmp/noexec.XXXXXX) && cp /bin/true \"$probe\" || exit 90\n"
        "if \"$probe\" 2>/dev/null; then rm -f \"$probe\"; exit 91; fi\n"
        "rm -f \"$probe\"\n"
        // 92: the launch named ran nowhere (a filter that matches nothing passes).
        "TMPDIR=\"$1\" \"$2\" --gtest_filter=\"$3\" > \"$1/run.log\" 2>&1; rc=$?\n"
        "grep -q '^\\[==========\\] 1 test from 1 test suite ran' \"$1/run.log\" || exit 92\n"
        "exit $rc\n";
    for (const char* launch : {"ConnectMgrPostureTest.LibraryIsFetchedVerifiedAndDrivenInOrder",
                               "ConnectMgrPostureTest.ALibraryWhoseFirstFetchFailsLoadsFromAOneTimeDirectoryInTheCache",
                               "ConnectMgrDownloaderTest.FetchedScriptRunsOnlyWhenSignedAndIsAlwaysRemoved"}) {
        SCOPED_TRACE(launch);
        TempDir base;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl("/usr/bin/unshare", "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script,
                    "sh", base.path().c_str(), self, launch, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(90, WEXITSTATUS(status)) << "no private mount namespace with a noexec /tmp";
        EXPECT_NE(91, WEXITSTATUS(status)) << "/tmp still executes in the namespace";
        EXPECT_NE(92, WEXITSTATUS(status)) << "the launch did not run";
        EXPECT_EQ(0, WEXITSTATUS(status)) << "the launch failed where /tmp cannot execute:\n"
                                          << TempDir::read(base.path() + "/run.log");
    }
}

TEST_F(ConnectMgrPostureTest, LibraryAnswersBecomeTheFailureMessage)
{
    serveLibrary();
    ASSERT_TRUE(startGateway());
    connectManager();
    struct Row {
        const char* answers;
        const char* reports;
        std::string message;
        const char* lastCall;
    } rows[] = {
        {"init=3", "", std::string(kFailPrefix) + "Kelpwatch Initialize error.", "init"},
        {"prelogin=-503", "", kSlowNetwork, "prelogin"},
        {"prelogin=-1", "", std::string(kFailPrefix) + "Kelpwatch RLM prelogin verification failed.", "prelogin"},
        {"run=1", "", std::string(kFailPrefix) + "Kelpwatch failed to complete without errors.", "run"},
        // The scanner's own error text wins over the stored one.
        {"run=1", "0,4,scan started|0,1,Disk is not encrypted", std::string(kFailPrefix) + "Disk is not encrypted",
         "run"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answers);
        ::unlink(record.c_str());
        setenv("QUILLON_TEST_RLM_ANSWERS", row.answers, 1);
        setenv("QUILLON_TEST_RLM_REPORTS", row.reports, 1);
        nextAttempt();
        EXPECT_FALSE(mgr().processRLMData());
        EXPECT_EQ(ConnectIfcData::Response_RLMFailed, data().getResponseType());
        EXPECT_EQ(row.message, failureMessage());
        ASSERT_FALSE(calls().empty());
        EXPECT_EQ(row.lastCall, calls().back());
        // The text shown is back at its default.
        EXPECT_EQ("Contact your IT administrator for more assistance.", data().getKelpwatchText());
        data().resetRlmErrorText();
    }
}

TEST_F(ConnectMgrPostureTest, ABrokenDownloadIsNeverRecordedAsCurrent)
{
    // A truncated stream, a stream that unpacks beyond the cap, and an
    // unsigned library: each fails, records no version, and the next
    // attempt fetches again.
    serveLibrary();
    const std::string good = TempDir::read(dir.file("module.gz"));
    ASSERT_TRUE(startGateway());
    connectManager();
    ASSERT_EQ(0, std::system(("head -c 80M /dev/zero | gzip -c > " + dir.file("bomb.gz")).c_str()));
    const std::string bomb = TempDir::read(dir.file("bomb.gz"));
    struct Row {
        const char* what;
        std::string module;
        const char* text;
    } rows[] = {{"truncated", good.substr(0, good.size() / 2), "Error decompressing the Kelpwatch RLM library."},
                {"bomb", bomb, "Error decompressing the Kelpwatch RLM library."},
                {"unsigned", "", "RLM library signature verification failed."}};
    size_t fetched = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.module.empty()) {
            serveLibrary(FAKE_RLM_PATH, false);
        } else {
            codesign::writeFile(dir.file("module.gz"), row.module);
        }
        nextAttempt();
        EXPECT_FALSE(mgr().processRLMData());
        EXPECT_EQ(++fetched, requestsFor("/rlm/librlm.so.gz"));
        EXPECT_EQ(std::string(kFailPrefix) + row.text, failureMessage());
        EXPECT_FALSE(exists(cache + "update.txt"));
        EXPECT_TRUE(calls().empty());
    }
}

// The gateway may name another server (here its own name on another port)
// for the posture files: they are fetched without the posture token and
// what comes from there is verified all the same.
TEST_F(ConnectMgrPostureTest, FilesFromAnotherOriginGoWithoutTheTokenAndAreStillVerified)
{
    serveLibrary(FAKE_RLM_PATH, false);
    ASSERT_TRUE(startGateway());
    testsupport::GatewaySimProcess other;
    ASSERT_TRUE(other.start(dir.path(), "other", gatewayPaths().json()));
    connectManager();
    data().setRLMStubUrl("https://gateway.test:" + std::to_string(other.port()) + "/stub/install.sh");
    mark = data().getRLMStubUrl();

    EXPECT_FALSE(mgr().processRLMData());
    EXPECT_EQ(std::string(kFailPrefix) + "RLM library signature verification failed.", failureMessage());
    EXPECT_TRUE(calls().empty());
    size_t fetched = 0;
    for (const auto& r : other.requests()) {
        fetched += r.get<std::string>("path") == "/rlm/librlm.so.gz" ? 1 : 0;
        EXPECT_TRUE(testsupport::headerValues(r, "Cookie").empty()) << r.get<std::string>("path");
    }
    EXPECT_EQ(1u, fetched);
    other.stop();
}

TEST_F(ConnectMgrPostureTest, ALibraryMissingAnEntryPointIsUnloadedAndLoadedAgainLater)
{
    serveLibrary(FAKE_RLM_NOFREE_PATH);
    ASSERT_TRUE(startGateway());
    connectManager();
    EXPECT_FALSE(mgr().processRLMData());
    EXPECT_EQ(std::string(kFailPrefix) + "RLM initialization incomplete, required function is unavailable.",
              failureMessage());
    EXPECT_FALSE(ConnectMgrInspector::rlmLoaded());
    EXPECT_TRUE(ConnectMgrInspector::rlmEntryPointsCleared());
    EXPECT_TRUE(calls().empty());

    // The gateway's complete library is loaded on the next attempt.
    serveLibrary();
    nextAttempt();
    ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
    EXPECT_TRUE(ConnectMgrInspector::rlmLoaded());
    EXPECT_TRUE(ConnectMgrInspector::rlmEntryPointsBound());
}

TEST_F(ConnectMgrPostureTest, CachedModuleOnlyForTheSameVersionInARegularFile)
{
    serveLibrary();
    ASSERT_TRUE(startGateway("7.1\r\n"));
    connectManager();
    // A directory in the library's place: not used, the library is fetched.
    ASSERT_EQ(0, std::system(("mkdir -p " + cache + "librlm.so").c_str()));
    codesign::writeFile(cache + "update.txt", "7.1\n");
    EXPECT_FALSE(mgr().useCachedRLMStub("7.1", "librlm.so"));
    ASSERT_EQ(0, ::rmdir((cache + "librlm.so").c_str()));

    // The cached module of the same version (after trimming line ends) runs
    // without a download; another version is fetched.
    codesign::writeFile(cache + "librlm.so", TempDir::read(dir.file("module")));
    ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
    EXPECT_EQ(0u, requestsFor("/rlm/librlm.so.gz"));
    EXPECT_TRUE(mgr().useCachedRLMStub("7.1", "librlm.so"));
    EXPECT_FALSE(mgr().useCachedRLMStub("7.2", "librlm.so"));
}

// The gateway's version text is taken whole, line ends inside and all: it
// is recorded as it came and read back whole, so the next connect runs the
// cached module instead of fetching it again. A text longer than any
// version is not recorded (it could not be read back) and is fetched each
// time.
TEST_F(ConnectMgrPostureTest, AVersionTextOfSeveralLinesIsRecordedWholeAndMatchesNextTime)
{
    serveStub(0);
    struct Row {
        const char* what;
        std::string version;  // the gateway's file
        std::string recorded;  // what the record then holds
    } rows[] = {
        {"a line end inside", "7.1\nbuild 42\n", "7.1\nbuild 42"},
        {"carriage returns and a blank line inside", "7.2\r\n\r\nnotes\r\n", "7.2\r\n\r\nnotes"},
        {"as long as a version may be", std::string(4096, '8'), std::string(4096, '8')},
        {"longer than that", std::string(4097, '9'), ""},
    };
    // Each row's version is asked for twice, by the two connects.
    std::vector<Json> versions;
    for (const Row& row : rows) {
        versions.push_back(text(row.version));
        versions.push_back(text(row.version));
    }
    const Json stub = Json::object({{"body_file", "stub.sh"}, {"content_type", "text/plain"}});
    ASSERT_TRUE(startSim(loginPage()
                             .path("/stub/update.txt", Json::list(versions))
                             .path("/CACHE/rlmhome/paths.txt", text(""))
                             .path("/stub/install.sh", stub)));
    connectManager();
    size_t fetched = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
        EXPECT_EQ(++fetched, requestsFor("/stub/install.sh"));
        EXPECT_EQ(row.recorded, TempDir::read(cache + "update.txt"));
        nextAttempt();
        ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
        fetched += row.recorded.empty() ? 1 : 0;
        EXPECT_EQ(fetched, requestsFor("/stub/install.sh"));
        nextAttempt();
    }
}

TEST_F(ConnectMgrPostureTest, VersionFileWithOnlyALineEndStopsBeforeAnyDownload)
{
    serveLibrary();
    ASSERT_TRUE(startGateway("\n"));
    connectManager();
    std::string version = "x";
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, static_cast<unsigned long>(mgr().getRLMAvailableVersion(version)));
    EXPECT_EQ("", version);
    EXPECT_FALSE(mgr().processRLMData());
    EXPECT_EQ(std::string(kFailPrefix) + "Unable to get the available RLM version from the secure gateway.",
              failureMessage());
    EXPECT_EQ(0u, requestsFor("/CACHE/rlmhome/paths.txt"));
    EXPECT_EQ(0u, requestsFor("/rlm/librlm.so.gz"));
}

TEST_F(ConnectMgrPostureTest, AnUncreatableCacheFailsWithoutTheOneTimeFallback)
{
    serveLibrary();
    ASSERT_TRUE(startGateway());
    connectManager();
    // A file where the cache's parent must be (root ignores permissions).
    harness->root.write("home/.tavik/vpn", "not a directory");
    EXPECT_FALSE(mgr().processRLMData());
    EXPECT_EQ(std::string(kFailPrefix) + "Error locating the Kelpwatch RLM cache directory.", failureMessage());
    EXPECT_EQ(0u, requestsFor("/rlm/librlm.so.gz"));
}

TEST_F(ConnectMgrPostureTest, StateCallbackMovesIdleActiveFinished)
{
    ASSERT_TRUE(startGateway());
    connectManager();
    struct Row {
        int state;
        int type;
        const char* msg;
        ConnectIfcData::RLMApiStateType after;
    } rows[] = {{1, 4, "end before anything", ConnectIfcData::RLMApiIsIdle},
                {10, 2, "another end", ConnectIfcData::RLMApiIsIdle},
                {3, 16, "Checking your firewall", ConnectIfcData::RLMApiIsActive},
                {10, 4, "done", ConnectIfcData::RLMApiIsFinished},
                {3, 4, "late report", ConnectIfcData::RLMApiIsFinished}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.msg);
        rlm_state report{};
        report.state = row.state;
        report.msg_type = row.type;
        std::snprintf(report.msg, sizeof report.msg, "%s", row.msg);
        ConnectMgr::handleRlmApiStateCB(&mgr(), &report);
        EXPECT_EQ(row.after, data().getRLMApiState());
    }
    // A user message while the token is not being polled: no notice, but it
    // is the scanner text.
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ("Checking your firewall", data().getKelpwatchText());
    EXPECT_TRUE(harness->logged("Kelpwatch Warning: another end"));
    // A text that fills the field without its NUL ends at the field's end.
    rlm_state full{};
    full.msg_type = 1;
    std::memset(full.msg, 'x', sizeof full.msg);
    ConnectMgr::handleRlmApiStateCB(&mgr(), &full);
    EXPECT_EQ(std::string(sizeof full.msg, 'x'), data().getKelpwatchText());
    ConnectMgr::handleRlmApiStateCB(nullptr, &full);
    ConnectMgr::handleRlmApiStateCB(&mgr(), nullptr);
    EXPECT_TRUE(harness->logged("Invalid argument: ptr null"));
    EXPECT_TRUE(harness->logged("Invalid argument: state null"));
}

TEST_F(ConnectMgrPostureTest, StubGetsEveryPieceOfItsCommandLine)
{
    serveStub(0);
    ASSERT_TRUE(startGateway("7.1\n", text("")));
    connectManager();
    // With a client certificate the line has 19 pieces; all of them go.
    long status = -1;
    COpenSSLCertificate cert(signer.cert.get(), status);
    ASSERT_EQ(0, status);
    CertObj clientCert(&cert, CertObj::ClientCertificate, false);
    data().setClientAuthCert(&clientCert);
    ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
    const std::string gateway = data().getURL();
    const std::vector<std::string> expected{"-ticket", "\"ticket-9\"", "-stub", "\"0\"", "-group", "\"engineering\"",
                                            "-server-certhash", "\"sha1:" + data().getServerCertThumbprint() + "\"",
                                            "-client-certhash", "\"sha1:" + clientCert.getCertThumbprint() + "\"",
                                            "-url", "\"" + url("/posture/start") + "\"", "-vpnclient",
                                            "\"/opt/tavik/quillon/bin/tunview", "-connect", gateway, "-connectparam",
                                            "#rlmtoken=tok-123\"", "-langselen"};
    EXPECT_EQ(expected, linesOf(TempDir::read(dir.file("stub-args"))));
    EXPECT_EQ("7.1", TempDir::read(cache + "update.txt"));
    // The logged line carries neither the ticket nor the token.
    EXPECT_TRUE(harness->logged("RLM Command Line: -ticket \"********\""));
    EXPECT_FALSE(harness->logged("tok-123"));
    EXPECT_FALSE(harness->logged("ticket-9"));
}

TEST_F(ConnectMgrPostureTest, StubOutcomesAndRefusedValues)
{
    ASSERT_TRUE(startGateway("7.1\n", text("")));
    connectManager();
    struct Row {
        const char* what;
        int code;
        std::string token;
        std::string message;  // empty: success
        bool ran;
    } rows[] = {
        {"exit 0", 0, "tok-123", "", true},
        {"exit 1", 1, "tok-123", std::string(kFailPrefix) + "Kelpwatch failed to complete without errors.", true},
        {"blank", 0, "tok 123", std::string(kFailPrefix) + "Kelpwatch command line did not build.", false},
        {"quote", 0, "tok\"123", std::string(kFailPrefix) + "Kelpwatch command line did not build.", false},
        {"semicolon", 0, "tok;x=1", std::string(kFailPrefix) + "Kelpwatch command line did not build.", false},
        {"control", 0, "tok\x01", std::string(kFailPrefix) + "Kelpwatch command line did not build.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(dir.file("stub-args").c_str());
        serveStub(row.code);
        data().setRLMToken(row.token);
        ::unlink((cache + "update.txt").c_str());  // fetch the stub of this row
        const bool ok = mgr().processRLMData();
        EXPECT_EQ(row.message.empty(), ok);
        if (!ok) {
            EXPECT_EQ(row.message, failureMessage());
        }
        EXPECT_EQ(row.ran, exists(dir.file("stub-args")));
    }
    // A stub that does not verify never runs.
    ::unlink(dir.file("stub-args").c_str());
    ::unlink((cache + "update.txt").c_str());
    data().setRLMToken("tok-123");
    codesign::writeFile(dir.file("stub.sh"), "#!/bin/sh\ntouch " + dir.file("stub-args") + "\n");
    EXPECT_FALSE(mgr().processRLMData());
    EXPECT_EQ(std::string(kFailPrefix) + "Failed to Launch the Kelpwatch RLM stub.", failureMessage());
    EXPECT_FALSE(exists(dir.file("stub-args")));
}

TEST_F(ConnectMgrPostureTest, CancelEndsAStubThatIgnoresTerminate)
{
    serveStub(0, "trap '' TERM\necho $$ > " + dir.file("stub-started") + "\nwhile :; do sleep 1; done\n");
    ASSERT_TRUE(startGateway("7.1\n", text("")));
    connectManager();
    std::thread canceller([&] {
        while (!exists(dir.file("stub-started"))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mgr().setCancelWaitEvent();
    });
    const bool ok = mgr().processRLMData();
    canceller.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(kFailPrefix) + "Kelpwatch failed to complete without errors.", failureMessage());
    EXPECT_TRUE(harness->logged("Failure in waiting for RLM Stub"));
    // Killed and reaped: not even a zombie of the stub is left.
    const pid_t stub = std::atoi(TempDir::read(dir.file("stub-started")).c_str());
    ASSERT_GT(stub, 0);
    EXPECT_EQ(-1, ::kill(stub, 0));
    EXPECT_EQ(ESRCH, errno);
}

// The arguments that depend on the connection: 39 and the protection text
// in start-before-logon mode, 42 with a proxy, 54 with a client
// certificate, 56 only for a host name (not for an IPv4 literal), and the
// gateway of 34: the primary address when it is in use, else the secondary
// one, else the host name.
TEST_F(ConnectMgrPostureTest, LibraryArgumentsFollowTheConnection)
{
    serveLibrary();
    ASSERT_TRUE(startGateway());
    long status = -1;
    COpenSSLCertificate cert(signer.cert.get(), status);
    ASSERT_EQ(0, status);
    CertObj clientCert(&cert, CertObj::ClientCertificate, false);
    struct Row {
        const char* what;
        const char* host;
        bool sbl;
        bool proxy;
        bool clientCert;
        bool usePrimary;
        const char* secondary;  // the secondary gateway address, if any
        const char* gatewayHost;  // the host of id 34
    } rows[] = {
        {"plain, host name", "gateway.test", false, false, false, true, "", "127.0.0.1"},
        {"start before logon, proxy, client certificate", "gateway.test", true, true, true, true, "", "127.0.0.1"},
        {"IPv4 literal", "127.0.0.1", false, false, false, true, "", "127.0.0.1"},
        {"primary not in use, no secondary", "gateway.test", false, false, false, false, "", "gateway.test"},
        {"primary not in use, a secondary", "gateway.test", false, false, false, false, "127.0.0.2", "127.0.0.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        connectManager("tok-123", "ticket-9", row.host);
        ConnectMgrInspector::setUsePrimaryHostAddr(mgr(), row.usePrimary);
        if (*row.secondary != '\0') {
            long rc = 0;
            data().setSecondaryHostAddr(CIPAddr(rc, row.secondary));
            ASSERT_EQ(0, rc);
        } else {
            data().clearSecondaryHostAddr();
        }
        if (row.sbl) {
            harness->recorder.setOperatingMode(StartBeforeLogon);
        } else {
            harness->recorder.unsetOperatingMode(StartBeforeLogon);
        }
        if (row.proxy) {
            data().getProxy()->setProxyType(BasicProxy);
            data().getProxy()->setProxyHostData("proxy.test", "3128");
        }
        data().setClientAuthCert(row.clientCert ? &clientCert : nullptr);
        ::unlink(record.c_str());
        ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
        const std::string gateway = std::string("https://") + row.gatewayHost + ":" + std::to_string(sim.port());
        std::vector<std::string> expected{"init", "setarg 37 ticket-9"};
        if (row.sbl) {
            expected.push_back("setarg 39 kelpwatch");
        }
        if (row.proxy) {
            expected.push_back("setarg 42 proxy.test:3128");
        }
        expected.push_back("setarg 34 " + gateway);
        if (std::string(row.host) != "127.0.0.1") {
            expected.push_back(std::string("setarg 56 ") + row.host);
        }
        expected.insert(expected.end(), {"setarg 49 0", "setarg 50 engineering",
                                         "setarg 53 sha1:" + data().getServerCertThumbprint()});
        if (row.clientCert) {
            expected.push_back("setarg 54 sha1:" + clientCert.getCertThumbprint());
        }
        expected.insert(expected.end(),
                        {"setarg 48 langselen",
                         "setarg 51 /opt/tavik/quillon/bin/tunview -connect " + gateway +
                             " -connectparam #rlmtoken=tok-123" + (row.sbl ? " -protection kelpwatch" : ""),
                         "setarg 52 " + url("/posture/start", row.host), "setarg 45 context", "setarg 30 callback",
                         "prelogin", "run"});
        EXPECT_EQ(expected, calls());
        data().setClientAuthCert(nullptr);
        harness->recorder.unsetOperatingMode(StartBeforeLogon);
        ConnectMgrInspector::setUsePrimaryHostAddr(mgr(), true);
        data().clearSecondaryHostAddr();
    }
    // One download: the later rows ran the cached, still loaded library.
    EXPECT_EQ(1u, requestsFor("/rlm/librlm.so.gz"));
}

// A download that cannot land in the cache lands once in a private
// one-time directory and runs from there; the cache's version is not
// recorded from it (and the earlier one is gone with the module it named),
// so the next attempt fetches again.
TEST_F(ConnectMgrPostureTest, AFailedCacheDownloadFallsBackToAOneTimeDirectoryOnce)
{
    serveStub(0);
    const Json stub = Json::object({{"body_file", "stub.sh"}, {"content_type", "text/plain"}});
    const Json missing = Json::object({{"status", 404}});
    ASSERT_TRUE(startSim(loginPage()
                             .path("/stub/update.txt", text("7.1\n"))
                             .path("/CACHE/rlmhome/paths.txt", text(""))
                             .path("/stub/install.sh", Json::list({missing, stub, missing, missing, stub}))));
    connectManager();
    // An older module in the cache: the failed download into the cache
    // leaves no version naming whatever is there now.
    harness->root.write("home/.tavik/vpn/cache/update.txt", "7.0");
    harness->root.write("home/.tavik/vpn/cache/inst.sh", TempDir::read(dir.file("stub.sh")));
    ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
    EXPECT_EQ(2u, requestsFor("/stub/install.sh"));
    EXPECT_TRUE(exists(dir.file("stub-args")));
    EXPECT_FALSE(exists(cache + "update.txt"));

    // Both downloads fail: the download's own text is the reason.
    ::unlink(dir.file("stub-args").c_str());
    EXPECT_FALSE(mgr().processRLMData());
    EXPECT_EQ(4u, requestsFor("/stub/install.sh"));
    EXPECT_EQ(std::string(kFailPrefix) + "Unable to download RLM library. Please try again", failureMessage());
    EXPECT_FALSE(exists(dir.file("stub-args")));

    // A download into the cache records the version.
    ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
    EXPECT_EQ(5u, requestsFor("/stub/install.sh"));
    EXPECT_EQ("7.1", TempDir::read(cache + "update.txt"));
}

// The bypass tells the gateway the scan could not run: the two endpoint
// pairs, posted with the posture cookie; the credential map is empty
// afterwards, whatever the gateway answered.
TEST_F(ConnectMgrPostureTest, BypassPostsTheFailureFeatureAndTheSystem)
{
    ASSERT_TRUE(startSim(loginPage().path(
        "/+TVKOE+/rlmhome/scan.xml", Json::list({Json::object({{"status", 200}}), Json::object({{"status", 500}})}))));
    connectManager();
    data().addCredential("username", SecureString<std::string>("alice"));
    struct Row {
        const char* what;
        bool ok;
    } rows[] = {{"accepted", true}, {"refused", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.ok, mgr().bypassRLMVerification());
        EXPECT_FALSE(data().hasCredentials());
        const auto& requests = sim.requests();
        ASSERT_FALSE(requests.empty());
        const auto& last = requests.back();
        EXPECT_EQ("/+TVKOE+/rlmhome/scan.xml", last.get<std::string>("path"));
        EXPECT_EQ("POST", last.get<std::string>("method"));
        EXPECT_EQ("endpoint.feature=\"failure\";\nendpoint.os.version=\"Linux\";", last.get<std::string>("body"));
        bool cookie = false;
        for (const std::string& value : testsupport::headerValues(last, "Cookie")) {
            cookie = cookie || value.find("rlmhome=tok-123") != std::string::npos;
        }
        EXPECT_TRUE(cookie);
    }
    EXPECT_TRUE(harness->logged("RLM Bypass - adding OS version = Linux"));
}

// A user message of the scanner is shown only while the gateway is polled
// for the token; it is the scanner text either way.
TEST_F(ConnectMgrPostureTest, AUserMessageIsANoticeOnlyWhileTheTokenIsPolled)
{
    ASSERT_TRUE(startGateway());
    connectManager();
    ConnectIfc* ifc = mgr().getConnectIfc();
    ASSERT_NE(nullptr, ifc);
    notices();
    struct Row {
        bool polling;
        const char* msg;
        std::vector<std::string> shown;
    } rows[] = {{false, "Checking the firewall", {}}, {true, "Checking the disk", {"3 Checking the disk"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.msg);
        ConnectIfcInspector::setCheckingRlmTokenValidity(*ifc, row.polling);
        rlm_state report{};
        report.state = 3;
        report.msg_type = 16;
        std::snprintf(report.msg, sizeof report.msg, "%s", row.msg);
        ConnectMgr::handleRlmApiStateCB(&mgr(), &report);
        EXPECT_EQ(row.shown, notices());
        EXPECT_EQ(row.msg, data().getKelpwatchText());
    }
    ConnectIfcInspector::setCheckingRlmTokenValidity(*ifc, false);
}

// The library reports from a thread of its own while the manager's thread
// replaces the gateway exchange (a repeat, a reset): a report never reads an
// exchange that is being deleted.
TEST_F(ConnectMgrPostureTest, AReportWhileTheExchangeIsReplacedNeverReadsADeletedOne)
{
    ASSERT_TRUE(startGateway());
    connectManager();
    std::atomic<bool> stop{false};
    std::atomic<long> reported{0};
    std::thread scanner([&] {
        rlm_state report{};
        report.state = 3;
        report.msg_type = 16;
        std::snprintf(report.msg, sizeof report.msg, "%s", "Checking the disk");
        while (!stop) {
            ConnectMgr::handleRlmApiStateCB(&mgr(), &report);
            ++reported;
        }
    });
    for (int round = 0; round < 300; ++round) {
        if (mgr().getConnectIfc() == nullptr) {
            ADD_FAILURE() << "no exchange made";
            break;
        }
        const long seen = reported;
        while (reported < seen + 2) {
            std::this_thread::yield();
        }
        mgr().dropConnectIfc();
    }
    stop = true;
    scanner.join();
    EXPECT_EQ("Checking the disk", data().getKelpwatchText());
}

// The launch stops, after rlm_init, at a missing ticket (before any
// argument) and at a missing gateway thumbprint (after the arguments up to
// the group); neither runs the pre-login check. (Without them no posture
// request reaches the gateway, so the loaded library is launched directly.)
TEST_F(ConnectMgrPostureTest, LibraryStopsWithoutTicketOrThumbprint)
{
    serveLibrary();
    ASSERT_TRUE(startGateway());
    connectManager();
    ASSERT_TRUE(mgr().processRLMData()) << failureMessage();
    const std::string gateway = "https://127.0.0.1:" + std::to_string(sim.port());
    struct Row {
        const char* ticket;
        bool thumbprint;
        const char* text;
        std::vector<std::string> calls;
    } rows[] = {{"", true, "No RLM Ticket.", {"init"}},
                {"ticket-9", false, "SSL certificate thumbprint unavailable.",
                 {"init", "setarg 37 ticket-9", "setarg 34 " + gateway, "setarg 56 gateway.test", "setarg 49 0",
                  "setarg 50 engineering"}}};
    const std::string thumbprint = data().getServerCertThumbprint();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        data().setRLMTicket(row.ticket);
        data().setServerCertThumbprint(row.thumbprint ? thumbprint : std::string());
        ::unlink(record.c_str());
        EXPECT_FALSE(mgr().doRlmApiLaunch(cache + "librlm.so"));
        EXPECT_EQ(std::string(kFailPrefix) + row.text, failureMessage());
        EXPECT_EQ(row.calls, calls());
    }
}

// The notices of a launch, in order: a download, the cached module, a
// cached module that fails and the download that fails after it, and a
// version the gateway does not give.
TEST_F(ConnectMgrPostureTest, NoticesTellEachStepInOrder)
{
    serveLibrary();
    const Json version = text("7.1\n");
    ASSERT_TRUE(startSim(
        loginPage()
            .path("/stub/update.txt", Json::list({version, version, version, Json::object({{"status", 404}})}))
            .path("/CACHE/rlmhome/paths.txt", text("linux_x64:/rlm/librlm.so.gz\n"))
            .path("/rlm/librlm.so.gz",
                  Json::object({{"body_file", "module.gz"}, {"content_type", "application/x-gzip"}}))));
    connectManager();
    const std::string p = "3 Posture Assessment: ";
    struct Row {
        const char* what;
        const char* answers;
        bool started;
        std::vector<std::string> notices;
    } rows[] = {
        {"download", "", true,
         {p + "Required for access", p + "Checking for updates...", p + "Updating...", p + "Initiating...",
          p + "Active", p + "Initiating..."}},
        {"cached", "", true,
         {p + "Required for access", p + "Checking for updates...", p + "Initiating...", p + "Active",
          p + "Initiating..."}},
        {"cached fails, download fails", "run=1", false,
         {p + "Required for access", p + "Checking for updates...", p + "Initiating...", p + "Updating...",
          p + "Initiating...", p + "Failed"}},
        {"no version", "", false, {p + "Required for access", p + "Checking for updates..."}},
    };
    notices();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setenv("QUILLON_TEST_RLM_ANSWERS", row.answers, 1);
        nextAttempt();
        EXPECT_EQ(row.started, mgr().processRLMData());
        EXPECT_EQ(row.notices, notices());
    }
    EXPECT_TRUE(harness->logged("Unloading RLM DLL for update."));
    EXPECT_TRUE(harness->logged("Freeing RLM: RLM scan failure"));
}

// The library's signature counts only from the earliest signing time on
// (2012-05-22 04:00 UTC), whatever the signer's certificate allows.
TEST_F(ConnectMgrPostureTest, ALibrarySignedBeforeTheEarliestTimeIsRefused)
{
    const codesign::Identity oldSigner = codesign::issue(root, codesign::kSignerName, false, 1300000000, now + 86400);
    ASSERT_TRUE(startGateway());
    connectManager();
    struct Row {
        uint64_t timestamp;
        bool loaded;
    } rows[] = {{1337659199, false}, {1337659200, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.timestamp);
        codesign::Signing s = signing("librlm.so");
        s.signer = &oldSigner;
        s.timestamp = row.timestamp;
        codesign::writeFile(dir.file("module"), codesign::signedElf(s, dir.path(), FAKE_RLM_PATH));
        ASSERT_EQ(0, std::system(("gzip -c -n -f " + dir.file("module") + " > " + dir.file("module.gz")).c_str()));
        ::unlink(record.c_str());
        nextAttempt();
        EXPECT_EQ(row.loaded, mgr().processRLMData());
        if (!row.loaded) {
            EXPECT_EQ(std::string(kFailPrefix) + "RLM library signature verification failed.", failureMessage());
            EXPECT_TRUE(calls().empty());
        }
    }
}

// A library still reporting from its own thread while the manager goes:
// it is stopped (rlm_free) before the gateway conversation its callback
// reads is deleted.
TEST_F(ConnectMgrPostureTest, ALibraryStillReportingIsStoppedBeforeTheManagerGoes)
{
    ASSERT_NO_FATAL_FAILURE(startLibraryReportingWithoutEnd());
    harness.reset();
    EXPECT_EQ(std::vector<std::string>{"free"}, calls());
}

// The direct model's clean-up frees the library while it holds the manager's
// lock, and the library's free waits for its scanning thread, which is in
// the middle of a progress report: the report must not need that lock.
TEST_F(ConnectMgrPostureTest, AScanReportingProgressDoesNotStopTheCleanUp)
{
    ASSERT_NO_FATAL_FAILURE(startLibraryReportingWithoutEnd());
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread application([&] {
        mgr().setConnectRequestComplete(false);
        returned.set_value();
    });
    if (done.wait_for(std::chrono::milliseconds(TestSeams::ScaledMs(60000))) != std::future_status::ready) {
        // The two threads wait for each other for good: nothing to join.
        std::fprintf(stderr, "setConnectRequestComplete(false) never returned while the scan reported\n");
        std::_Exit(1);
    }
    application.join();
    EXPECT_EQ(std::vector<std::string>{"free"}, calls());
    EXPECT_FALSE(data().isRlmApiInitialized());
}

// Reports from two threads of the library: an end state is never lost to
// a progress report that read the state before it and wrote after it.
TEST_F(ConnectMgrPostureTest, AFinishedScanStaysFinishedWhateverThreadReports)
{
    ASSERT_TRUE(startGateway());
    connectManager();
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        data().setRLMApiState(ConnectIfcData::RLMApiIsIdle);
        rlm_state progress{};
        progress.state = 3;
        ConnectMgr::handleRlmApiStateCB(&mgr(), &progress);
        std::atomic<int> reported{0};
        std::thread scanner([&] {
            rlm_state report{};
            report.state = 3;
            for (int i = 0; i < 2000; ++i) {
                ConnectMgr::handleRlmApiStateCB(&mgr(), &report);
                ++reported;
            }
        });
        while (reported < 1000) {
            std::this_thread::yield();
        }
        rlm_state end{};
        end.state = 10;
        ConnectMgr::handleRlmApiStateCB(&mgr(), &end);
        scanner.join();
        EXPECT_EQ(ConnectIfcData::RLMApiIsFinished, data().getRLMApiState());
    }
}

// Answers submitted while a token is still to be confirmed: a scan still
// running shows its latest message first; a finished scan, or one that has
// said nothing of its own, shows nothing. Either way the gateway is asked.
TEST_F(ConnectMgrPostureTest, AnswersWhileTheScanRunsShowItsLatestMessage)
{
    const std::string contact = "Contact your IT administrator for more assistance.";
    const struct Row {
        const char* what;
        ConnectIfcData::RLMApiStateType state;
        std::string text;
        bool shown;
    } rows[] = {{"scan running, text of its own", ConnectIfcData::RLMApiIsActive, "Scanning the disk", true},
                {"scan running, nothing said", ConnectIfcData::RLMApiIsActive, contact, false},
                {"scan finished", ConnectIfcData::RLMApiIsFinished, "Scanning the disk", false}};
    // The wait page confirms the token at once.
    ASSERT_TRUE(startSim(
        loginPage().path("/+TVKOE+/rlmhome/wait.html", Json::object({{"status", 302}, {"location", "/login"}}))));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        harness->store->clear();
        connectManager();
        ConnectMgrInspector::setAggAuthInUse(mgr(), true);
        ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_SSL);
        data().setRLMApiState(row.state);
        data().setKelpwatchText(row.text);
        const size_t polls = requestsFor("/+TVKOE+/rlmhome/wait.html");
        notices();
        ConnectPromptInfo prompt("Connect");
        prompt.setConnectPromptType(CREDENTIALS);
        mgr().sendResponse(prompt, false);

        const std::vector<std::string> shown = notices();
        const bool scannerShown = std::find(shown.begin(), shown.end(), "3 Scanning the disk") != shown.end();
        EXPECT_EQ(row.shown, scannerShown) << testing::PrintToString(shown);
        EXPECT_EQ(row.shown, harness->logged("Kelpwatch still in progress after authentication"));
        EXPECT_EQ(!row.shown, harness->logged("Kelpwatch already complete after authentication"));
        EXPECT_TRUE(harness->logged("RLM Token validated successfully"));
        EXPECT_EQ(polls + 1, requestsFor("/+TVKOE+/rlmhome/wait.html"));
    }
}

}  // namespace
