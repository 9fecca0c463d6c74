// The least connection manager and enrollment client: the manager's thread
// reports its start and ends on request, and both record what the core
// hands them.
#include <cstdlib>

#include <gtest/gtest.h>

#include "Api/AgentIfc.h"
#include "Api/ApiThread.h"
#include "Api/ConnectMgr.h"
#include "Api/SCEPIfc.h"
#include "TestSeams.h"
#include "support/RecordingClientIfc.h"
#include "support/SocketTestKit.h"

namespace {

class ConnectMgrTest : public ::testing::Test {
protected:
    testsupport::LoopContext context;
    testsupport::RecordingClientIfc client;
    AgentIfc agent{&client};
    ConnectMgr mgr{client, agent};
};

TEST_F(ConnectMgrTest, ThreadReportsItsStartAndEndsOnStop)
{
    ApiThread thread(&mgr);
    ASSERT_TRUE(thread.StartThread());
    EXPECT_EQ(0, mgr.WaitForConnectThreadToStart());
    EXPECT_TRUE(mgr.threadRunning());
    mgr.stopEventLoop();
    thread.JoinThread();
    EXPECT_FALSE(mgr.threadRunning());
}

TEST_F(ConnectMgrTest, StartWaitFailsWhenNoThreadRuns)
{
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.01", 1);
    TestSeams::Reload();
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, mgr.WaitForConnectThreadToStart());
    unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
    TestSeams::Reload();
}

TEST_F(ConnectMgrTest, RecordsWhatTheCoreHandsIt)
{
    EXPECT_TRUE(mgr.connectRequest("vpn.example", true, true));
    EXPECT_EQ("vpn.example", mgr.getConnectHost());
    EXPECT_TRUE(mgr.isConnectRequestActive());
    EXPECT_TRUE(mgr.hasLocalRequestOfType(REQ_CONNECT));
    mgr.setConnectRequestComplete(true);
    EXPECT_FALSE(mgr.isConnectRequestActive());
    mgr.activateUserResponseEvent();
    mgr.activateUserResponseEvent();
    EXPECT_EQ(2, mgr.userResponseWakeups());
    EXPECT_EQ(0, mgr.activateTunnelInitiationCompletionEvent());
    EXPECT_EQ(1, mgr.tunnelCompletionWakeups());
    EXPECT_EQ(CONNECTMGR_ERROR_NULL_POINTER, mgr.SetInboundIpcMessage(nullptr, true));
    EXPECT_EQ((std::vector<std::string>{"connectRequest vpn.example event new", "setConnectRequestComplete"}),
              mgr.recordedCalls());
}

TEST_F(ConnectMgrTest, EnrollmentClientRefusesWhatItCannotDoYet)
{
    SCEPIfc scep(client, agent);
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, scep.ProcessIpcMessage(nullptr));
    EXPECT_EQ(0u, scep.handledMessages());
    // Without the agent there is nobody to tell about an enrollment.
    std::string host = "vpn.example";
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, scep.InformAgentLegacyRequest(host));
}

}  // namespace
