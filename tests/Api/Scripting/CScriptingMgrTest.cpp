// The script manager with real scripts in a temporary script directory, a
// real preference manager reading a hand-written profile, and the API
// execution context driven by the test thread in the IPC thread's place.
#include "Api/Scripting/CScriptingMgr.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Api/PreferenceSetup.h"
#include "TestSeams.h"
#include "support/SocketTestKit.h"

using namespace testsupport;

namespace {

std::string profileWith(bool enableScripting, bool terminateOnNextEvent)
{
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <EnableScripting>)") +
           (enableScripting ? "true" : "false") + "<TerminateScriptOnNextEvent>" +
           (terminateOnNextEvent ? "true" : "false") + R"(</TerminateScriptOnNextEvent></EnableScripting>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>vpn.example.com</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFor(const std::function<bool()>& done, uint64_t ms = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSeams::ScaledMs(ms));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool processExists(pid_t pid)
{
    struct stat info {};
    return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

// Children of this process, running or not yet reaped.
std::vector<pid_t> ownChildren()
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) {
            children.push_back(pid);
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return children;
}

class ScriptingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(context.ok()); }
    void TearDown() override { release(); }

    // Loads the profile and makes the manager of a full agent connection.
    void start(bool enableScripting = true, bool terminateOnNextEvent = false, bool sblMode = false)
    {
        env.profile("scripts.xml", profileWith(enableScripting, terminateOnNextEvent));
        ASSERT_EQ(0, prefs->loadPreferences("", "scripts.xml", true, VPN_TUNNEL_SCOPE_USER));
        ASSERT_EQ(0, CScriptingMgr::createSingletonInstance(mgr, sblMode));
        mgr->SetFullAgentConnection(true);
    }
    void release()
    {
        if (mgr != nullptr) {
            mgr->releaseInstance();
            mgr = nullptr;
        }
    }
    // Both pieces of data the connect script waits for, then the event.
    void dataArrives()
    {
        mgr->SetInvokedBySBL(false);
        mgr->PreferencesReloaded();
        turns(3);
    }
    void turns(int n)
    {
        for (int i = 0; i < n; ++i) {
            context.turn(20);
        }
    }
    std::string scriptDir() const { return env.root.dir.path() + "/vpn/script"; }
    // A script that appends its own file name to the marks file (written
    // into it: a script runs from its descriptor, so $0 is no file name).
    std::string script(const std::string& name, const std::string& body = "", mode_t mode = 0700)
    {
        const std::string path = env.root.dir.write(
            "vpn/script/" + name, "#!/bin/sh\n" + body + "\necho \"" + name.substr(name.rfind('/') + 1) +
                                      " $(pwd)\" >> " + marks() + "\n");
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path;
    }
    std::string marks() const { return env.home.path() + "/marks"; }
    std::string marksText() const { return readFile(marks()); }
    bool marked(const std::string& name) const { return marksText().find(name + " ") != std::string::npos; }
    // Joins every script thread (the manager goes away), then reports
    // whether any script was started.
    bool anyScriptLaunched()
    {
        release();
        return env.log.has("Launching script");
    }

    prefsetup::Environment env;
    prefsetup::Manager prefs;
    LoopContext context{CExecutionContext::API_INSTANCE};
    CScriptingMgr* mgr = nullptr;
};

TEST_F(ScriptingTest, ConnectScriptWaitsForBothDataAndStartsOnTheIpcThread)
{
    start();
    script("OnConnect.sh");
    mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    mgr->SetInvokedBySBL(false);
    turns(5);
    EXPECT_FALSE(env.log.has("Launching script"));

    // The second piece only sets the event: the script starts when the IPC
    // thread's loop turns, not on the caller's thread.
    mgr->PreferencesReloaded();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(env.log.has("Launching script"));
    ASSERT_TRUE(context.runUntil([&] { return marked("OnConnect.sh"); }, TestSeams::ScaledMs(20000)));
    // Run once, with the script directory as working directory.
    ASSERT_TRUE(waitFor([&] { return env.log.has("exited with code 0"); }));
    turns(5);
    EXPECT_EQ("OnConnect.sh " + scriptDir() + "\n", marksText());

    // A disconnect clears the data: the next session's connect script waits
    // for both pieces again.
    mgr->TunnelStateChange(STATE_CONNECTED, STATE_DISCONNECTING);
    mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    mgr->SetInvokedBySBL(false);
    turns(5);
    EXPECT_EQ(1u, env.log.count("Launching script"));
    mgr->PreferencesReloaded();
    ASSERT_TRUE(context.runUntil([&] { return env.log.count("Launching script") == 2; }));
}

