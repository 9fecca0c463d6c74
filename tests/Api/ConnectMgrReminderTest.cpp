// The pre-connect reminder is shown once in the life of a process. The test
// runs in a process of its own: its process must not have connected before.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Api/ConnectMgr.h"
#include "IpcMessageIds.h"
#include "PublicClientFixture.h"
#include "support/ConnectMgrInspector.h"
#include "support/OwnProcess.h"

using boost::property_tree::ptree;

namespace {

class RemindedApp : public publicclient::SeenApp {
protected:
    void PreConnectReminderCB(const std::string& reminder) override
    {
        add("reminder " + reminder);
        setPreConnectReminderResponse();
    }
};

class ConnectMgrReminder : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    bool waitFor(const std::function<bool()>& done) { return app->pumpUntil(done); }
    size_t refusals() const
    {
        size_t n = 0;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            n += r.get<std::string>("event", "") == "frame" &&
                 r.get<std::string>("id", "") == std::to_string(MESSAGE_ID_NAPT_CONNECT_FAILURE);
        }
        return n;
    }

    publicclient::AppPtr<RemindedApp> app;
};

// Two attempts, each refused by the agent before any gateway is contacted:
// the reminder comes with the first only.
TEST_F(ConnectMgrReminder, IsShownOncePerProcess)
{
    if (!testsupport::InOwnProcess()) {
        return;
    }
    // The gateway's port, held so that nothing else listens there.
    const testsupport::ReservedLoopbackPort gatewayPort;
    const std::string gateway = "127.0.0.1:" + std::to_string(gatewayPort.port());
    // The user tunnel's profile directory below the install root.
    root.write("vpn/profile/reminder.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile><ClientInitialization>"
               "<ShowPreConnectMessage>true</ShowPreConnectMessage></ClientInitialization><ServerList><HostEntry>"
               "<HostName>Reminded</HostName><HostAddress>" +
                   gateway + "</HostAddress></HostEntry></ServerList></QuillonProfile>\n");
    root.write("scenario.json", R"({"connectHost": {"continue": false}})");
    startAgentWith({"--scenario", root.path() + "/scenario.json"});
    app = std::make_unique<RemindedApp>();
    ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(app->connect(gateway));
        ASSERT_TRUE(waitFor([&] { return refusals() >= attempt; })) << testing::PrintToString(app->seen());
        ASSERT_TRUE(waitFor([&] { return !ConnectMgrInspector::of(*app).isConnectRequestActive(); }));
    }
    size_t reminders = 0;
    for (const std::string& s : app->seen()) {
        reminders += s.compare(0, 9, "reminder ") == 0;
    }
    EXPECT_EQ(1u, reminders) << testing::PrintToString(app->seen());
    EXPECT_NE(std::string::npos, app->indexOf("reminder This is a pre-connect reminder message."));
}

}  // namespace
