// The connection manager's client-certificate side of the connection set-up
// in a client attached to agent-sim: which certificate pins reach the
// connection data, and which certificate of the PEM stores is picked.
#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>
#include <memory>
#include <string>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/LocalRequest.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "TestSeams.h"
#include "support/TestPki.h"
#include "PublicClientFixture.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewaySimProcess.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/UserPreferences.h"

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
// Pins stand at both levels here, in the host entry and in the initial settings, so a leak from
// either one would show up by name in the failing comparison.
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

// One host and no pin settings, for the tests that only care about certificates; its name, Main,
// is what they pass to setConnectionData.
const char kPlainProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>main.example</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";

// Shared ground for the tests: a CA made afresh for each test, helpers that fill the PEM stores
// below the test's root directory, and the attached client. Tests write their files first and then
// attach, except where they check that a later certificate is noticed.
class ClientCertSetUp : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        // Points the machine's store at the same opt directory that client("opt", ...) writes to.
        // The base set-up has to come first because the path is built from root, and the reload
        // follows the change of the variable.
        setenv("QUILLON_TEST_OPT_ROOT", (root.path() + "/opt").c_str(), 1);
        TestSeams::Reload();
    }
    void TearDown() override
    {
        // The client goes before the base class takes down what it was attached to. The variable
        // is removed and reloaded last, so the next test does not inherit this test's directory.
        app.reset();
        PublicClientTest::TearDown();
        unsetenv("QUILLON_TEST_OPT_ROOT");
        TestSeams::Reload();
    }
    void attach()
    {
        ASSERT_NO_FATAL_FAILURE(attachToIdleAgent(app));
    }
    // The CA trusted on both sides, the gateway's certificate, and alice's
    // client certificate in the user's store (its key is the caller's to
    // place).
    testpki::Identity gatewayAndAlice()
    {
        // The same CA certificate goes to two places: the user's CA store, where the client checks
        // the gateway, and client-ca.pem, which the gateway's configuration names for checking
        // alice.
        root.write("home/.tavik/certificates/ca/root.pem", ca.certPem());
        root.write("client-ca.pem", ca.certPem());
        const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
        root.write("server.pem", leaf.certPem());
        root.write("server.key", leaf.keyPem());
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = "alice";
        options.keyUsage = "critical,digitalSignature";
        testpki::Identity id = testpki::issue(ca, options);
        // Only the certificate is written. One caller then places an encrypted key under the same
        // base name, the other a link, which is what sets their handshakes apart.
        root.write("home/.tavik/certificates/client/alice.pem", id.certPem());
        return id;
    }
    // The gateway that asks for a client certificate started, and a CLI
    // client connecting to it through an agent that lets the attempt on.
    void connectThroughClientCertGateway(testsupport::GatewaySimProcess& gateway)
    {
        // The configuration names the files written by gatewayAndAlice, so that helper has to run
        // first. A failed ASSERT in here returns from this helper only, which is why the tests
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(gateway.start(root.path(), "gw",
                                  R"({"tls": {"cert": "server.pem", "key": "server.key", "client_ca": "client-ca.pem"},
                                      "paths": {"/": {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}}})"));
        root.write("scenario.json", R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})");
        startAgentWith({"--scenario", root.path() + "/scenario.json", "--state", "disconnected"});
        app = std::make_unique<publicclient::SeenApp>();
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        // The connect waits until the client has reported the disconnected state. The port in its
        // address is known only once the gateway has started.
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
        ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
    }
    // A client certificate of the CA written into a PEM store: "home" for
    // the user's, "opt" for the machine's.
    std::string client(const std::string& base, const std::string& name, long notBefore = -3600,
                       long notAfter = 86400)
    {
        // The two offsets are relative to the present. The defaults lie on either side of it and
        // give a valid certificate; -7200 and -3600 are both past, so it has expired, while 3600
        // and 86400 are both ahead, so it is not valid yet.
        testpki::LeafOptions options;
        options.notBeforeOffset = notBefore;
        options.notAfterOffset = notAfter;
        options.clientAuth = true;
        options.commonName = name;
        options.keyUsage = "critical,digitalSignature";
        const testpki::Identity id = testpki::issue(ca, options);
        root.write(base + "/.tavik/certificates/client/" + name + ".pem", id.certPem());
        root.write(base + "/.tavik/certificates/client/private/" + name + ".key", id.keyPem());
        // The SHA-1 print identifies the certificate in the tests: it is compared with
        // getCertThumbprint and also serves to open a CertObj from the store.
        return id.sha1();
    }
    std::string picked()
    {
        // Reads the certificate the connection data holds now, without taking it over. The word
        // none stands for a null pointer, so a comparison with a thumbprint fails readably instead
        // of crashing.
        CertObj* cert = ConnectMgrInspector::data(ConnectMgrInspector::of(*app)).getClientAuthCert();
        return cert == nullptr ? std::string("none") : cert->getCertThumbprint();
    }

    testpki::Identity ca = testpki::makeCa("Client Root");
    publicclient::AppPtr<publicclient::SeenApp> app;
};

