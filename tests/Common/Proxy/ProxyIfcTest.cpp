#include "Common/Proxy/ProxyIfc.h"

#include <gtest/gtest.h>

#include <string>

#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "support/CapturedLog.h"

// What a proxy object holds of its credentials.
class ProxyIfcInspector {
public:
    static std::string heldUser(const ProxyIfc& proxy)
    {
        return std::string(proxy.m_protectedUser.begin(), proxy.m_protectedUser.end());
    }
    static std::string heldPassword(const ProxyIfc& proxy)
    {
        return std::string(proxy.m_protectedPassword.begin(), proxy.m_protectedPassword.end());
    }
};

namespace {

// The process-wide key store the credentials are protected with, as the IPC
// thread makes it after the key exchange.
class ProxyIfcTest : public ::testing::Test {
protected:
    void makeKeyStore()
    {
        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(m_store, nullptr, 0, false));
        unsigned int ref = 0;
        ASSERT_EQ(0, m_store->GenerateSymmetricKey(ref));
    }
    void TearDown() override
    {
        if (m_store != nullptr) {
            m_store->releaseInstance();
        }
    }

    testsupport::CapturedLog m_log;
    CSingletonObfuscationMgr* m_store = nullptr;
};

TEST_F(ProxyIfcTest, CredentialsRoundTripAndCopiesAreIndependent)
{
    makeKeyStore();
    ProxyIfc* proxy = new ProxyIfc(BasicProxy, false);
    proxy->setProxyHostData("127.0.0.1", "3128");
    proxy->setProxyRealm("\"corp\"");
    proxy->setProxyMessage("Proxy authentication required");
    EXPECT_FALSE(proxy->hasProxyCredentials());
    EXPECT_EQ("", proxy->getProxyUser().get());
    ASSERT_EQ(0, proxy->setProxyCredentials("alice", "pa:ss w\xC3\xB6rd"));
    EXPECT_TRUE(proxy->hasProxyCredentials());
    EXPECT_EQ("alice", proxy->getProxyUser().get());
    EXPECT_EQ("pa:ss w\xC3\xB6rd", proxy->getProxyPswd().get());
    // Only the protected form is held.
    EXPECT_FALSE(ProxyIfcInspector::heldUser(*proxy).empty());
    EXPECT_EQ(std::string::npos, ProxyIfcInspector::heldUser(*proxy).find("alice"));
    EXPECT_EQ(std::string::npos, ProxyIfcInspector::heldPassword(*proxy).find("pa:ss"));

    const ProxyIfc copy(*proxy);
    delete proxy;
    EXPECT_EQ(BasicProxy, copy.getProxyType());
    EXPECT_FALSE(copy.isAgentRequest());
    EXPECT_EQ("127.0.0.1", copy.getProxyHost());
    EXPECT_EQ("3128", copy.getProxyPort());
    EXPECT_EQ("\"corp\"", copy.getProxyRealm());
    EXPECT_EQ("Proxy authentication required", copy.getProxyMessage());
    EXPECT_EQ("alice", copy.getProxyUser().get());
    EXPECT_EQ("pa:ss w\xC3\xB6rd", copy.getProxyPswd().get());
    // Neither the user name nor the password ever reaches the log.
    EXPECT_EQ(0u, m_log.count());
}

TEST_F(ProxyIfcTest, EmptyPasswordAndReplacement)
{
    makeKeyStore();
    ProxyIfc proxy(NTLMProxy, true);
    ASSERT_EQ(0, proxy.setProxyCredentials("bob", ""));
    EXPECT_EQ("bob", proxy.getProxyUser().get());
    EXPECT_TRUE(proxy.getProxyPswd().empty());
    ASSERT_EQ(0, proxy.setProxyCredentials("carol", "x"));
    EXPECT_EQ("carol", proxy.getProxyUser().get());
    proxy.clearProxyCredentials();
    EXPECT_FALSE(proxy.hasProxyCredentials());
    EXPECT_TRUE(proxy.getProxyUser().empty());
    proxy.setProxyType(KerberosProxy);
    EXPECT_EQ(KerberosProxy, proxy.getProxyType());
}

// Without a key store there is nothing to protect credentials with: they are
// refused with a status and a log line, never kept in clear.
TEST_F(ProxyIfcTest, NoKeyStoreRefusesCredentials)
{
    ProxyIfc proxy(BasicProxy, false);
    proxy.setProxyHostData("127.0.0.1", "8080");
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, proxy.setProxyCredentials("alice", "secret"));
    EXPECT_FALSE(proxy.hasProxyCredentials());
    EXPECT_TRUE(proxy.getProxyUser().empty());
    EXPECT_TRUE(proxy.getProxyPswd().empty());
    EXPECT_TRUE(m_log.has("proxy credentials for 127.0.0.1 not kept"));
    EXPECT_FALSE(m_log.has("secret"));
    EXPECT_FALSE(m_log.has("alice"));
}

// Protected values name the key they were made with; once the store has
// forgotten it, reading them fails with a log line and yields nothing.
TEST_F(ProxyIfcTest, UnreadableCredentialsYieldEmptyText)
{
    makeKeyStore();
    ProxyIfc proxy(BasicProxy, false);
    ASSERT_EQ(0, proxy.setProxyCredentials("alice", "secret"));
    m_store->DeleteSymmetricKeys();
    EXPECT_TRUE(proxy.getProxyUser().empty());
    EXPECT_TRUE(m_log.has("proxy credentials for  unreadable"));
    EXPECT_FALSE(m_log.has("secret"));
}

}  // namespace
