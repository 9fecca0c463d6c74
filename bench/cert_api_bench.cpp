// The client-certificate list of a connection: ApiCert::getCertList over 200
// client certificates of the user's PEM store (enumeration, key-type filter,
// order, one certificate object and validity check each). Floor in the same
// run: the PEM user store's own Enumerate of the same certificates. The
// certificates and keys are placed in the user's own store, in a private
// home that lives as long as the run (run as root).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <list>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Api/ApiCert.h"
#include "BenchRatio.h"
#include "PrivateHome.h"
#include "Common/Utility/CStoragePath.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CFileCertStore.h"
#include "support/TestPki.h"

namespace {

const int kCertificates = 200;

struct Placed {
    std::string userName;
};

std::string g_home;

Placed& placed()
{
    static Placed p = [] {
        Placed made;
        const struct passwd* pEntry = ::getpwuid(::geteuid());
        made.userName = pEntry != nullptr ? pEntry->pw_name : "";
        const std::string base = g_home + "/.tavik";
        for (const char* sub : {"", "/certificates", "/certificates/client", "/certificates/client/private"}) {
            ::mkdir((base + sub).c_str(), 0700);
        }
        testpki::Identity ca = testpki::makeCa("Bench List Root");
        const std::string prefix = base + "/certificates/client/";
        for (int i = 0; i < kCertificates; ++i) {
            testpki::LeafOptions options;
            options.clientAuth = true;
            options.commonName = "bench-client-" + std::to_string(i);
            options.key = i % 2 == 0 ? testpki::KeyKind::Ec : testpki::KeyKind::Rsa;
            options.notAfterOffset = 86400 + 60 * i;
            const testpki::Identity id = testpki::issue(ca, options);
            const std::string name = "bench-" + std::to_string(i);
            std::ofstream(prefix + name + ".pem") << id.certPem();
            const std::string key = prefix + "private/" + name + ".key";
            std::ofstream(key) << id.keyPem();
            ::chmod(key.c_str(), 0600);
        }
        return made;
    }();
    return p;
}

void BM_ApiCertGetCertList(benchmark::State& state)
{
    placed();
    ApiCert api;
    for (auto _ : state) {
        const ApiCert::CertObjList list = api.getCertList("User");
        if (list.size() < static_cast<size_t>(kCertificates)) {
            state.SkipWithError("the bench certificates were not listed");
        }
        benchmark::DoNotOptimize(list.size());
    }
}

void BM_StoreEnumerateFloor(benchmark::State& state)
{
    long rc = 0;
    CFileCertStore store(rc, placed().userName, CERT_STORE_PEM_USER);
    for (auto _ : state) {
        std::list<CCertificate*> certs;
        store.Enumerate(CERT_TYPE_ENDENTITY, certs);
        if (certs.size() < static_cast<size_t>(kCertificates)) {
            state.SkipWithError("the store did not enumerate the bench certificates");
        }
        store.FreeCertList(certs);
    }
}

}  // namespace

BENCHMARK(BM_ApiCertGetCertList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreEnumerateFloor)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    g_home = privatehome::Enter();
    // The local policy is looked for in the install root, as the client core
    // makes the storage-path service before anything reads it: without it
    // the policy counts as broken and no store is opened.
    CStoragePath* pStoragePath = nullptr;
    if (CStoragePath::CreateSingletonInstance(pStoragePath, "") != 0 || pStoragePath == nullptr) {
        std::fprintf(stderr, "no storage-path service\n");
        return 2;
    }
    const int status = benchratio::run(argc, argv, [](const benchratio::Times& times) {
        benchratio::printRatio(times, "BM_ApiCertGetCertList", "BM_StoreEnumerateFloor", 2.0);
    });
    pStoragePath->releaseInstance();
    return status;
}