// Calls setConnectionData twice for the same host, with a machine certificate added in between.
// The second call has to list the stores again, or alice would still be picked.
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
    // Reading through the pointer is the point here: had the connection kept an object of the
    // first list, this call would touch released memory.
    EXPECT_TRUE(ConnectMgrInspector::data(mgr).getClientAuthCert()->isCertificateValid());
}

// Looks up three hosts and compares the whole pin list, order included: the entry's own pins come
// first, then the common ones.
TEST_F(ClientCertSetUp, PinsOfTheEntryThenTheInitialSettingsOnlyWhenPinningIsOn)
{
    root.write("vpn/profile/pinned.xml", kPinnedProfile);
    root.write("vpn/profile/unpinned.xml", kUnpinnedProfile);
    attach();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    ConnectIfcData& data = ConnectMgrInspector::data(mgr);

    // Pinned has its own list, so own precedes common-a and common-b. Shared has none and gets
    // just the two common pins. Unpinned lists pins at both levels, yet gets nothing because its
    // profile turns pinning off.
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
        // Emptied before each lookup, so the pins compared below come from this row's call and not
        // from the row before.
        data.SetCertificatePins({});
        ASSERT_EQ(0, mgr.setConnectionData(row.host));
        EXPECT_EQ(row.pins, data.GetCertificatePins());
    }
}

// Puts certificates in different states into the connection data by hand and checks which error
// getCertForSslProtocol records for each.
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

    // Each row expects a different error, so a value left over from the previous row cannot pass.
    // A valid certificate has neither date fault, hence the unknown error.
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
    // The last row handed over the address of earlyObj, a local that ends with this test, so the
    // connection has to let go of it first.
    data.clearClientAuthCert();
}

// The candidates in their order, taken off the list.
std::vector<std::string> drain(ConnectMgr& mgr)
{
    std::vector<std::string> order;
    // Passing true takes the candidate off the list, so the loop reaches null and leaves the list
    // empty. With false, a valid certificate would stay in front and the loop would never end.
    for (CertObj* c = mgr.nextClientCert(true); c != nullptr; c = mgr.nextClientCert(true)) {
        order.push_back(c->getCertThumbprint());
    }
    return order;
}

// Feeds hand-made orders to setClientCertList and reads back what nextClientCert hands out.
// Machine certificates move to the front; the others are not sorted among themselves.
TEST_F(ClientCertSetUp, MachineCandidatesGoFirstAndTheRestKeepTheirOrder)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    const std::string m = client("opt", "host");
    const std::string u1 = client("home", "alice");
    const std::string u2 = client("home", "bob");
    const std::string u3 = client("home", "carol");
    attach();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    ASSERT_EQ(0, mgr.setConnectionData("Main"));
    std::map<std::string, CertObj*> byPrint;
    // Collects the manager's own objects by thumbprint for reuse in the rows. They must outlive
    // their removal from the list, and setConnectionData must not be called again below, since a
    // refresh releases them.
    for (CertObj* c = mgr.nextClientCert(true); c != nullptr; c = mgr.nextClientCert(true)) {
        byPrint[c->getCertThumbprint()] = c;
    }
    // Makes sure all four were offered. A thumbprint missing from the map would make the lookup
    // below insert a null pointer and put it on the list.
    ASSERT_EQ(4u, byPrint.size());

    // In the second row, u3, u2, u1, m becomes m, u3, u2, u1: the machine certificate jumps ahead
    // and the user's keep their given, reversed order. The last row has no machine certificate and
    // stays as it is.
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> sorted;
    } rows[] = {
        {{u1, m, u2, u3}, {m, u1, u2, u3}},
        {{u3, u2, u1, m}, {m, u3, u2, u1}},
        {{m, u2, u1}, {m, u2, u1}},
        {{u2, u1}, {u2, u1}},
    };
    for (const auto& row : rows) {
        std::list<CertObj*> given;
        for (const std::string& t : row.given) {
            given.push_back(byPrint[t]);
        }
        mgr.setClientCertList(given);
        EXPECT_EQ(row.sorted, drain(mgr));
    }
}

