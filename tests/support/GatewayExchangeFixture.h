#pragma once
// Fixtures for tests against gateway-sim. GatewaySimTest: a certificate
// authority made at run time and trusted through the test's home directory,
// a server certificate for "gateway.test", "localhost" and 127.0.0.1, and the
// preference answers a transport needs. GatewayExchangeTest adds a
// connection record aimed at the simulator with the name pinned to 127.0.0.1
// (the system resolver is never asked).
//
//   class MyTest : public testsupport::GatewayExchangeTest {};
//   TEST_F(MyTest, X) {
//       ASSERT_TRUE(startSim(GatewayScenario().path("/", Json::object({{"action", "aggauth"}}))));
//       ConnectIfcData data; aimAt(data, "/");
//       ...
//   }
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "Api/CTransportCurlStatic.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/TransportPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "TestSeams.h"
#include "support/DefaultLocalPolicy.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/RecordingConnectIfcCB.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace testsupport {

// The preference manager's answers, as the test wants them; counts the reads
// of each preference.
struct FakeTransportPreferences : TransportPreferences::ISource {
    long policyStatus = 0;
    LocalQVPolicyInfo policy = defaultLocalPolicy();
    std::map<PreferenceId, std::pair<std::string, bool>> values{
        {AuthenticationTimeout, {"30", true}},
        {AutomaticVPNPolicy, {"false", true}},
        {AlwaysOn, {"false", true}},
    };
    std::map<PreferenceId, int> reads;
    LocalQVPolicyInfo LocalPolicyInForce(long& rStatus) override
    {
        rStatus = policyStatus;
        return policyStatus == 0 ? policy : LocalQVPolicyInfo::MostRestrictive();
    }
    long GetPreferenceValue(PreferenceId id, std::string& rValue, bool& rbAvailable) override
    {
        ++reads[id];
        auto it = values.find(id);
        if (it == values.end()) {
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        rValue = it->second.first;
        rbAvailable = it->second.second;
        return 0;
    }
};

// A gateway-sim on loopback and what a transport needs to reach it: the
// test's home directory trusting a certificate authority made at run time, a
// server certificate from it in server.pem/server.key, and the preference
// answers from prefs.
class GatewaySimTest : public ::testing::Test {
protected:
    explicit GatewaySimTest(const char* caName) : m_caName(caName) {}

    static void SetUpTestSuite()
    {
        curl_global_init_mem(CURL_GLOBAL_ALL, malloc, free_callback, realloc, strdup, calloc);
    }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override
    {
        setenv("QUILLON_TEST_HOME", dir.path().c_str(), 1);
        TestSeams::Reload();
        TransportPreferences::SetSource(&prefs);
        ca = testpki::makeCa(m_caName);
        dir.write(".tavik/certificates/ca/ca.pem", ca.certPem());
        useServer(testpki::issue(ca, testpki::LeafOptions{}));
    }
    void TearDown() override
    {
        sim.stop();
        TransportPreferences::SetSource(nullptr);
        unsetenv("QUILLON_TEST_HOME");
        unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
        TestSeams::Reload();
    }

    // The certificate the simulator presents when it next starts.
    void useServer(const testpki::Identity& leaf)
    {
        dir.write("server.pem", leaf.certPem());
        dir.write("server.key", leaf.keyPem());
    }

    void scaleTimeouts(const char* factor)
    {
        setenv("QUILLON_TEST_TIMEOUT_SCALE", factor, 1);
        TestSeams::Reload();
    }

    // port 0: the simulator's.
    std::string url(const std::string& path, const std::string& host = "gateway.test", uint16_t port = 0) const
    {
        return "https://" + host + ":" + std::to_string(port != 0 ? port : sim.port()) + path;
    }

    TempDir dir;
    FakeTransportPreferences prefs;
    testpki::Identity ca;
    GatewaySimProcess sim;

private:
    const char* m_caName;
};

class GatewayExchangeTest : public GatewaySimTest {
protected:
    GatewayExchangeTest() : GatewaySimTest("Gateway Exchange Test CA") {}

    bool startSim(const GatewayScenario& scenario) { return sim.start(dir.path(), "sim", scenario.json()); }

    std::string url(const std::string& path, const std::string& host = "gateway.test") const
    {
        return "https://" + host + ":" + std::to_string(sim.port()) + path;
    }

    // The record of an SSL attempt at the simulator, 127.0.0.1 its primary
    // address, going direct (a proxy object of type NoProxy, as the agent's
    // answer without a proxy leaves it), carrying the aggregate-auth init
    // document.
    void aimAt(ConnectIfcData& data, const std::string& path, const std::string& host = "gateway.test")
    {
        data.setProtocolType(PROTOCOL_TYPE_SSL);
        data.setURL(url(path, host));
        long rc = 0;
        data.setPrimaryHostAddr(CIPAddr(rc, "127.0.0.1"));
        data.SetUsePrimaryHostAddr(true);
        data.setProxy(new ProxyIfc(NoProxy, false));
        data.setAggAuthRequest(agg.CreateInitXML(AGGAUTH_VERSION_2));
        data.setAggAuthFlag("1");
    }

    std::unique_ptr<ConnectIfc> exchange(RecordingConnectIfcCB* pCB = nullptr)
    {
        long status = -1;
        auto c = std::make_unique<ConnectIfc>(status, PROTOCOL_TYPE_SSL, pCB != nullptr ? pCB : &callbacks);
        EXPECT_EQ(0, status);
        return c;
    }

    RecordingConnectIfcCB callbacks;
    AggAuth agg;
};

}  // namespace testsupport
