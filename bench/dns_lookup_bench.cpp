// Cost of the own DNS client's lookups against a real dnsmasq: 1,000 AAAA
// lookups of distinct names (none cached), and 10,000 lookups answered from
// the client's cache, each both on one long-lived request and through a new
// CHostLocator per lookup (the path the client takes: URL parsing, the hosts
// file, the kept resolver). The floor, measured in the same run, sends the
// same query bytes through a fresh connected UDP socket per query to the
// same dnsmasq and reads the reply back.
//
// The client asks port 53, so the benchmark runs in a network namespace of
// its own (root only) where dnsmasq listens on 127.0.0.1:53; nothing of the
// host's network is touched. Without root it reports that and measures
// nothing.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Common/DNS/CDNSRequest.h"
#include "Common/DNS/CHostLocator.h"
#include "Common/DNS/CUDPDNS.h"
#include "Common/Event/CExecutionContext.h"

namespace {

pid_t g_dnsmasq = -1;
std::string g_why;  // why nothing can be measured
char g_dir[] = "/tmp/dns-bench-XXXXXX";

bool loopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr = {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// The query bytes of one AAAA question, with a fixed id.
std::string aaaaQuery(const std::string& name)
{
    std::string q("\xbe\xef\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        q += static_cast<char>(dot - start);
        q += name.substr(start, dot - start);
        start = dot + 1;
    }
    q += std::string("\x00\x00\x1c\x00\x01", 5);
    return q;
}

// One round trip through a fresh connected socket; false on no reply.
bool rawLookup(const std::string& query)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char reply[2048];
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    send(fd, query.data(), query.size(), 0) == static_cast<ssize_t>(query.size()) &&
                    recv(fd, reply, sizeof reply, 0) >= 12;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

bool startDnsmasq()
{
    if (geteuid() != 0) {
        g_why = "needs root for a network namespace with dnsmasq on port 53";
        return false;
    }
    if (access("/usr/sbin/dnsmasq", X_OK) != 0) {
        g_why = "dnsmasq (package dnsmasq-base) is not installed";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0 || !loopbackUp()) {
        g_why = "no network namespace";
        return false;
    }
    if (mkdtemp(g_dir) == nullptr) {
        g_why = "no temporary directory";
        return false;
    }
    const std::string config = std::string(g_dir) + "/dnsmasq.conf";
    FILE* f = std::fopen(config.c_str(), "w");
    if (f == nullptr) {
        g_why = "cannot write the dnsmasq configuration";
        return false;
    }
    std::fprintf(f,
                 "no-resolv\nno-hosts\nbind-interfaces\nlisten-address=127.0.0.1\nport=53\nlocal=/test/\n"
                 "user=root\npid-file=%s/dnsmasq.pid\naddress=/bench.test/2001:db8::53\nlocal-ttl=300\n"
                 "cache-size=0\n",
                 g_dir);
    std::fclose(f);
    const std::string arg = "--conf-file=" + config;
    g_dnsmasq = fork();
    if (g_dnsmasq == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execl("/usr/sbin/dnsmasq", "dnsmasq", "--keep-in-foreground", arg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        if (rawLookup(aaaaQuery("ready.bench.test"))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_why = "dnsmasq did not answer";
    return false;
}

void stopDnsmasq()
{
    if (g_dnsmasq > 0) {
        kill(g_dnsmasq, SIGTERM);
        int status = 0;
        waitpid(g_dnsmasq, &status, 0);
        g_dnsmasq = -1;
    }
}

// The name server every lookup asks, as callers hold it: an address made
// once, not text read again for each question.
const CIPAddr& benchServer()
{
    static const CIPAddr server = [] {
        long status = 0;
        return CIPAddr(status, "127.0.0.1");
    }();
    return server;
}

class Waiter : public IDNSRequestCB {
public:
    void OnDNSRequestComplete(long status, const std::string&, const std::list<DNS_RESPONSE_RECORD*>& answers) override
    {
        done = true;
        ok = status == 0 && !answers.empty();
    }
    long GetDnsServers(CIPAddrList& servers) override
    {
        servers.push_back(benchServer());
        return 0;
    }
    bool done = false;
    bool ok = false;
};

// Lookups through one request on a context of its own, driven here (the
// locator keeps the resolver's context for the process).
void ownClient(benchmark::State& state, bool distinctNames)
{
    if (!g_why.empty()) {
        state.SkipWithError(g_why.c_str());
        return;
    }
    CExecutionContext* ctx = nullptr;
    if (CExecutionContext::CreateMultitonInstance(ctx, CExecutionContext::API_INSTANCE) != 0) {
        state.SkipWithError("no execution context");
        return;
    }
    CDNSRequest::ClearCache();
    {
        long status = 0;
        CDNSRequest request(status, CExecutionContext::API_INSTANCE);
        static unsigned run = 0;
        ++run;
        unsigned i = 0;
        Waiter warm;
        if (!distinctNames) {
            request.Query("cached.bench.test", 28, 2, 0, &warm, true, false, true, "");
            while (!warm.done) {
                ctx->WaitOnTimersAndEvents(false);
            }
        }
        for (auto _ : state) {
            const std::string name =
                distinctNames ? "n" + std::to_string(run) + "-" + std::to_string(i++) + ".bench.test" : "cached.bench.test";
            Waiter w;
            if (status != 0 || request.Query(name, 28, 2, 0, &w, true, false, true, "") != 0) {
                state.SkipWithError("query refused");
                break;
            }
            while (!w.done) {
                ctx->WaitOnTimersAndEvents(false);
            }
            if (!w.ok) {
                state.SkipWithError("lookup failed");
                break;
            }
        }
    }
    CDNSRequest::ClearCache();
    ctx->releaseInstance();
}

void BM_OwnClientUncachedAAAA(benchmark::State& state) { ownClient(state, true); }
BENCHMARK(BM_OwnClientUncachedAAAA)->Iterations(1000)->UseRealTime();

void BM_OwnClientCachedAAAA(benchmark::State& state) { ownClient(state, false); }
BENCHMARK(BM_OwnClientCachedAAAA)->Iterations(10000)->UseRealTime();

class Servers : public IHostLocatorCB {
public:
    long GetDnsServersForNameResolution(CIPAddrList& servers) override
    {
        servers.push_back(benchServer());
        return 0;
    }
};

// One AAAA lookup as the client makes it: a resolving locator per name.
bool locatorLookup(Servers& servers, const std::string& name)
{
    long status = 0;
    const CHostLocator locator(status, name.c_str(), nullptr, nullptr, true, &servers, AF_IPV6, 5000);
    return status == 0 && !locator.getAddr(AF_IPV6).isZero();
}

void locator(benchmark::State& state, bool distinctNames)
{
    if (!g_why.empty()) {
        state.SkipWithError(g_why.c_str());
        return;
    }
    CDNSRequest::ClearCache();
    Servers servers;
    static unsigned run = 0;
    ++run;
    unsigned i = 0;
    if (!distinctNames && !locatorLookup(servers, "kept.bench.test")) {
        state.SkipWithError("lookup failed");
        return;
    }
    for (auto _ : state) {
        const std::string name =
            distinctNames ? "l" + std::to_string(run) + "-" + std::to_string(i++) + ".bench.test" : "kept.bench.test";
        if (!locatorLookup(servers, name)) {
            state.SkipWithError("lookup failed");
            break;
        }
    }
    CDNSRequest::ClearCache();
}

void BM_LocatorUncachedAAAA(benchmark::State& state) { locator(state, true); }
BENCHMARK(BM_LocatorUncachedAAAA)->Iterations(1000)->UseRealTime();

void BM_LocatorCachedAAAA(benchmark::State& state) { locator(state, false); }
BENCHMARK(BM_LocatorCachedAAAA)->Iterations(10000)->UseRealTime();

void BM_RawUdpFloor(benchmark::State& state)
{
    if (!g_why.empty()) {
        state.SkipWithError(g_why.c_str());
        return;
    }
    static unsigned run = 0;
    ++run;
    unsigned i = 0;
    for (auto _ : state) {
        if (!rawLookup(aaaaQuery("f" + std::to_string(run) + "-" + std::to_string(i++) + ".bench.test"))) {
            state.SkipWithError("no reply");
            break;
        }
    }
}
BENCHMARK(BM_RawUdpFloor)->Iterations(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (!startDnsmasq()) {
        std::printf("dns_lookup_bench: %s\n", g_why.c_str());
    }
    const int rc = benchratio::run(argc, argv, [](const benchratio::Times& times) {
        benchratio::printRatio(times, "BM_OwnClientUncachedAAAA/iterations:1000/real_time",
                               "BM_RawUdpFloor/iterations:1000/real_time", 1.5);
        benchratio::printRatio(times, "BM_OwnClientCachedAAAA/iterations:10000/real_time",
                               "BM_RawUdpFloor/iterations:1000/real_time", 0.1);
        benchratio::printRatio(times, "BM_LocatorUncachedAAAA/iterations:1000/real_time",
                               "BM_RawUdpFloor/iterations:1000/real_time", 1.5);
        benchratio::printRatio(times, "BM_LocatorCachedAAAA/iterations:10000/real_time",
                               "BM_RawUdpFloor/iterations:1000/real_time", 0.1);
    });
    stopDnsmasq();
    if (g_dir[sizeof g_dir - 7] != 'X') {
        const std::string dir(g_dir);
        unlink((dir + "/dnsmasq.conf").c_str());
        unlink((dir + "/dnsmasq.pid").c_str());
        rmdir(dir.c_str());
    }
    return rc;
}