// Uses a list with an invalid certificate on each side of a valid one, to show when nextClientCert
// discards them.
TEST_F(ClientCertSetUp, APeekDropsInvalidCandidatesAtTheFrontOnly)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    const std::string valid = client("home", "alice");
    const std::string expired = client("home", "old", -7200, -3600);
    const std::string older = client("home", "older", -9000, -7200);
    attach();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    CertObj validObj(valid, CertObj::ClientCertificate, false);
    CertObj expiredObj(expired, CertObj::ClientCertificate, false);
    CertObj olderObj(older, CertObj::ClientCertificate, false);

    // The first peek discards expiredObj and returns validObj. Taking validObj brings olderObj to
    // the front, where the next peek discards it too and finds nothing more.
    mgr.setClientCertList({&expiredObj, &validObj, &olderObj});
    EXPECT_EQ(&validObj, mgr.nextClientCert(false));
    EXPECT_EQ(&validObj, mgr.nextClientCert(false)) << "a peek leaves the valid one in place";
    EXPECT_EQ(&validObj, mgr.nextClientCert(true));
    EXPECT_EQ(nullptr, mgr.nextClientCert(false)) << "the invalid one behind it goes when it reaches the front";
    // The list was given addresses of locals, so it is emptied before they go. This also covers a
    // run in which an expectation above failed and left entries behind.
    mgr.setClientCertList({});
}

// With both stores empty, asking for a certificate must report the failure, forget the remembered
// thumbprints and prepare a request that tells the gateway.
TEST_F(ClientCertSetUp, NoCandidateLeftEndsCertificateAuthentication)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    attach();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    ASSERT_EQ(0, mgr.setConnectionData("Main"));
    ConnectIfcData& data = ConnectMgrInspector::data(mgr);
    // Thumbprints that match no stored certificate. They are set so that the empty values checked
    // further down prove a clearing and not merely an untouched default.
    ASSERT_TRUE(mgr.changeUserPreferences([](UserPreferences& user) {
        user.setClientCertThumbprint(std::string(40, 'A'));
        user.setMultiClientCertThumbprints({std::string(40, 'B')});
    }));
    // Fetches the preferences anew at each use, so the checks see the state after the call and not
    // an earlier one.
    const auto user = [&mgr] { return mgr.getUserPreferences(); };
    ConnectMgrInspector::setAggAuthInUse(mgr, true);
    // Starts from false, so that the true expected below can only have come from the call.
    data.setAutomaticReconnect(false);

    ConnectPromptInfo prompt("Connect");
    mgr.getCertForSslProtocol(prompt);

    EXPECT_EQ(VPNError_ClientCertificate_Missing, app->getLastVpnError());
    EXPECT_TRUE(data.hasClientAuthCertFailed());
    EXPECT_FALSE(data.hasClientAuthCert());
    EXPECT_EQ("", user()->getClientCertThumbprint());
    EXPECT_TRUE(user()->getMultiClientCertThumbprints().empty());
    EXPECT_NE(std::string::npos, data.getAggAuthRequest().find("client-cert-fail")) << data.getAggAuthRequest();
    EXPECT_TRUE(data.isAutomaticReconnect());
    // The notice reaches the client through its event queue, so the events have to be pumped
    // before it can be seen.
    EXPECT_TRUE(app->pumpUntil("notice 2 No valid certificates available for authentication."));
    ConnectMgrInspector::setAggAuthInUse(mgr, false);
}

// This platform offers no certificate choice to the user: asking for one
// leaves the connection without a certificate and without candidates.
TEST_F(ClientCertSetUp, AUserSelectionWithoutAChooserLeavesNothing)
{
    // Runs the same check for TLS and IPsec, as each protocol has its own method for getting the
    // certificate.
    root.write("vpn/profile/main.xml", kPlainProfile);
    client("home", "alice");
    attach();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    ConnectIfcData& data = ConnectMgrInspector::data(mgr);
    for (bool ipsec : {false, true}) {
        SCOPED_TRACE(ipsec ? "IPsec" : "TLS");
        // Fills the candidates again for each pass, because the previous one ended with an empty
        // list. The peek after it proves there was something to lose.
        ASSERT_EQ(0, mgr.setConnectionData("Main"));
        ASSERT_NE(nullptr, mgr.nextClientCert(false));
        data.setUserCertSelectPrompt(true);
        if (ipsec) {
            // Zero is expected even though no certificate results; the outcome shows in the
            // connection data and the candidate list.
            EXPECT_EQ(0, mgr.getCertForIpsecProtocol());
        } else {
            ConnectPromptInfo prompt("Connect");
            mgr.getCertForSslProtocol(prompt);
        }
        EXPECT_FALSE(data.hasClientAuthCert());
        EXPECT_EQ(nullptr, mgr.nextClientCert(false));
        // Switched off again so that the next pass picks its certificate without a pending user
        // selection.
        data.setUserCertSelectPrompt(false);
    }
}