TEST_F(ScriptingTest, OnlyTheNamedStateChangesRunScripts)
{
    struct Case {
        STATE from, to;
        const char* expected;  // the script that runs; empty for none
    };
    const Case cases[] = {
        {STATE_CONNECTING, STATE_CONNECTED, "OnConnect.sh"},
        {STATE_UNDEFINED, STATE_CONNECTED, "OnConnect.sh"},  // attached while the tunnel is up
        {STATE_RECONNECTING, STATE_CONNECTED, ""},
        {STATE_DISCONNECTING, STATE_DISCONNECTED, "OnDisconnect.sh"},
        {STATE_CONNECTED, STATE_DISCONNECTED, ""},
        {STATE_CONNECTING, STATE_AUTHENTICATING, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        unlink(marks().c_str());
        env.log.clear();
        start();
        script("OnConnect.sh");
        script("OnDisconnect.sh");
        dataArrives();
        mgr->TunnelStateChange(c.from, c.to);
        if (*c.expected != '\0') {
            ASSERT_TRUE(waitFor([&] { return marked(c.expected); }));
        }
        EXPECT_EQ(*c.expected != '\0', anyScriptLaunched());
        EXPECT_EQ(*c.expected != '\0' ? std::string(c.expected) + " " + scriptDir() + "\n" : "", marksText());
    }
}

TEST_F(ScriptingTest, ScriptingRunsOnlyWhenEveryConditionHolds)
{
    struct Case {
        const char* what;
        bool enableScripting, sblMode, fullConnection, scepEnroll;
    };
    const Case cases[] = {
        {"preference off", false, false, true, false},
        {"before logon", true, true, true, false},
        {"no full agent connection", true, false, false, false},
        {"automatic enrollment due", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.log.clear();
        start(c.enableScripting, false, c.sblMode);
        mgr->SetFullAgentConnection(c.fullConnection);
        mgr->SetSCEPAutoEnrollment(c.scepEnroll);
        script("OnConnect.sh");
        dataArrives();
        mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        turns(3);
        EXPECT_FALSE(anyScriptLaunched());
    }
}

TEST_F(ScriptingTest, WhichFileRuns)
{
    struct File {
        std::string name;
        mode_t mode;
        bool directory = false;
        bool foreign = false;  // owned by another user (needs root to make)
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        std::string configured;  // the gateway's name
        std::string expected;    // empty: nothing runs
    };
    const Case cases[] = {
        {"the first name in sorted order", {{"OnConnect_b.sh", 0700}, {"OnConnect_a.sh", 0700}}, "", "OnConnect_a.sh"},
        {"any name with the prefix", {{"OnConnectX", 0700}}, "", "OnConnectX"},
        {"the prefix is case-sensitive", {{"onconnect.sh", 0700}}, "", ""},
        {"a file others may change is skipped", {{"OnConnect1.sh", 0722}, {"OnConnect2.sh", 0755}}, "",
         "OnConnect2.sh"},
        {"a group-writable file is refused", {{"OnConnect.sh", 0770}}, "", ""},
        {"a directory is skipped", {{"OnConnectZ.sh", 0700}, {"OnConnect.d", 0700, true}}, "", "OnConnectZ.sh"},
        {"another user's file is skipped", {{"OnConnect1.sh", 0700, false, true}, {"OnConnect2.sh", 0700}}, "",
         "OnConnect2.sh"},
        {"the gateway's name", {{"OnConnect.sh", 0700}, {"gateway.sh", 0700}}, "gateway.sh", "gateway.sh"},
        {"a missing gateway name has no fallback", {{"OnConnect.sh", 0700}}, "gateway.sh", ""},
        {"a gateway name leaving the directory", {{"OnConnect.sh", 0700}}, "../outside.sh", ""},
        {"a gateway name with a directory", {{"OnConnect.sh", 0700}, {"sub/gateway.sh", 0700}}, "sub/gateway.sh", ""},
        {"a gateway name cut at a NUL", {{"gateway.sh", 0700}}, std::string("gateway.sh\0/../x", 16), "gateway.sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.log.clear();
        unlink(marks().c_str());
        std::string cleanup = "rm -rf '" + scriptDir() + "' '" + env.root.dir.path() + "/vpn/outside.sh'";
        ASSERT_EQ(0, system(cleanup.c_str()));
        const std::string outside = env.root.dir.write("vpn/outside.sh", "#!/bin/sh\necho outside >> " + marks() + "\n");
        ASSERT_EQ(0, chmod(outside.c_str(), 0700));
        bool skipped = false;
        for (const File& f : c.files) {
            if (f.directory) {
                ASSERT_EQ(0, mkdir((scriptDir() + "/" + f.name).c_str(), f.mode));
                continue;
            }
            script(f.name, "", f.mode);
            if (f.foreign) {
                skipped = getuid() != 0;
                if (!skipped) {
                    ASSERT_EQ(0, chown((scriptDir() + "/" + f.name).c_str(), 65534, 65534));
                }
            }
        }
        if (skipped) {
            continue;  // only root can give a file to another user
        }
        start();
        if (!c.configured.empty()) {
            mgr->SetOnConnectScriptName(c.configured);
        }
        dataArrives();
        mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        if (!c.expected.empty()) {
            ASSERT_TRUE(waitFor([&] { return marked(c.expected); }));
        }
        EXPECT_EQ(!c.expected.empty(), anyScriptLaunched());
        EXPECT_EQ(c.expected.empty() ? "" : c.expected + " " + scriptDir() + "\n", marksText());
        if (c.configured == "gateway.sh" && c.expected.empty()) {
            EXPECT_TRUE(env.log.has("Unable to find headend configured OnConnect script " + scriptDir() + "/gateway.sh"));
        }
    }
}

TEST_F(ScriptingTest, LinksAreNotRun)
{
    script("target.sh");
    ASSERT_EQ(0, symlink((scriptDir() + "/target.sh").c_str(), (scriptDir() + "/OnConnect.sh").c_str()));
    start();
    mgr->SetOnDisconnectScriptName("OnConnect.sh");
    dataArrives();
    mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    mgr->TunnelStateChange(STATE_CONNECTED, STATE_DISCONNECTING);
    mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    EXPECT_FALSE(anyScriptLaunched());
}

// The script directory counts only when root or this user owns it and
// nobody else may write it, and only as a directory of its own (not a link).
TEST_F(ScriptingTest, ScriptDirectoriesOthersMayChangeAreRefused)
{
    const struct {
        const char* what;
        mode_t mode;
        bool linked;
        bool runs;
    } cases[] = {
        {"private", 0700, false, true},
        {"readable by all", 0755, false, true},
        {"group-writable", 0770, false, false},
        {"world-writable", 0777, false, false},
        {"world-writable and sticky", 01777, false, false},
        {"a link to a private directory", 0700, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.log.clear();
        unlink(marks().c_str());
        const std::string real = env.root.dir.path() + "/vpn/real-script";
        ASSERT_EQ(0, system(("rm -rf '" + scriptDir() + "' '" + real + "'").c_str()));
        script("OnConnect.sh");
        if (c.linked) {
            ASSERT_EQ(0, rename(scriptDir().c_str(), real.c_str()));
            ASSERT_EQ(0, symlink(real.c_str(), scriptDir().c_str()));
        }
        ASSERT_EQ(0, chmod((c.linked ? real : scriptDir()).c_str(), c.mode));
        start();
        dataArrives();
        mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        if (c.runs) {
            ASSERT_TRUE(waitFor([&] { return marked("OnConnect.sh"); }));
        }
        EXPECT_EQ(c.runs, anyScriptLaunched());
        EXPECT_EQ(c.runs, marked("OnConnect.sh"));
        if (!c.runs && !c.linked) {
            EXPECT_TRUE(env.log.has("Refusing script directory " + scriptDir() + ": writable by group or others"));
        }
    }
}

TEST_F(ScriptingTest, NextEventTerminatesAStubbornScriptWithoutStallingTheIpcThread)
{
    start(true, true);
    const std::string pidFile = env.home.path() + "/pid";
    env.root.dir.write("vpn/script/OnConnect.sh", "#!/bin/sh\ntrap '' TERM\necho $$ > " + pidFile + "\nexec sleep 60\n");
    ASSERT_EQ(0, chmod((scriptDir() + "/OnConnect.sh").c_str(), 0700));
    script("OnDisconnect.sh");
    dataArrives();
    mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    ASSERT_TRUE(waitFor([&] { return readFile(pidFile).find('\n') != std::string::npos; }));
    const pid_t pid = static_cast<pid_t>(std::stoi(readFile(pidFile)));

    mgr->TunnelStateChange(STATE_CONNECTED, STATE_DISCONNECTING);
    mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    // Back already, and the manager answers another thread at once, while
    // the connect script still sits out its SIGTERM.
    std::thread other([&] { mgr->SetFullAgentConnection(true); });
    other.join();
    EXPECT_TRUE(processExists(pid));
    ASSERT_TRUE(waitFor([&] { return marked("OnDisconnect.sh"); }));

    // Killed after the grace period, and reaped: no zombie stays behind.
    ASSERT_TRUE(waitFor([&] { return !processExists(pid); }));
    EXPECT_TRUE(env.log.has("Terminating script"));
    EXPECT_TRUE(env.log.has("did not end after SIGTERM"));
}

TEST_F(ScriptingTest, ScriptsLeftRunningOutliveTheManagerAndAreReapedWhenTheyEnd)
{
    start(true, false);
    // Each script notes its process id and runs until the test lets it end.
    const std::string go = env.home.path() + "/go";
    const auto waiting = [&](const std::string& name) {
        env.root.dir.write("vpn/script/" + name, "#!/bin/sh\necho $$ > " + env.home.path() + "/" + name +
                                                     ".pid\nwhile [ ! -e " + go + " ]; do sleep 0.05; done\n");
        EXPECT_EQ(0, chmod((scriptDir() + "/" + name).c_str(), 0700));
    };
    const auto pidOf = [&](const std::string& name) {
        const std::string path = env.home.path() + "/" + name + ".pid";
        EXPECT_TRUE(waitFor([&] { return readFile(path).find('\n') != std::string::npos; }));
        return static_cast<pid_t>(std::stoi("0" + readFile(path)));
    };
    waiting("OnConnect.sh");
    script("OnDisconnect.sh");
    waiting("OnEnterCPRemediation.sh");
    dataArrives();
    mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    mgr->NetworkStateChange(NES_CAPTIVE_PORTAL_DETECTED, true);
    const pid_t abandoned = pidOf("OnConnect.sh");
    const pid_t running = pidOf("OnEnterCPRemediation.sh");

    // Not terminated by the next event: left running and collected later.
    mgr->TunnelStateChange(STATE_CONNECTED, STATE_DISCONNECTING);
    mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    ASSERT_TRUE(waitFor([&] { return marked("OnDisconnect.sh"); }));
    ASSERT_TRUE(waitFor([&] { return env.log.has("Abandoning script"); }));
    // Marked is not yet ended: the next event must not find it running.
    ASSERT_TRUE(waitFor([&] { return env.log.has("OnDisconnect.sh\" exited with code 0."); }));
    mgr->TunnelStateChange(STATE_DISCONNECTED, STATE_CONNECTING);
    EXPECT_TRUE(processExists(abandoned));
    // The abandoned script and the captive-portal script; the ended
    // disconnect script is reaped by its own thread, which a busy machine
    // may run a moment after the script wrote its mark.
    EXPECT_TRUE(waitFor([&] { return ownChildren().size() == 2u; })) << ownChildren().size();

    // The manager goes, and with it the thread still waiting for the
    // captive-portal script: both scripts are left running.
    release();
    EXPECT_TRUE(processExists(abandoned));
    EXPECT_TRUE(processExists(running));
    EXPECT_FALSE(env.log.has("Terminating script"));

    // Once they end, this process, which lives on, holds no zombie of them.
    std::ofstream(go).put('\n');
    EXPECT_TRUE(waitFor([&] { return ownChildren().empty(); })) << ownChildren().size();
    EXPECT_FALSE(processExists(abandoned));
    EXPECT_FALSE(processExists(running));
}

// A script may be left running after the front end has ended: it is run
// (still from its checked descriptor) with nothing of the caller's, its
// standard streams on /dev/null and a session and process group of its own.
TEST_F(ScriptingTest, AScriptHoldsNoStreamSessionOrGroupOfTheCaller)
{
    start(true, false);
    const std::string seen = env.home.path() + "/seen";
    const std::string go = env.home.path() + "/go";
    // What the shell running the script has: its three standard streams,
    // then its process group and session (fields 5 and 6 of its stat line).
    env.root.dir.write("vpn/script/OnConnect.sh",
                       "#!/bin/sh\necho to-the-caller\ni=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\n"
                       "e=$(readlink /proc/$$/fd/2); s=$(cut -d' ' -f5,6 /proc/$$/stat)\n"
                       "echo \"$i $o $e $$ $s\" > " +
                           seen + ".tmp && mv " + seen + ".tmp " + seen + "\nwhile [ ! -e " + go +
                           " ]; do sleep 0.05; done\n");
    ASSERT_EQ(0, chmod((scriptDir() + "/OnConnect.sh").c_str(), 0700));
    dataArrives();
    mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    ASSERT_TRUE(context.runUntil([&] { return !readFile(seen).empty(); }, TestSeams::ScaledMs(20000)));
    std::istringstream lines(readFile(seen));
    std::string in, out, err;
    pid_t pid = 0, group = 0, session = 0;
    lines >> in >> out >> err >> pid >> group >> session;
    EXPECT_EQ("/dev/null", in);
    EXPECT_EQ("/dev/null", out);
    EXPECT_EQ("/dev/null", err);
    EXPECT_EQ(pid, session);
    EXPECT_NE(getsid(0), session);
    EXPECT_NE(getpgrp(), group);
    std::ofstream(go).put('\n');
    ASSERT_TRUE(waitFor([&] { return env.log.has("OnConnect.sh\" exited with code 0."); }));
}

TEST_F(ScriptingTest, CaptivePortalScriptsAlternate)
{
    start();
    script("OnEnterCPRemediation.sh");
    script("OnExitCPRemediation.sh");
    struct Step {
        NETENV_STATE state;
        bool canRemediate;
        const char* expected;  // the marks so far, by script
    };
    const Step steps[] = {
        // Another condition with the portal is not one to remediate.
        {static_cast<NETENV_STATE>(NES_CAPTIVE_PORTAL_DETECTED | NES_NO_DNS_CONNECTIVITY), true, ""},
        {NES_CAPTIVE_PORTAL_DETECTED, false, ""},
        {NES_CAPTIVE_PORTAL_DETECTED, true, "OnEnterCPRemediation.sh"},
        {NES_CAPTIVE_PORTAL_DETECTED, true, "OnEnterCPRemediation.sh"},  // a second one runs nothing
        {static_cast<NETENV_STATE>(NES_CAPTIVE_PORTAL_DETECTED | NES_NO_DNS_CONNECTIVITY), true,
         "OnEnterCPRemediation.sh OnExitCPRemediation.sh"},
        {NES_NETWORK_ACCESSIBLE, true, "OnEnterCPRemediation.sh OnExitCPRemediation.sh"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.state));
        mgr->NetworkStateChange(s.state, s.canRemediate);
        // Counted from the table, never from the marks: a script may have
        // run and marked before the test looks.
        std::string expected;
        size_t launched = 0;
        std::istringstream names(s.expected);
        for (std::string name; names >> name;) {
            expected += name + " " + scriptDir() + "\n";
            ++launched;
        }
        if (launched > 0) {
            ASSERT_TRUE(waitFor([&] { return marksText() == expected; }));
        }
        // Only this test's own scripts: a script thread an earlier test left
        // may log its launch late on a loaded machine.
        EXPECT_EQ(launched, env.log.count("Launching script \"" + scriptDir() + "/"));
    }
}

}  // namespace
