// The connection manager's client-certificate side of the connection set-up
// in a client attached to agent-sim: which certificate pins reach the
// connection data, and which certificate of the PEM stores is picked.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "Api/CertObj.h"
#include "Api/ConnectMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "TestSeams.h"
#include "support/TestPki.h"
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

const char kPlainProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>main.example</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";

class ClientCertSetUp : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        setenv("QUILLON_TEST_OPT_ROOT", (root.path() + "/opt").c_str(), 1);
        TestSeams::Reload();
    }
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
        unsetenv("QUILLON_TEST_OPT_ROOT");
        TestSeams::Reload();
    }
    void attach()
    {
        ASSERT_NO_FATAL_FAILURE(attachToIdleAgent(app));
    }
    // A client certificate of the CA written into a PEM store: "home" for
    // the user's, "opt" for the machine's.
    std::string client(const std::string& base, const std::string& name, long notBefore = -3600,
                       long notAfter = 86400)
    {
        testpki::LeafOptions options;
        options.notBeforeOffset = notBefore;
        options.notAfterOffset = notAfter;
        options.clientAuth = true;
        options.commonName = name;
        options.keyUsage = "critical,digitalSignature";
        const testpki::Identity id = testpki::issue(ca, options);
        root.write(base + "/.tavik/certificates/client/" + name + ".pem", id.certPem());
        root.write(base + "/.tavik/certificates/client/private/" + name + ".key", id.keyPem());
        return id.sha1();
    }
    std::string picked()
    {
        CertObj* cert = ConnectMgrInspector::data(ConnectMgrInspector::of(*app)).getClientAuthCert();
        return cert == nullptr ? std::string("none") : cert->getCertThumbprint();
    }

    testpki::Identity ca = testpki::makeCa("Client Root");
    std::unique_ptr<publicclient::SeenApp> app;
};

TEST_F(ClientCertSetUp, TheMachineStoreIsTriedFirstAndARefreshLeavesNothingDangling)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    root.write("home/.tavik/certificates/ca/root.pem", ca.certPem());
    const std::string user = client("home", "alice");
    attach();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);

    ASSERT_EQ(0, mgr.setConnectionData("Main"));
    EXPECT_EQ(user, picked());

    // A machine certificate goes before the user's; the refresh releases
    // the objects of the first list while the connection held one of them.
    const std::string machine = client("opt", "host");
    ASSERT_EQ(0, mgr.setConnectionData("Main"));
    EXPECT_EQ(machine, picked());
    ASSERT_NE(nullptr, ConnectMgrInspector::data(mgr).getClientAuthCert());
    EXPECT_TRUE(ConnectMgrInspector::data(mgr).getClientAuthCert()->isCertificateValid());
}

TEST_F(ClientCertSetUp, PinsOfTheEntryThenTheInitialSettingsOnlyWhenPinningIsOn)
{
    root.write("vpn/profile/pinned.xml", kPinnedProfile);
    root.write("vpn/profile/unpinned.xml", kUnpinnedProfile);
    attach();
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

TEST_F(ClientCertSetUp, LastVpnErrorNamesTheHeldCertificatesFault)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    client("home", "alice");
    attach();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    ConnectIfcData& data = ConnectMgrInspector::data(mgr);
    ASSERT_EQ(0, mgr.setConnectionData("Main"));
    CertObj* valid = data.getClientAuthCert();
    ASSERT_NE(nullptr, valid);

    // Objects the certificate API would drop, opened straight from the store.
    const std::string expired = client("home", "old", -7200, -3600);
    const std::string early = client("home", "early", 3600, 86400);
    CertObj expiredObj(expired, CertObj::ClientCertificate, false);
    ASSERT_EQ(0, expiredObj.getLastStatus());
    CertObj earlyObj(early, CertObj::ClientCertificate, false);
    ASSERT_EQ(0, earlyObj.getLastStatus());

    const struct {
        const char* name;
        CertObj* held;
        VPNError error;
    } rows[] = {
        {"none held", nullptr, VPNError_ClientCertificate_Missing},
        {"valid", valid, VPNError_ClientCertificate_UnknownError},
        {"expired", &expiredObj, VPNError_ClientCertificate_Expired},
        {"not yet valid", &earlyObj, VPNError_ClientCertificate_NotYetValid},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        data.setClientAuthCert(row.held);
        ConnectPromptInfo prompt("Connect");
        mgr.getCertForSslProtocol(prompt);
        EXPECT_EQ(row.error, app->getLastVpnError());
    }
    data.clearClientAuthCert();
}

}  // namespace
