#pragma once
// What the DNS client's tests share: a recording callback, a loop on the
// resolver's execution context driven by the test thread, and the seams set
// for one test (a private /etc with its hosts file, a free DNS port, short
// per-server waits).
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/DNS/CDNSRequest.h"
#include "Common/Utility/CIPAddrList.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"
#include "support/DnsStandIn.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"

namespace dnstest {

struct Answer {
    unsigned type;
    uint32_t ttl;
    std::string value;  // address text, or the PTR/TXT text
};

struct Call {
    long status;
    std::string name;
    std::vector<Answer> answers;
};

class Recorder : public IDNSRequestCB {
public:
    explicit Recorder(std::vector<std::string> servers = {}) : m_servers(std::move(servers)) {}

    void OnDNSRequestComplete(long status, const std::string& name,
                              const std::list<DNS_RESPONSE_RECORD*>& answers) override
    {
        Call call{status, name, {}};
        for (const DNS_RESPONSE_RECORD* r : answers) {
            call.answers.push_back(Answer{r->type, r->ttl,
                                          (r->type == 1 || r->type == 28) ? r->ip_addr.getIPAddrStr() : r->text});
        }
        calls.push_back(call);
    }

    long GetDnsServers(CIPAddrList& servers) override
    {
        if (defaults) {
            return GLOBAL_ERROR_NOT_IMPLEMENTED;
        }
        servers.clear();
        for (const std::string& s : m_servers) {
            long status = 0;
            servers.push_back(CIPAddr(status, s.c_str()));
        }
        return 0;
    }

    std::vector<Call> calls;
    bool defaults = false;

private:
    std::vector<std::string> m_servers;
};

// Address texts compare as addresses (the text form of one address varies
// with how it was made); anything else as text.
inline bool sameValue(const std::string& expected, const std::string& actual)
{
    long s1 = 0;
    long s2 = 0;
    const CIPAddr a(s1, expected.c_str());
    const CIPAddr b(s2, actual.c_str());
    return (s1 == 0 && s2 == 0) ? a == b : expected == actual;
}

inline void setSeam(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
    TestSeams::Reload();
}

class DnsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = testsupport::freeUdpPort();
        ASSERT_NE(0, port);
        dir.write("etc/hosts", "");
        setenv("QUILLON_TEST_ETC_ROOT", dir.file("etc").c_str(), 1);
        setenv("QUILLON_TEST_DNS_PORT", std::to_string(port).c_str(), 1);
        // Each server's wait (2 s) becomes 1 s: what a silent server costs,
        // and what an answering one has to answer in on a busy machine.
        setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.5", 1);
        TestSeams::Reload();
        CDNSRequest::ClearCache();
        ASSERT_TRUE(loop.ok());
    }

    void TearDown() override
    {
        for (const char* name : {"QUILLON_TEST_ETC_ROOT", "QUILLON_TEST_DNS_PORT", "QUILLON_TEST_TIMEOUT_SCALE"}) {
            unsetenv(name);
        }
        TestSeams::Reload();
    }

    // Turns the loop until the recorder has its callback; then a little
    // longer, so that a second callback would be seen.
    bool finish(Recorder& recorder)
    {
        const bool done = loop.runUntil([&] { return !recorder.calls.empty(); }, 60000);
        loop.runUntil([] { return false; }, 150);
        return done;
    }

    // One query on a fresh request, run to its callback.
    Call ask(Recorder& recorder, const std::string& name, unsigned type, bool useCache = false, bool probe = false,
             long* pQueryStatus = nullptr)
    {
        long status = 0;
        CDNSRequest request(status, CExecutionContext::DNS_RESOLVER_INSTANCE);
        EXPECT_EQ(0, status);
        const size_t before = recorder.calls.size();
        const long query = request.Query(name, type, 2, 0, &recorder, useCache, probe, true, "");
        if (pQueryStatus != nullptr) {
            *pQueryStatus = query;
        }
        if (query != 0) {
            return Call{query, "", {}};
        }
        loop.runUntil([&] { return recorder.calls.size() > before; }, 60000);
        loop.runUntil([] { return false; }, 100);
        EXPECT_EQ(before + 1, recorder.calls.size()) << name;
        return recorder.calls.size() > before ? recorder.calls.back() : Call{-1, "", {}};
    }

    TempDir dir;
    uint16_t port = 0;
    testsupport::LoopContext loop{CExecutionContext::DNS_RESOLVER_INSTANCE};
};

inline testsupport::DnsStandInScript answerA(const std::string& address, uint32_t ttl = 300)
{
    testsupport::DnsStandInScript s;
    s.records = {{1, ttl, testsupport::dnsAddressBytes(address), ""}};
    return s;
}

inline testsupport::DnsStandInScript silent()
{
    testsupport::DnsStandInScript s;
    s.act = testsupport::DnsStandInScript::Silent;
    return s;
}

}  // namespace dnstest
