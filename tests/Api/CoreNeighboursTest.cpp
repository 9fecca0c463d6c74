// The connection manager on its own, without an agent link, and the least
// enrollment client: the manager's thread reports its start and ends when
// no IPC thread runs; its entry points keep their flags.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Api/AgentIfc.h"
#include "Api/ApiThread.h"
#include "Api/ConnectMgr.h"
#include "Api/SCEPIfc.h"
#include "TestSeams.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/EVENTErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "support/CapturedLog.h"
#include "support/RecordingClientHub.h"
#include "support/SocketTestKit.h"

namespace {

class ConnectMgrTest : public ::testing::Test {
protected:
    testsupport::CapturedLog log;
    testsupport::LoopContext context{CExecutionContext::CONN_MANAGER_INSTANCE};
    testsupport::RecordingClientHub client;
    AgentIfc agent{client};
    ConnectMgr mgr{client, agent};
};

TEST_F(ConnectMgrTest, ThreadReportsItsStartOnceAndEndsWithoutAnAgentLink)
{
    ApiThread thread(&mgr);
    ASSERT_TRUE(thread.StartThread());
    EXPECT_EQ(0, mgr.WaitForConnectThreadToStart());
    EXPECT_EQ(CONNECTMGR_ERROR_BAD_HANDLE, mgr.WaitForConnectThreadToStart());
    // No IPC thread runs: the loop ends by itself, and a later post is
    // dropped with its log line.
    thread.JoinThread();
    mgr.activateConnectEvent(ConnectMgr::CEID_CONNECT);
    EXPECT_TRUE(log.has("NULL object. Cannot establish a connection at this time."));
    // A clean-up nobody can run any more is dropped quietly.
    log.clear();
    mgr.activateConnectEvent(ConnectMgr::CEID_CLEANUP);
    EXPECT_FALSE(log.has("NULL object"));
}

TEST_F(ConnectMgrTest, StartWaitFailsWhenNoThreadRuns)
{
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.01", 1);
    TestSeams::Reload();
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, mgr.WaitForConnectThreadToStart());
    unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
    TestSeams::Reload();
}

TEST_F(ConnectMgrTest, EntryPointsKeepTheirFlags)
{
    agent.setCurrentState(STATE_DISCONNECTED);
    EXPECT_TRUE(mgr.connectRequest("vpn.example", true, true));
    EXPECT_EQ("vpn.example", mgr.getConnectHost());
    EXPECT_EQ("vpn.example", mgr.GetConnectHostCurrent());
    EXPECT_TRUE(mgr.isConnectRequestActive());
    // One request at a time.
    EXPECT_FALSE(mgr.connectRequest("other.example", true, true));
    EXPECT_TRUE(log.has("Connection already in progress"));
    mgr.setConnectRequestComplete(true);
    EXPECT_FALSE(mgr.isConnectRequestActive());
    EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, mgr.SetInboundIpcMessage(nullptr, true));
    EXPECT_TRUE(log.has("ConnectMgr SetInboundIpcMessage: pIpcMessage set to NULL"));
}

// The preference and profile managers are taken for granted by the set-up's
// callers: without them the attempt ends with a notice, never a crash.
TEST_F(ConnectMgrTest, WithoutPreferencesTheSetUpEndsWithItsNotice)
{
    EXPECT_EQ(nullptr, mgr.getProfileMgr());
    EXPECT_EQ(nullptr, mgr.getUserPreferences());
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, mgr.setConnectionData("vpn.example"));
    std::vector<std::string> texts;
    for (const auto& n : client.notices()) {
        texts.push_back(n.text);
    }
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Unable to proceed. Unexpected error occurred."));
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Failed to load preferences."));
    // The backup list of a connect request stays empty.
    agent.setCurrentState(STATE_DISCONNECTED);
    EXPECT_TRUE(mgr.connectRequest("vpn.example", true, true));
    EXPECT_TRUE(mgr.getBackupHostList().empty());
    EXPECT_EQ(CONNECTMGR_ERROR_NO_BACKUP_HOSTS, mgr.AttemptBackupServers(true));
}

TEST_F(ConnectMgrTest, EnrollmentClientRefusesWhatItCannotDoYet)
{
    SCEPIfc scep(client, agent);
    const size_t notices = client.notices().size();
    const size_t prompts = client.prompts().size();
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, scep.ProcessIpcMessage(nullptr));
    // Refused with its log line before anything reached the application.
    EXPECT_TRUE(log.has("SCEPIfc::ProcessIpcMessage"));
    EXPECT_EQ(notices, client.notices().size());
    EXPECT_EQ(prompts, client.prompts().size());
    // Without the agent there is nobody to tell about an enrollment.
    std::string host = "vpn.example";
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, scep.InformAgentLegacyRequest(host));
}

}  // namespace
