// The gateway exchange through the public proxy list built from the agent's
// proxy string: a dead proxy is skipped, tinyproxy carries the exchange, and
// a proxy demanding Basic authentication gets the answer to its prompt and
// no other proxy ever sees it.
#include <gtest/gtest.h>

#include "Api/CPublicProxies.h"
#include "Api/ConnectIfc.h"
#include "Api/PreferenceSetup.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Proxy/ProxyIfc.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "support/AgentSimProcess.h"
#include "support/GatewayExchangeFixture.h"
#include "support/GatewayScenario.h"
#include "support/TinyProxyProcess.h"

namespace {

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class ConnectIfcProxyListTest : public testsupport::GatewayExchangeTest {
protected:
    void TearDown() override
    {
        while (CPublicProxiesCommon* pList = CPublicProxiesCommon::acquireInstance()) {
            pList->releaseInstance();
            pList->releaseInstance();
        }
        if (m_keys != nullptr) {
            m_keys->releaseInstance();
        }
        GatewayExchangeTest::TearDown();
    }

    // What the connection manager does with the agent's answer: a fresh
    // list filled from the proxy string, names resolved.
    CPublicProxies* listFromAgent(const std::string& proxyString)
    {
        CPublicProxies* pList = nullptr;
        EXPECT_EQ(0, CPublicProxies::CreateSingletonInstance(pList, nullptr));
        if (pList != nullptr) {
            EXPECT_EQ(0, pList->AddProxyServersToList(proxyString, true));
        }
        return pList;
    }

    std::string connectLine() const { return "CONNECT 127.0.0.1:" + std::to_string(sim.port()); }

    CSingletonObfuscationMgr* m_keys = nullptr;
};

TEST_F(ConnectIfcProxyListTest, AgentStringThroughTinyproxyPlainAndBasic)
{
    ASSERT_TRUE(startSim(testsupport::GatewayScenario().path("/", testsupport::aggAuthAnswer())));
    prefsetup::Environment env;
    env.profile("proxy.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile><ClientInitialization><IPProtocolSupport>IPv4</IPProtocolSupport></ClientInitialization>
<ServerList><HostEntry><HostName>Main</HostName><HostAddress>127.0.0.1</HostAddress></HostEntry></ServerList>
</QuillonProfile>
)");
    prefsetup::Manager preferences;
    ASSERT_EQ(0, preferences->loadPreferences("", env.profileDir() + "proxy.xml", false, VPN_TUNNEL_SCOPE_USER));
    ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(m_keys, nullptr, 0, false));
    unsigned int keyRef = 0;
    ASSERT_EQ(0, m_keys->GenerateSymmetricKey(keyRef));

    testsupport::TinyProxyProcess plain;
    testsupport::TinyProxyProcess basic;
    dir.write("plain/.keep", "");
    dir.write("basic/.keep", "");
    ASSERT_TRUE(plain.start(dir.path() + "/plain"));
    ASSERT_TRUE(basic.start(dir.path() + "/basic", "proxyuser", "proxypass"));
    // Held bound, not listening, so that it keeps refusing.
    const testsupport::ReservedLoopbackPort deadPort;
    const std::string dead = "127.0.0.1:" + std::to_string(deadPort.port());
    const std::string plainEntry = "127.0.0.1:" + std::to_string(plain.port());
    const std::string basicEntry = "127.0.0.1:" + std::to_string(basic.port());

    {
        SCOPED_TRACE("dead, then tinyproxy");
        CPublicProxies* pList = listFromAgent(dead + ";" + plainEntry);
        ASSERT_NE(nullptr, pList);
        EXPECT_EQ(dead + ";" + plainEntry + ";", pList->GetProxyServerList());
        ConnectIfcData data;
        aimAt(data, "/", "127.0.0.1");
        data.clearProxy();
        ASSERT_EQ(0, exchange()->connect(data));
        EXPECT_EQ(std::to_string(plain.port()), data.getProxy()->getProxyPort());
        // The gateway saw one request, and it came through the plain proxy.
        EXPECT_EQ(1u, sim.requests().size());
        EXPECT_EQ(1u, occurrences(plain.log(), connectLine()));
        EXPECT_EQ(CProxyCommonInfo::PCS_USE_PROXY, pList->GetProxyState());
        pList->releaseInstance();
    }

    SCOPED_TRACE("Basic proxy first, plain one behind it");
    CPublicProxies* pList = listFromAgent(dead + ";" + basicEntry + ";" + plainEntry);
    ASSERT_NE(nullptr, pList);
    ConnectIfcData data;
    aimAt(data, "/", "127.0.0.1");
    data.clearProxy();
    EXPECT_EQ(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, exchange()->connect(data));
    ASSERT_TRUE(data.hasProxy());
    ProxyIfc* pProxy = data.getProxy();
    EXPECT_EQ(BasicProxy, pProxy->getProxyType());
    EXPECT_EQ(std::to_string(basic.port()), pProxy->getProxyPort());
    const std::string realm = pProxy->getProxyRealm();
    ASSERT_FALSE(realm.empty());

    // The prompt names the proxy and its realm; the user's answer goes back
    // into the proxy object by field name.
    ConnectPromptInfo prompt("Submit");
    pProxy->setConnectPromptInfo(prompt);
    ASSERT_NE(nullptr, prompt.getPromptEntry("proxyrealm"));
    EXPECT_EQ("Proxy Realm:    " + realm, prompt.getPromptEntry("proxyrealm")->getPromptLabel());
    EXPECT_EQ("Proxy Server:   " + basicEntry, prompt.getPromptEntry("proxyhostdata")->getPromptLabel());
    prompt.getPromptEntry("proxyuser")->setValue("proxyuser");
    prompt.getPromptEntry("proxypswd")->setValue("proxypass");
    pProxy->transferFromConnectPromptInfo(prompt);

    ASSERT_EQ(0, exchange()->connect(data));
    EXPECT_EQ(2u, sim.requests().size());
    // The tunnel it refused with its challenge, then the one it admitted.
    EXPECT_EQ(2u, occurrences(basic.log(), connectLine()));
    // The plain proxy behind it was never asked again.
    EXPECT_EQ(1u, occurrences(plain.log(), connectLine()));
    pList->releaseInstance();
}

}  // namespace
