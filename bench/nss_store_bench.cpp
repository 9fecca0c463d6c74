// One server-certificate check as the TLS transport makes it (a CCertHelper
// over every store, made for that one verification, leaf and intermediate
// from the handshake, OCSP off) for a chain whose root only the user's own
// NSS database trusts: NSS is loaded and the NSS store is asked, after the
// PEM stores found no anchor. Floor in the same run: X509_verify_cert on the
// same chain against an X509_STORE of the same anchors, built once. The root
// is added with certutil to a database made for the run in a private home
// that lives as long as the run (run as root).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchRatio.h"
#include "ChainVerifyBench.h"
#include "PrivateHome.h"

extern char** environ;

namespace {

bool run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = 0;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 && waitpid(pid, &status, 0) == pid &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Pki : chainbench::Chain {
    std::string user;
    X509_STORE* pFloorStore = nullptr;
};

std::string g_home;

Pki& pki()
{
    static Pki p = [] {
        Pki made;
        static_cast<chainbench::Chain&>(made) = chainbench::makeChain("NSS Bench");
        const struct passwd* pEntry = ::getpwuid(::geteuid());
        made.user = pEntry != nullptr ? pEntry->pw_name : "";
        const std::string db = g_home + "/.tavik/certificates/nssdb";
        const std::string pemPath = g_home + "/bench-root.pem";
        const std::string pem = made.root.certPem();
        const int fd = ::open(pemPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const bool bWritten = fd >= 0 && ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
        if (fd >= 0) {
            ::close(fd);
        }
        if (!bWritten || !run({"mkdir", "-p", "-m", "700", db}) ||
            !run({"certutil", "-N", "-d", "sql:" + db, "--empty-password"}) ||
            !run({"certutil", "-A", "-d", "sql:" + db, "-n", "nss-bench-root", "-t", "C,,", "-i", pemPath})) {
            std::fprintf(stderr, "the bench database could not be made\n");
            std::exit(1);
        }
        made.pFloorStore = X509_STORE_new();
        X509_STORE_add_cert(made.pFloorStore, made.root.cert.get());
        X509_STORE_load_path(made.pFloorStore, "/etc/ssl/certs/");
        ERR_clear_error();
        return made;
    }();
    return p;
}

void BM_HelperVerificationNss(benchmark::State& state)
{
    chainbench::helperVerification(state, pki(), 0xFFFFFFFF, pki().user,
                                   "the bench chain did not verify through the NSS store");
}

void BM_X509VerifyFloor(benchmark::State& state) { chainbench::x509VerifyFloor(state, pki(), pki().pFloorStore); }

}  // namespace

BENCHMARK(BM_HelperVerificationNss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_X509VerifyFloor)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    g_home = privatehome::Enter();
    return benchratio::run(argc, argv, [](const benchratio::Times& times) {
        benchratio::printRatio(times, "BM_HelperVerificationNss", "BM_X509VerifyFloor", 2.0);
    });
}
