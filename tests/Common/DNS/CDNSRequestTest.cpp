// The DNS client against a real dnsmasq and the scripted stand-in, all on
// loopback addresses and a port of the test's own (the DNS port seam).
#include "Common/DNS/CDNSRequest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/DNS/DnsTestKit.h"
#include "support/CapturedLog.h"
#include "support/DnsmasqProcess.h"
#include "support/PrivateNetwork.h"
#include "support/PrivateSystemBus.h"

using namespace dnstest;
using testsupport::DnsStandIn;
using testsupport::DnsStandInScript;
using testsupport::DnsmasqProcess;

namespace {

class CDNSRequestTest : public DnsFixture {
protected:
    // dnsmasq on 127.0.0.21 with a few records.
    void startDnsmasq()
    {
        if (!DnsmasqProcess::available()) {
            GTEST_SKIP() << "dnsmasq (package dnsmasq-base) is not installed";
        }
        ASSERT_TRUE(dnsmasq.start(dir.path(), "127.0.0.21", port,
                                  {"host-record=www.test,10.0.0.1,2001:db8::1,120", "cname=alias.test,www.test",
                                   "ptr-record=1.0.0.10.in-addr.arpa,www.test", "txt-record=www.test,\"v=1\""}));
    }

    testsupport::CapturedLog log;
    DnsmasqProcess dnsmasq;
};

TEST_F(CDNSRequestTest, AnswersFromDnsmasq)
{
    startDnsmasq();
    Recorder recorder({"127.0.0.21"});
    struct Case {
        std::string name;
        unsigned type;
        long status;
        std::string value;
    } const cases[] = {
        {"www.test", 28, 0, "2001:db8::1"},
        {"www.test", 1, 0, "10.0.0.1"},
        {"WWW.Test", 1, 0, "10.0.0.1"},
        {"alias.test", 1, 0, "10.0.0.1"},      // CNAME then A, owned through the chain
        {"www.test:443", 1, 0, "10.0.0.1"},    // the port suffix is cut
        {"10.0.0.1", 12, 0, "www.test"},
        {"missing.test", 1, DNSREQUEST_ERROR_NO_SUCH_NAME, ""},
    };
    for (const Case& c : cases) {
        const Call call = ask(recorder, c.name, c.type);
        EXPECT_EQ(c.status, call.status) << c.name;
        if (c.status == 0) {
            ASSERT_EQ(1u, call.answers.size()) << c.name;
            EXPECT_TRUE(sameValue(c.value, call.answers[0].value)) << c.name << " " << call.answers[0].value;
            EXPECT_EQ(c.type, call.answers[0].type) << c.name;
        }
    }
    EXPECT_EQ("www.test", recorder.calls[4].name);
    EXPECT_EQ("1.0.0.10.in-addr.arpa", recorder.calls[5].name);
}

TEST_F(CDNSRequestTest, RcodeToStatus)
{
    DnsStandIn server;
    ASSERT_TRUE(server.start("127.0.0.11", port));
    const struct {
        unsigned rcode;
        bool withAnswer;
        long status;
    } table[] = {
        {0, true, 0},
        {0, false, DNSREQUEST_ERROR_EMPTY_RESPONSE},
        {1, false, DNSREQUEST_ERROR_FORMAT_ERROR},
        {2, false, DNSREQUEST_ERROR_SERVER_FAIL},
        {3, false, DNSREQUEST_ERROR_NO_SUCH_NAME},
        {4, false, DNSREQUEST_ERROR_NOT_IMPLEMENTED},
        {5, false, DNSREQUEST_ERROR_REFUSED},
        {6, false, DNSREQUEST_ERROR_CANNOT_RESOLVE},
        {15, false, DNSREQUEST_ERROR_CANNOT_RESOLVE},
    };
    Recorder recorder({"127.0.0.11"});
    for (const auto& row : table) {
        const std::string name = "rcode" + std::to_string(row.rcode) + (row.withAnswer ? "a" : "") + ".test";
        DnsStandInScript script = row.withAnswer ? answerA("10.9.9.9") : DnsStandInScript();
        script.rcode = row.rcode;
        server.setScript(name, script);
        const Call call = ask(recorder, name, 1);
        EXPECT_EQ(row.status, call.status) << name;
        EXPECT_EQ(row.status == 0 ? 1u : 0u, call.answers.size()) << name;
    }
}

TEST_F(CDNSRequestTest, FailoverRules)
{
    startDnsmasq();
    DnsStandIn second;
    ASSERT_TRUE(second.start("127.0.0.12", port));
    second.setScript(answerA("10.2.2.2"));

    // NXDOMAIN at dnsmasq: the second server is asked and answers.
    Recorder both({"127.0.0.21", "127.0.0.12"});
    Call call = ask(both, "gone.test", 1);
    EXPECT_EQ(0, call.status);
    EXPECT_EQ(1u, second.datagrams("gone.test"));

    // A probe stops at the first answer, even an error.
    call = ask(both, "gone2.test", 1, false, true);
    EXPECT_EQ(DNSREQUEST_ERROR_NO_SUCH_NAME, call.status);
    EXPECT_EQ(0u, second.datagrams("gone2.test"));

    // rcode 0 with only a CNAME: empty, and the next server is asked.
    DnsStandIn first;
    ASSERT_TRUE(first.start("127.0.0.13", port));
    DnsStandInScript cnameOnly;
    cnameOnly.records = {{5, 300, std::string("\x03www\x04test\x00", 10), ""}};
    first.setScript(cnameOnly);
    Recorder cname({"127.0.0.13", "127.0.0.12"});
    call = ask(cname, "c.test", 1);
    EXPECT_EQ(0, call.status);
    EXPECT_EQ(1u, first.datagrams("c.test"));
    EXPECT_EQ(1u, second.datagrams("c.test"));
}

TEST_F(CDNSRequestTest, ThreeSilentServersTimeOutAtTheThirdWait)
{
    // Long enough per server that the global wait (2 s x 3 + 1 s) is
    // clearly later than the third per-server wait, even when a loaded
    // machine delays each of the three a little.
    setSeam("QUILLON_TEST_TIMEOUT_SCALE", "2");
    std::vector<std::unique_ptr<DnsStandIn>> servers;
    for (const char* address : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) {
        servers.emplace_back(new DnsStandIn);
        ASSERT_TRUE(servers.back()->start(address, port));
        servers.back()->setScript(silent());
    }
    Recorder recorder({"127.0.0.11", "127.0.0.12", "127.0.0.13"});
    const Call call = ask(recorder, "quiet.test", 28);
    EXPECT_EQ(DNSREQUEST_ERROR_TIMEOUT, call.status);
    for (const auto& s : servers) {
        EXPECT_EQ(1u, s->datagrams("quiet.test")) << s->address();
    }
    EXPECT_EQ(3u, log.count("Timeout (per request) while trying to resolve [AAAA] query quiet.test"));
    EXPECT_EQ(0u, log.count("Timeout (global)"));
    EXPECT_TRUE(log.has("(timeout interval = 2 sec)"));
}

TEST_F(CDNSRequestTest, TimeoutHistoryReordersServers)
{
    DnsStandIn a, b, c;
    ASSERT_TRUE(a.start("127.0.0.11", port));
    ASSERT_TRUE(b.start("127.0.0.12", port));
    ASSERT_TRUE(c.start("127.0.0.13", port));
    a.setScript(silent());
    b.setScript(answerA("10.2.2.2"));
    c.setScript(answerA("10.3.3.3"));
    Recorder abc({"127.0.0.11", "127.0.0.12", "127.0.0.13"});

    EXPECT_EQ(0, ask(abc, "h.test", 1).status);  // A times out, B answers
    EXPECT_EQ(1u, a.datagrams("h.test"));
    EXPECT_EQ(0, ask(abc, "h.test", 1).status);  // now B, C, A
    EXPECT_EQ(1u, a.datagrams("h.test"));
    EXPECT_EQ(2u, b.datagrams("h.test"));

    // Only an answer from A itself clears its history item.
    a.setScript(answerA("10.1.1.1"));
    Recorder onlyA({"127.0.0.11"});
    EXPECT_EQ(0, ask(onlyA, "h.test", 1).status);
    EXPECT_EQ(0, ask(abc, "h.test", 1).status);
    EXPECT_EQ(3u, a.datagrams("h.test"));
    EXPECT_EQ(2u, b.datagrams("h.test"));

    // Seventeen timeouts at A: the oldest item is dropped.
    a.setScript(silent());
    for (int i = 1; i <= 17; ++i) {
        EXPECT_EQ(DNSREQUEST_ERROR_TIMEOUT, ask(onlyA, "t" + std::to_string(i) + ".test", 1).status);
    }
    a.setScript(answerA("10.1.1.1"));
    Recorder ab({"127.0.0.11", "127.0.0.12"});
    EXPECT_EQ(0, ask(ab, "t1.test", 1).status);
    EXPECT_EQ(2u, a.datagrams("t1.test"));  // A first again
    EXPECT_EQ(0, ask(ab, "t2.test", 1).status);
    EXPECT_EQ(1u, a.datagrams("t2.test"));  // still B first
    EXPECT_EQ(1u, b.datagrams("t2.test"));
}

TEST_F(CDNSRequestTest, CacheHitsSendNothingAndExpireOnTime)
{
    DnsStandIn a, b;
    ASSERT_TRUE(a.start("127.0.0.11", port));
    ASSERT_TRUE(b.start("127.0.0.12", port));
    DnsStandInScript two = answerA("10.0.0.1", 300);
    two.records.push_back({1, 60, testsupport::dnsAddressBytes("10.0.0.2"), ""});
    a.setScript("cached.test", two);
    b.setScript(answerA("10.0.0.9"));
    Recorder fromA({"127.0.0.11", "127.0.0.12"});
    ASSERT_EQ(0, ask(fromA, "cached.test", 1).status);
    ASSERT_EQ(1u, a.datagrams("cached.test"));

    // A hit is reported inside Query, with no datagram and no timer left.
    {
        long status = 0;
        CDNSRequest request(status, CExecutionContext::DNS_RESOLVER_INSTANCE);
        ASSERT_EQ(0, status);
        Recorder hit({"127.0.0.11", "127.0.0.12"});
        ASSERT_EQ(0, request.Query("cached.test", 1, 2, 0, &hit, true, false, true, ""));
        ASSERT_EQ(1u, hit.calls.size());
        EXPECT_EQ(0, hit.calls[0].status);
        ASSERT_EQ(2u, hit.calls[0].answers.size());
        EXPECT_EQ(300u, hit.calls[0].answers[0].ttl);
        EXPECT_EQ(60u, hit.calls[0].answers[1].ttl);
    }
    EXPECT_EQ(1u, a.datagrams("cached.test"));
    // The cache is per server: B first asks B.
    Recorder fromB({"127.0.0.12", "127.0.0.11"});
    EXPECT_EQ(0, ask(fromB, "cached.test", 1, true).status);
    EXPECT_EQ(1u, b.datagrams("cached.test"));

    // TTL 0 among the answers: nothing is cached.
    DnsStandInScript zero = answerA("10.0.0.3", 0);
    zero.records.push_back({1, 300, testsupport::dnsAddressBytes("10.0.0.4"), ""});
    a.setScript("zero.test", zero);
    EXPECT_EQ(0, ask(fromA, "zero.test", 1, true).status);
    EXPECT_EQ(0, ask(fromA, "zero.test", 1, true).status);
    EXPECT_EQ(2u, a.datagrams("zero.test"));

    // A TTL with its top bit set counts as 0: reported as 0 and never cached
    // (it would otherwise live for 68 years); the largest proper one is kept.
    for (const uint32_t ttl : {0x80000000u, 0xFFFFFFFFu}) {
        const std::string name = "huge" + std::to_string(ttl) + ".test";
        a.setScript(name, answerA("10.0.0.6", ttl));
        for (int round = 0; round < 2; ++round) {
            const Call call = ask(fromA, name, 1, true);
            ASSERT_EQ(0, call.status) << name;
            ASSERT_EQ(1u, call.answers.size()) << name;
            EXPECT_EQ(0u, call.answers[0].ttl) << name;
        }
        EXPECT_EQ(2u, a.datagrams(name));
    }
    a.setScript("longest.test", answerA("10.0.0.7", 0x7FFFFFFFu));
    EXPECT_EQ(0x7FFFFFFFu, ask(fromA, "longest.test", 1, true).answers.at(0).ttl);
    EXPECT_EQ(0x7FFFFFFFu, ask(fromA, "longest.test", 1, true).answers.at(0).ttl);
    EXPECT_EQ(1u, a.datagrams("longest.test"));

    // A short TTL stored on a context that is then destroyed still expires.
    a.setScript("brief.test", answerA("10.0.0.5", 2));
    const auto askedBrief = std::chrono::steady_clock::now();
    {
        testsupport::LoopContext other(CExecutionContext::API_INSTANCE);
        long status = 0;
        CDNSRequest request(status, CExecutionContext::API_INSTANCE);
        ASSERT_EQ(0, status);
        Recorder r({"127.0.0.11"});
        ASSERT_EQ(0, request.Query("brief.test", 1, 2, 0, &r, true, false, true, ""));
        ASSERT_TRUE(other.runUntil([&] { return !r.calls.empty(); }, 60000));
        EXPECT_EQ(0, r.calls[0].status);
    }
    Recorder onlyA({"127.0.0.11"});
    EXPECT_EQ(0, ask(onlyA, "brief.test", 1, true).status);
    // Still cached, unless a loaded machine took the whole TTL to get here.
    if (std::chrono::steady_clock::now() - askedBrief < std::chrono::milliseconds(1900)) {
        EXPECT_EQ(1u, a.datagrams("brief.test"));
    }
    const size_t sent = a.datagrams("brief.test");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(0, ask(onlyA, "brief.test", 1, true).status);
    EXPECT_EQ(sent + 1, a.datagrams("brief.test"));
    // The fresh answer is stored in place of the expired one, and dropping
    // that one left the longer-lived answers where they were.
    EXPECT_EQ(0, ask(onlyA, "brief.test", 1, true).status);
    EXPECT_EQ(sent + 1, a.datagrams("brief.test"));
    EXPECT_EQ(0, ask(fromA, "cached.test", 1, true).status);
    EXPECT_EQ(1u, a.datagrams("cached.test"));
}

TEST_F(CDNSRequestTest, HostsFileTable)
{
    DnsStandIn server;
    ASSERT_TRUE(server.start("127.0.0.11", port));
    DnsStandInScript nx;
    nx.rcode = 3;
    server.setScript(nx);
    dir.write("etc/hosts", "10.1.1.1 Alpha.test alias1.test\n"
                           "# 10.1.1.2 commented.test\n"
                           "10.1.1.3\tbeta.test # trailing comment\n"
                           "10.1.1.4 long.test " + std::string(300, 'x') + "\n"
                           "fd00::5 six.test\n"
                           "10.1.1.6 alphabet.test\n"
                           "10.1.1.7 last.test");
    Recorder recorder({"127.0.0.11"});
    const struct {
        const char* name;
        unsigned type;
        const char* value;  // null: not in the file
    } table[] = {
        {"alpha.test", 1, "10.1.1.1"},    {"ALPHA.TEST", 1, "10.1.1.1"}, {"alias1.test", 1, "10.1.1.1"},
        {"alpha.tes", 1, nullptr},        {"alph", 1, nullptr},          {"commented.test", 1, nullptr},
        {"beta.test", 1, "10.1.1.3"},     {"long.test", 1, nullptr},     {"six.test", 28, "fd00::5"},
        {"six.test", 1, nullptr},         {"alpha.test", 28, nullptr},   {"last.test", 1, "10.1.1.7"},
        {"10.1.1.1", 12, "Alpha.test"},
    };
    for (const auto& row : table) {
        long status = 0;
        CDNSRequest request(status, CExecutionContext::DNS_RESOLVER_INSTANCE);
        ASSERT_EQ(0, status);
        const size_t before = recorder.calls.size();
        ASSERT_EQ(0, request.Query(row.name, row.type, 2, 0, &recorder, false, false, true, "")) << row.name;
        if (row.value != nullptr) {
            // Answered inside Query, with TTL 0, no datagram.
            ASSERT_EQ(before + 1, recorder.calls.size()) << row.name;
            EXPECT_EQ(0, recorder.calls.back().status) << row.name;
            ASSERT_EQ(1u, recorder.calls.back().answers.size());
            EXPECT_TRUE(sameValue(row.value, recorder.calls.back().answers[0].value)) << row.name;
            EXPECT_EQ(0u, recorder.calls.back().answers[0].ttl) << row.name;
        } else {
            EXPECT_EQ(before, recorder.calls.size()) << row.name;
            ASSERT_TRUE(loop.runUntil([&] { return recorder.calls.size() > before; }, 60000)) << row.name;
            EXPECT_EQ(DNSREQUEST_ERROR_NO_SUCH_NAME, recorder.calls.back().status) << row.name;
        }
    }
}

TEST_F(CDNSRequestTest, HostsFileIsReadAgainWhenItChanges)
{
    DnsStandIn server;
    ASSERT_TRUE(server.start("127.0.0.11", port));
    DnsStandInScript nx;
    nx.rcode = 3;
    server.setScript(nx);
    const std::string hosts = dir.file("etc/hosts");
    Recorder recorder({"127.0.0.11"});
    // Each step changes the file in one way a stale copy would miss; null:
    // the file is gone and the server is asked.
    const struct {
        const char* step;
        std::function<void()> change;
        const char* value;
    } steps[] = {
        {"first read", [&] { dir.write("etc/hosts", "10.1.1.1 h.test\n"); }, "10.1.1.1"},
        {"unchanged", [] {}, "10.1.1.1"},
        {"rewritten, longer", [&] { dir.write("etc/hosts", "10.1.1.22 h.test\n"); }, "10.1.1.22"},
        {"rewritten, same size, another mtime",
         [&] {
             dir.write("etc/hosts", "10.1.1.33 h.test\n");
             const timespec times[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(0, utimensat(AT_FDCWD, hosts.c_str(), times, 0));
         },
         "10.1.1.33"},
        {"replaced by rename, same size",
         [&] {
             const std::string next = dir.write("etc/hosts.next", "10.1.1.44 h.test\n");
             ASSERT_EQ(0, rename(next.c_str(), hosts.c_str()));
         },
         "10.1.1.44"},
        {"removed", [&] { ASSERT_EQ(0, unlink(hosts.c_str())); }, nullptr},
        {"back", [&] { dir.write("etc/hosts", "10.1.1.55 h.test\n"); }, "10.1.1.55"},
    };
    for (const auto& step : steps) {
        step.change();
        const Call call = ask(recorder, "h.test", 1);
        if (step.value == nullptr) {
            EXPECT_EQ(DNSREQUEST_ERROR_NO_SUCH_NAME, call.status) << step.step;
            continue;
        }
        EXPECT_EQ(0, call.status) << step.step;
        ASSERT_EQ(1u, call.answers.size()) << step.step;
        EXPECT_EQ(step.value, call.answers[0].value) << step.step;
    }
    EXPECT_EQ(1u, server.datagrams("h.test"));
}

TEST_F(CDNSRequestTest, ServersWithoutARouteAreSkipped)
{
    startDnsmasq();
    // The kernel refuses to connect a datagram socket to the broadcast
    // address: no route for a unicast query.
    Recorder skipped({"255.255.255.255", "127.0.0.21"});
    const Call call = ask(skipped, "www.test", 1);
    EXPECT_EQ(0, call.status);
    EXPECT_TRUE(log.has("DNS server 255.255.255.255 is not reachable, skip"));
    Recorder none({"255.255.255.255"});
    long queryStatus = 0;
    ask(none, "www.test", 1, false, false, &queryStatus);
    EXPECT_EQ(DNSREQUEST_ERROR_DNSSERVER_UNREACHABLE, queryStatus);
}

TEST_F(CDNSRequestTest, ForgedDatagramsAreDroppedAndForeignAnswersIgnored)
{
    DnsStandIn server;
    ASSERT_TRUE(server.start("127.0.0.11", port));
    DnsStandInScript wrongId = answerA("10.5.5.5");
    wrongId.wrongIdFirst = true;
    server.setScript("id.test", wrongId);
    DnsStandInScript wrongQuestion = answerA("10.5.5.6");
    wrongQuestion.wrongQuestionFirst = true;
    server.setScript("question.test", wrongQuestion);
    // An A record answering an AAAA query, with the right id and name.
    DnsStandInScript wrongType;
    wrongType.records = {{28, 300, testsupport::dnsAddressBytes("2001:db8::5"), ""}};
    wrongType.wrongTypeFirst = true;
    server.setScript("type.test", 28, wrongType);
    server.setScript("atype.test", 28, answerA("10.5.5.7"));
    server.setScript("atype.test", 1, answerA("10.5.5.8"));
    DnsStandInScript foreign;
    foreign.records = {{1, 300, testsupport::dnsAddressBytes("10.6.6.6"), "other.test"}};
    server.setScript("foreign.test", foreign);
    DnsStandInScript mixed = answerA("10.7.7.7");
    mixed.records.push_back({1, 300, testsupport::dnsAddressBytes("10.6.6.7"), "victim.test"});
    server.setScript("mixed.test", mixed);
    server.setScript("victim.test", answerA("10.8.8.8"));

    srand(1);
    const int expected = rand();
    srand(1);
    Recorder recorder({"127.0.0.11"});
    Call call = ask(recorder, "id.test", 1);
    ASSERT_EQ(0, call.status);
    ASSERT_EQ(1u, call.answers.size());
    EXPECT_EQ("10.5.5.5", call.answers[0].value);
    call = ask(recorder, "question.test", 1);
    ASSERT_EQ(0, call.status);
    ASSERT_EQ(1u, call.answers.size());
    EXPECT_EQ("10.5.5.6", call.answers[0].value);
    call = ask(recorder, "type.test", 28);
    ASSERT_EQ(0, call.status);
    ASSERT_EQ(1u, call.answers.size());
    EXPECT_EQ("2001:DB8:0:0:0:0:0:5", call.answers[0].value);
    EXPECT_EQ(3u, log.count("Dropped a datagram that does not answer"));
    // Under the right question an A record is still no answer to AAAA, and
    // it is not cached for the A question either.
    EXPECT_EQ(DNSREQUEST_ERROR_EMPTY_RESPONSE, ask(recorder, "atype.test", 28, true).status);
    call = ask(recorder, "atype.test", 1, true);
    ASSERT_EQ(0, call.status);
    EXPECT_EQ("10.5.5.8", call.answers.at(0).value);
    EXPECT_EQ(1u, server.datagrams("atype.test", 1));
    // Nothing drew from or reseeded the process-wide generator.
    EXPECT_EQ(expected, rand());

    EXPECT_EQ(DNSREQUEST_ERROR_EMPTY_RESPONSE, ask(recorder, "foreign.test", 1, true).status);
    call = ask(recorder, "mixed.test", 1, true);
    ASSERT_EQ(0, call.status);
    ASSERT_EQ(1u, call.answers.size());
    EXPECT_EQ("10.7.7.7", call.answers[0].value);
    // The record for another owner was not cached: asking for it goes out.
    call = ask(recorder, "victim.test", 1, true);
    ASSERT_EQ(0, call.status);
    EXPECT_EQ("10.8.8.8", call.answers.at(0).value);
    EXPECT_EQ(1u, server.datagrams("victim.test"));
}

// Datagrams from the server's address that are no reply to the query: each
// is dropped and the read goes on to the real reply. All but the empty one
// carry the query's id; all but the empty one and the unquestioned answer
// start with its question.
TEST_F(CDNSRequestTest, LookalikeDatagramsAreDropped)
{
    DnsStandIn server;
    ASSERT_TRUE(server.start("127.0.0.11", port));
    struct Case {
        const char* name;
        bool DnsStandInScript::*forgery;
    } const cases[] = {
        {"query.test", &DnsStandInScript::queryFirst},           // QR clear
        {"gateway.test", &DnsStandInScript::longerNameFirst},    // gateway.test.evil
        {"two.test", &DnsStandInScript::twoQuestionsFirst},      // ours, then another
        {"chaos.test", &DnsStandInScript::otherClassFirst},      // class CH
        {"empty.test", &DnsStandInScript::emptyFirst},           // no bytes at all
        {"unasked.test", &DnsStandInScript::unquestionedAnswerFirst},  // rcode 0, an answer, no question
    };
    Recorder recorder({"127.0.0.11"});
    for (const Case& c : cases) {
        DnsStandInScript script = answerA("10.9.9.9");
        script.*c.forgery = true;
        server.setScript(c.name, script);
        log.clear();
        const Call call = ask(recorder, c.name, 1);
        ASSERT_EQ(0, call.status) << c.name;
        ASSERT_EQ(1u, call.answers.size()) << c.name;
        EXPECT_EQ("10.9.9.9", call.answers[0].value) << c.name;
        EXPECT_EQ(1u, log.count("Dropped a datagram that does not answer")) << c.name;
        EXPECT_EQ(1u, server.datagrams(c.name)) << c.name;
    }
}

// A reply with the query's id that reports an error without repeating the
// question is the server's answer: it fails that server at once, and the
// next one is asked; it is no time-out.
TEST_F(CDNSRequestTest, ErrorRepliesWithoutTheQuestionFailTheServer)
{
    DnsStandIn first, second;
    ASSERT_TRUE(first.start("127.0.0.11", port));
    ASSERT_TRUE(second.start("127.0.0.12", port));
    second.setScript(answerA("10.4.4.4"));
    const struct {
        unsigned rcode;
        long status;
    } table[] = {
        {1, DNSREQUEST_ERROR_FORMAT_ERROR},
        {2, DNSREQUEST_ERROR_SERVER_FAIL},
        {3, DNSREQUEST_ERROR_NO_SUCH_NAME},
        {5, DNSREQUEST_ERROR_REFUSED},
        {9, DNSREQUEST_ERROR_CANNOT_RESOLVE},
    };
    Recorder alone({"127.0.0.11"});
    Recorder both({"127.0.0.11", "127.0.0.12"});
    for (const auto& row : table) {
        const std::string name = "bare" + std::to_string(row.rcode) + ".test";
        SCOPED_TRACE(name);
        DnsStandInScript script;
        script.rcode = row.rcode;
        script.withoutQuestion = true;
        first.setScript(name, script);
        log.clear();

        Call call = ask(alone, name, 1);
        EXPECT_EQ(row.status, call.status);
        EXPECT_TRUE(call.answers.empty());
        EXPECT_EQ(1u, first.datagrams(name));

        call = ask(both, name, 1);
        EXPECT_EQ(0, call.status);
        ASSERT_EQ(1u, call.answers.size());
        EXPECT_EQ("10.4.4.4", call.answers[0].value);
        EXPECT_EQ(2u, first.datagrams(name));
        EXPECT_EQ(1u, second.datagrams(name));
        EXPECT_EQ(0u, log.count("Timeout ("));
        EXPECT_EQ(0u, log.count("Dropped a datagram"));
    }
    // The failed server is not sent to the end of the list as one that
    // timed out: the next query asks it first again.
    DnsStandInScript script;
    script.rcode = 5;
    script.withoutQuestion = true;
    first.setScript("again.test", script);
    EXPECT_EQ(0, ask(both, "again.test", 1).status);
    EXPECT_EQ(0, ask(both, "again.test", 1).status);
    EXPECT_EQ(2u, first.datagrams("again.test"));
    EXPECT_EQ(2u, second.datagrams("again.test"));
}

TEST_F(CDNSRequestTest, RefusedQueriesMakeNoCallback)
{
    Recorder none;
    Recorder some({"127.0.0.11"});
    long status = 0;
    CDNSRequest request(status, CExecutionContext::DNS_RESOLVER_INSTANCE);
    ASSERT_EQ(0, status);
    EXPECT_EQ(DNSREQUEST_ERROR_NO_DNS_RESOLVERS, request.Query("x.test", 1, 2, 0, &none, false, false, true, ""));
    EXPECT_EQ(DNSREQUEST_ERROR_BAD_PARAMETER, request.Query("10.0.0.1", 1, 2, 0, &some, false, false, true, ""));
    EXPECT_EQ(DNSREQUEST_ERROR_BAD_PARAMETER, request.Query("x.test", 12, 2, 0, &some, false, false, true, ""));
    EXPECT_EQ(DNSREQUEST_ERROR_BAD_PARAMETER, request.Query("x.test", 1, 0, 0, &some, false, false, true, ""));
    EXPECT_EQ(DNSREQUEST_ERROR_NULL_POINTER, request.Query("x.test", 1, 2, 0, nullptr, false, false, true, ""));
    loop.runUntil([] { return false; }, 200);
    EXPECT_TRUE(none.calls.empty());
    EXPECT_TRUE(some.calls.empty());
}

TEST_F(CDNSRequestTest, CancelledQueriesAreNeverReported)
{
    DnsStandIn a, b;
    ASSERT_TRUE(a.start("127.0.0.11", port));
    ASSERT_TRUE(b.start("127.0.0.12", port));
    a.setScript(silent());
    DnsStandInScript refused;
    refused.rcode = 5;
    b.setScript(refused);
    DnsStandIn c;
    ASSERT_TRUE(c.start("127.0.0.13", port));
    c.setScript(answerA("10.3.3.3"));
    Recorder recorder({"127.0.0.11", "127.0.0.12", "127.0.0.13"});
    long status = 0;
    CDNSRequest request(status, CExecutionContext::DNS_RESOLVER_INSTANCE);
    ASSERT_EQ(0, status);
    // In flight at the first server.
    ASSERT_EQ(0, request.Query("cancel.test", 1, 2, 0, &recorder, false, false, true, ""));
    request.CancelRequest();
    // Between servers: after B's refusal the next attempt is only scheduled.
    // B is asked first: no silent server's time-out comes before its
    // refusal, and the refusal has B's whole wait to arrive in.
    Recorder fromB({"127.0.0.12", "127.0.0.13"});
    ASSERT_EQ(0, request.Query("cancel2.test", 1, 2, 0, &fromB, false, false, true, ""));
    ASSERT_TRUE(loop.runUntil([&] { return b.datagrams("cancel2.test") == 1; }, 60000));
    loop.runUntil([&] { return request.GetState() == DNSREQ_PRE_OPEN; }, 60000);
    request.CancelRequest();
    loop.runUntil([] { return false; }, 500);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(fromB.calls.empty());
    EXPECT_EQ(0u, c.datagrams("cancel2.test"));
    EXPECT_EQ(0u, log.count("Timeout ("));
}

TEST_F(CDNSRequestTest, DefaultServersComeFromTheInterfaces)
{
    // No NetworkManager on the private bus: each interface's servers come
    // from the resolver file under the /etc seam, which names dnsmasq only.
    // The interface that carries them is the test's own, whatever network
    // the machine has.
    std::string why;
    if (!testsupport::PrivateSystemBus::Ensure(why)) {
        GTEST_SKIP() << why;
    }
    const testsupport::PrivateNetwork network;
    if (!network.unavailable().empty()) {
        GTEST_SKIP() << network.unavailable();
    }
    startDnsmasq();
    dir.write("etc/resolv.conf", "nameserver 127.0.0.21\n");
    Recorder recorder;
    recorder.defaults = true;
    long queryStatus = 0;
    const Call call = ask(recorder, "www.test", 1, false, false, &queryStatus);
    ASSERT_EQ(0, queryStatus);
    EXPECT_EQ(0, call.status);
    ASSERT_EQ(1u, call.answers.size());
    EXPECT_EQ("10.0.0.1", call.answers[0].value);
}

}  // namespace