TEST_F(ClientCertSetUp, PasswordPromptsForTheStoreAndForAnImport)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    attach();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    // The flag alone selects the kind of prompt: false asks for the password of the store, true
    // for that of a PKCS12 import, each with its own field name and button.
    const struct {
        bool pkcs12;
        const char* message;
        ConnectPromptType type;
        const char* field;
        const char* button;
    } rows[] = {
        {false, "Please enter your Certificate store password.", CREDENTIALS, "certstorepswd", "Connect"},
        {true, "Please enter the password for certificate import.", MANUAL_PKCS12_IMPORT, "password", "Import"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        const ConnectPromptInfo prompt = mgr.getCertPasswordRequestPrompts(row.pkcs12);
        EXPECT_EQ(row.message, prompt.getMessage());
        EXPECT_EQ(row.type, prompt.getConnectPromptType());
        EXPECT_EQ(row.button, prompt.getSubmitButtonName());
        // An ASSERT, because front() on an empty list would be undefined.
        ASSERT_EQ(1u, prompt.getListPromptEntry().size());
        const PromptEntry* field = prompt.getListPromptEntry().front();
        EXPECT_EQ(row.field, field->getPromptName());
        EXPECT_EQ(Prompt_Password, field->getPromptType());
        EXPECT_EQ("", field->getValue());
    }
}

// A key that needs its store password: the TLS handshake cannot sign, and
// the user is asked for the password instead of the attempt failing.
TEST_F(ClientCertSetUp, AProtectedKeyAsksForTheStorePassword)
{
    const testpki::Identity id = gatewayAndAlice();
    // The key is encrypted with a password that the client is never given here, so signing cannot
    // go ahead without asking for it.
    root.write("home/.tavik/certificates/client/private/alice.key", id.keyPem("store-secret"));
    testsupport::GatewaySimProcess gateway;
    ASSERT_NO_FATAL_FAILURE(connectThroughClientCertGateway(gateway));
    const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
    std::vector<std::string> prompts;
    // The events are processed by hand until a prompt shows up or the time limit passes. The
    // steady clock keeps the limit unaffected by changes to the system time.
    while (std::chrono::steady_clock::now() < giveUp && prompts.empty()) {
        app->ProcessEvents();
        prompts = app->prompts();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ("prompt 1 Please enter your Certificate store password.", prompts[0]);
    ASSERT_GE(prompts.size(), 2u);
    // rfind with position 0 can only match at the very start, so this tests for a prefix; what
    // follows the bar is left open.
    EXPECT_EQ(0u, prompts[1].rfind("field certstorepswd|", 0)) << prompts[1];
    // The request for the password is still pending, so the attempt is waiting for the user and
    // has not ended.
    EXPECT_TRUE(ConnectMgrInspector::of(*app).hasLocalRequestOfType(RequestType_PIN));
    app->disconnect();
    gateway.stop();
}

// A client certificate whose key file cannot be read (gone, or refused as a
// link): the handshake's signing fails as a signing error, so the attempt
// takes the sign-hash path (the certificate is dropped and the connection
// tried again without it) instead of ending as a plain TLS failure.
TEST_F(ClientCertSetUp, AKeyThatCannotBeReadTakesTheSignHashPath)
{
    const testpki::Identity id = gatewayAndAlice();
    // The key is there when the store is listed, yet no key can be read
    // through it when the handshake signs.
    const std::string elsewhere = root.write("alice-elsewhere.key", id.keyPem());
    // Writing a file here creates the private directory, which symlink would not do for itself.
    root.write("home/.tavik/certificates/client/private/.keep", "");
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(),
                           (root.path() + "/home/.tavik/certificates/client/private/alice.key").c_str()));
    testsupport::GatewaySimProcess gateway;
    ASSERT_NO_FATAL_FAILURE(connectThroughClientCertGateway(gateway));
    const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
    // Waits for the logged last error, which marks that the failure has been handled, or for the
    // time limit. Running out of time is not checked by itself; the expectation below decides.
    while (std::chrono::steady_clock::now() < giveUp && !logged("Last error")) {
        app->ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logged("SignHash failed"));
    app->disconnect();
    gateway.stop();
}

}  // namespace
