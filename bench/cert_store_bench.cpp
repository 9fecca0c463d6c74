// One server-certificate check as the TLS transport makes it: a CCertHelper
// made for that one verification and the running user by name, the leaf and its intermediate from the
// handshake, OCSP off, against the stores of this machine (the real
// "/etc/ssl/certs" among their anchors). Floor in the same run:
// X509_verify_cert on the same chain against an X509_STORE of the same
// anchors, built once. The bench CA is placed in the user's own store, in a
// private home that lives as long as the run (run as root).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BenchRatio.h"
#include "ChainVerifyBench.h"
#include "PrivateHome.h"

namespace {

struct Pki : chainbench::Chain {
    X509_STORE* pFloorStore = nullptr;
    std::string user;  // by name, as the transport names the user whose stores it asks
};

std::string g_home;

bool certificateFile(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && (::strcasecmp(dot, ".pem") == 0 || ::strcasecmp(dot, ".crt") == 0);
}

void addDirectory(X509_STORE* pStore, const std::string& dir)
{
    DIR* pDir = ::opendir(dir.c_str());
    while (pDir != nullptr) {
        struct dirent* pEntry = ::readdir(pDir);
        if (pEntry == nullptr) {
            break;
        }
        if (!certificateFile(pEntry->d_name)) {
            continue;
        }
        X509_STORE_load_file(pStore, (dir + pEntry->d_name).c_str());
    }
    if (pDir != nullptr) {
        ::closedir(pDir);
    }
    ERR_clear_error();
}

Pki& pki()
{
    static Pki p = [] {
        Pki made;
        static_cast<chainbench::Chain&>(made) = chainbench::makeChain("Bench");
        const struct passwd* pEntry = ::getpwuid(::geteuid());
        made.user = pEntry != nullptr ? pEntry->pw_name : "";
        const std::string base = g_home + "/.tavik";
        ::mkdir(base.c_str(), 0700);
        ::mkdir((base + "/certificates").c_str(), 0700);
        ::mkdir((base + "/certificates/ca").c_str(), 0700);
        std::ofstream(base + "/certificates/ca/bench-root.pem") << made.root.certPem();
        ::sleep(2);  // let the directory settle, as a store that was not just changed
        made.pFloorStore = X509_STORE_new();
        X509_STORE_add_cert(made.pFloorStore, made.root.cert.get());
        addDirectory(made.pFloorStore, "/etc/ssl/certs/");
        return made;
    }();
    return p;
}

void BM_HelperVerification(benchmark::State& state)
{
    chainbench::helperVerification(state, pki(), CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE, pki().user,
                                   "the bench chain did not verify");
}

void BM_X509VerifyFloor(benchmark::State& state) { chainbench::x509VerifyFloor(state, pki(), pki().pFloorStore); }

}  // namespace

BENCHMARK(BM_HelperVerification)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_X509VerifyFloor)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    g_home = privatehome::Enter();
    return benchratio::run(argc, argv, [](const benchratio::Times& times) {
        benchratio::printRatio(times, "BM_HelperVerification", "BM_X509VerifyFloor", 1.5);
    });
}
