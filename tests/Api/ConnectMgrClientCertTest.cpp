// The connection manager's client-certificate side of the connection set-up
// in a client attached to agent-sim: which certificate pins reach the
// connection data.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "Api/ConnectMgr.h"
#include "PublicClientFixture.h"
#include "support/ConnectMgrInspector.h"

namespace {

// Pinning on in one profile, off in the other; both list pins.
const char kPinnedProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <CertificatePinning>true</CertificatePinning>
    <CertificatePinList><Pin Subject="All">common-a</Pin><Pin Subject="All">common-b</Pin></CertificatePinList>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>Pinned</HostName><HostAddress>pinned.example</HostAddress>
      <CertificatePinList><Pin Subject="All">own</Pin></CertificatePinList></HostEntry>
    <HostEntry><HostName>Shared</HostName><HostAddress>shared.example</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";
const char kUnpinnedProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <CertificatePinning>false</CertificatePinning>
    <CertificatePinList><Pin Subject="All">ignored-common</Pin></CertificatePinList>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>Unpinned</HostName><HostAddress>unpinned.example</HostAddress>
      <CertificatePinList><Pin Subject="All">ignored-own</Pin></CertificatePinList></HostEntry>
  </ServerList>
</QuillonProfile>
)";

class ClientCertSetUp : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    std::unique_ptr<publicclient::SeenApp> app;
};

TEST_F(ClientCertSetUp, PinsOfTheEntryThenTheInitialSettingsOnlyWhenPinningIsOn)
{
    root.write("vpn/profile/pinned.xml", kPinnedProfile);
    root.write("vpn/profile/unpinned.xml", kUnpinnedProfile);
    root.write("scenario.json", "{}");
    startAgentWith({"--scenario", root.path() + "/scenario.json"});
    app = std::make_unique<publicclient::SeenApp>();
    ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    ConnectIfcData& data = ConnectMgrInspector::data(mgr);

    const struct {
        const char* host;
        std::list<std::string> pins;
    } rows[] = {
        {"Pinned", {"own", "common-a", "common-b"}},
        {"Shared", {"common-a", "common-b"}},
        {"Unpinned", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        data.SetCertificatePins({});
        ASSERT_EQ(0, mgr.setConnectionData(row.host));
        EXPECT_EQ(row.pins, data.GetCertificatePins());
    }
}

}  // namespace
