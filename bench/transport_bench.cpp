// 200 sequential POSTs to gateway-sim on loopback through the gateway
// transport, against the floor of the same 200 requests through a plain
// libcurl easy handle with the same options (TLS versions and suites,
// pinned resolve, no session cache, in-memory cookies, the same header
// lines and body). Each run makes its own certificate and simulator. The
// certificate check asks every store, the NSS one included, which makes a
// database in the home: the run gets a private home (run as root).
//
// Also: the time from a cancel (the owner's abandon, set from another
// thread) to the end of a request whose reply the gateway holds, against the
// floor of a plain libcurl multi transfer held the same way and woken by
// curl_multi_wakeup; the cancel's bound is 100 ms on an idle machine. For
// comparison, the same cancel by an owner that gives no descriptor, which
// the transfer only notices at its once-a-second look.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <limits.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Api/CTransportCurlStatic.h"
#include "Api/TransportPreferences.h"
#include "BenchRatio.h"
#include "Common/Event/SignalledFlag.h"
#include "Common/HttpSession/TlsPolicy.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "GatewaySimLauncher.h"
#include "PrivateHome.h"

namespace {

const int kRequests = 200;
const char kBody[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config-auth client=\"vpn\" type=\"init\">"
                     "<version who=\"vpn\">1.0</version><group-access>https://gateway.test/</group-access>"
                     "</config-auth>";

struct DefaultPolicy : TransportPreferences::ISource {
    LocalQVPolicyInfo LocalPolicyInForce(long& rStatus) override
    {
        rStatus = 0;
        return XmlLocalQVPolMgr().GetLocalPolicyInfo();
    }
    long GetPreferenceValue(PreferenceId, std::string&, bool&) override { return PREFERENCEMGR_ERROR_UNEXPECTED; }
};

struct AcceptAll : ITransportCB {
    STATUSCODE OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&) override
    {
        return 0;
    }
};

// The simulator with a self-signed certificate made for this run.
struct Simulator {
    std::string dir;
    pid_t pid = -1;
    int port = 0;

    bool start()
    {
        char templ[] = "/tmp/transport-bench-XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            return false;
        }
        dir = templ;
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("gateway.test"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        X509_sign(cert, key, EVP_sha256());
        FILE* f = std::fopen((dir + "/server.pem").c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        f = std::fopen((dir + "/server.key").c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(cert);
        EVP_PKEY_free(key);
        std::ofstream(dir + "/scenario.json")
            << "{\"tls\": {\"cert\": \"server.pem\", \"key\": \"server.key\"}, \"paths\": {\"/\": "
               "{\"body\": \"<config-auth type=\\\"hello\\\"/>\", \"content_type\": \"text/xml\"}, "
               "\"/held\": {\"action\": \"stall\"}}}";

        port = benchsim::startGatewaySim(dir + "/scenario.json", dir + "/requests.jsonl", pid);
        return port > 0;
    }

    ~Simulator()
    {
        benchsim::stopGatewaySim(pid);
        if (!dir.empty()) {
            std::system(("rm -rf '" + dir + "'").c_str());
        }
    }
};

Simulator* g_sim = nullptr;

std::string target()
{
    return "https://gateway.test:" + std::to_string(g_sim->port) + "/";
}

DefaultPolicy g_policy;
AcceptAll g_owner;

std::unique_ptr<CTransportCurlStatic> makeTransport()
{
    long status = 0;
    auto t = std::make_unique<CTransportCurlStatic>(status);
    long rc = 0;
    t->SetTransportCB(&g_owner);
    t->SetHttpUserAgent("Quillon bench");
    t->AddRequestHeader("X-Brisvane-Version", "1", true);
    t->AddRequestHeader("X-Aggregate-Auth", "1", false);
    t->SetPeerURL(target(), true);
    t->SetPeerAddress(CIPAddr(rc, "127.0.0.1"));
    t->SetUseHttpGet(false);
    return status == 0 ? std::move(t) : nullptr;
}

bool transportRequests(CTransportCurlStatic& t, int count)
{
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        t.SetRequestString(kBody);
        if (t.SendRequest() != 0) {
            return false;
        }
        bytes += t.GetResponseData().second;
    }
    benchmark::DoNotOptimize(bytes);
    return true;
}

// A fresh transport per 200 requests: its first request pays for the
// handshake and the certificate check against the stores.
void BM_Transport(benchmark::State& state)
{
    for (auto _ : state) {
        auto t = makeTransport();
        if (!t || !transportRequests(*t, kRequests)) {
            state.SkipWithError("transport request failed");
            return;
        }
    }
}

// The request cycle alone: the connection is made (and checked) before
// the clock runs.
void BM_TransportConnected(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto t = makeTransport();
        const bool ready = t && transportRequests(*t, 1);
        state.ResumeTiming();
        if (!ready || !transportRequests(*t, kRequests)) {
            state.SkipWithError("transport request failed");
            return;
        }
    }
}

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

CURLcode tlsPolicy(CURL*, void* ctx, void*)
{
    TlsPolicy::Refused failed = TlsPolicy::Refused::Context;
    return TlsPolicy::Apply(static_cast<SSL_CTX*>(ctx), failed) ? CURLE_OK : CURLE_SSL_CIPHER;
}

// A plain libcurl easy handle with the transport's options.
struct PlainHandle {
    CURL* h = curl_easy_init();
    std::string body;
    std::string header;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* resolve = nullptr;
    curl_slist* headers = nullptr;

    PlainHandle()
    {
        const std::string hostPort = "gateway.test:" + std::to_string(g_sim->port);
        resolve = curl_slist_append(nullptr, (hostPort + ":127.0.0.1").c_str());
        headers = curl_slist_append(nullptr, "Expect:");
        headers = curl_slist_append(headers, "X-Brisvane-Version: 1");
        headers = curl_slist_append(headers, "X-Aggregate-Auth: 1");
        headers = curl_slist_append(headers, "Expect: ");
        curl_easy_setopt(h, CURLOPT_URL, target().c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &header);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, tlsPolicy);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_COOKIESESSION, 1L);
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3));
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 8000L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 38000L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Quillon bench");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody);
    }

    ~PlainHandle()
    {
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);
    }
};

void plainCurl(benchmark::State& state, bool connectFirst)
{
    for (auto _ : state) {
        if (connectFirst) {
            state.PauseTiming();
        }
        PlainHandle plain;
        size_t bytes = 0;
        if (connectFirst) {
            curl_easy_perform(plain.h);
            state.ResumeTiming();
        }
        for (int i = 0; i < kRequests; ++i) {
            plain.body.clear();
            plain.header.clear();
            curl_easy_setopt(plain.h, CURLOPT_POSTFIELDS, kBody);
            if (curl_easy_perform(plain.h) != CURLE_OK) {
                state.SkipWithError("plain request failed");
                break;
            }
            bytes += plain.body.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

// The owner of a request that is being cancelled. Without a descriptor the
// transfer only looks once a second, as it did through libcurl's progress
// callback: the figure the descriptor removes.
struct AbandoningOwner : AcceptAll {
    explicit AbandoningOwner(bool withDescriptor) : withDescriptor(withDescriptor) {}
    bool IsRequestAbandoned() override { return static_cast<bool>(abandon); }
    int RequestAbandonDescriptor() override { return withDescriptor ? abandon.descriptor() : -1; }
    const bool withDescriptor;
    SignalledFlag abandon;
};

uint64_t nowNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The cancel comes once the request has had time to reach the gateway,
// which holds it; the clock runs from the cancel to the request's end.
const std::chrono::milliseconds kHeldBeforeCancel(20);

void transportCancelHeld(benchmark::State& state, bool withDescriptor)
{
    for (auto _ : state) {
        AbandoningOwner owner(withDescriptor);
        auto t = makeTransport();
        if (!t || !transportRequests(*t, 1)) {
            state.SkipWithError("transport request failed");
            return;
        }
        t->SetTransportCB(&owner);
        t->SetPeerURL(target() + "held", true);
        t->SetRequestString(kBody);
        std::atomic<uint64_t> cancelled{0};
        std::thread canceller([&] {
            std::this_thread::sleep_for(kHeldBeforeCancel);
            cancelled = nowNs();
            owner.abandon = true;
        });
        const long rc = t->SendRequest();
        const uint64_t ended = nowNs();
        canceller.join();
        if (rc != CTRANSPORT_ERROR_USER_CANCELED) {
            state.SkipWithError("the held request did not end as cancelled");
            return;
        }
        state.SetIterationTime(static_cast<double>(ended - cancelled) / 1e9);
    }
}

void BM_TransportCancelHeld(benchmark::State& state)
{
    transportCancelHeld(state, true);
}

void BM_TransportCancelHeldLooking(benchmark::State& state)
{
    transportCancelHeld(state, false);
}

void BM_PlainCurlWakeHeld(benchmark::State& state)
{
    for (auto _ : state) {
        PlainHandle plain;
        // The connection is made first, on the multi handle that keeps it.
        CURLM* multi = curl_multi_init();
        curl_multi_add_handle(multi, plain.h);
        for (int running = 1; running != 0;) {
            curl_multi_perform(multi, &running);
            if (running != 0) {
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
        }
        curl_multi_remove_handle(multi, plain.h);
        curl_easy_setopt(plain.h, CURLOPT_URL, (target() + "held").c_str());
        if (curl_multi_add_handle(multi, plain.h) != CURLM_OK) {
            state.SkipWithError("plain request failed");
            curl_multi_cleanup(multi);
            return;
        }
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> cancelled{0};
        std::thread canceller([&] {
            std::this_thread::sleep_for(kHeldBeforeCancel);
            cancelled = nowNs();
            stop = true;
            curl_multi_wakeup(multi);
        });
        int running = 1;
        bool woken = false;
        while (running != 0 && !(woken = stop)) {
            curl_multi_perform(multi, &running);
            if (running != 0 && !(woken = stop)) {
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
        }
        curl_multi_remove_handle(multi, plain.h);
        const uint64_t ended = nowNs();
        canceller.join();
        int queued = 0;
        const CURLMsg* msg = curl_multi_info_read(multi, &queued);
        const std::string why = msg != nullptr ? curl_easy_strerror(msg->data.result) : "";
        curl_multi_cleanup(multi);
        if (!woken) {
            state.SkipWithError(("the held request ended by itself: " + why).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(ended - cancelled) / 1e9);
    }
}

void BM_PlainCurl(benchmark::State& state)
{
    plainCurl(state, false);
}

void BM_PlainCurlConnected(benchmark::State& state)
{
    plainCurl(state, true);
}

BENCHMARK(BM_Transport)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TransportConnected)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainCurlConnected)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TransportCancelHeld)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_PlainCurlWakeHeld)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_TransportCancelHeldLooking)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    privatehome::Enter();
    curl_global_init_mem(CURL_GLOBAL_ALL, malloc, free_callback, realloc, strdup, calloc);
    Simulator sim;
    if (!sim.start()) {
        std::fprintf(stderr, "gateway-sim did not start\n");
        return 1;
    }
    g_sim = &sim;
    TransportPreferences::SetSource(&g_policy);
    const int rc = benchratio::run(argc, argv, [](const benchratio::Times& times) {
        benchratio::printRatio(times, "BM_Transport/iterations:5", "BM_PlainCurl/iterations:5", 1.2);
        benchratio::printRatio(times, "BM_TransportConnected/iterations:5", "BM_PlainCurlConnected/iterations:5",
                               1.2);
        // A cancel while the gateway holds the reply: libcurl's own wake is
        // the floor, 100 ms the bound.
        benchratio::printRatio(times, "BM_TransportCancelHeld/iterations:20/manual_time",
                               "BM_PlainCurlWakeHeld/iterations:20/manual_time", 3);
        benchratio::printRatio(times, "BM_TransportCancelHeldLooking/iterations:5/manual_time",
                               "BM_PlainCurlWakeHeld/iterations:20/manual_time", 0);
        const double cancelNs = benchratio::timeOf(times, "BM_TransportCancelHeld/iterations:20/manual_time");
        if (!std::isnan(cancelNs)) {
            std::printf("cancel to the end of a held request: %.3f ms (bound 100 ms) %s\n", cancelNs / 1e6,
                        cancelNs <= 100e6 ? "ok" : "MISSED");
        }
    });
    TransportPreferences::SetSource(nullptr);
    curl_global_cleanup();
    return rc;
}
