// The first server-certificate check of a process, as every command that
// connects makes it: a fresh process verifies a leaf and its intermediate
// through a CCertHelper over the PEM stores (OCSP off), anchored in a
// system-like hashed directory: a copy of this machine's "/etc/ssl/certs"
// (its "<hash>.N" links, the files they name, its bundle) with the bench
// root added under its hash, mounted over "/etc/ssl/certs" in a private
// mount namespace. Floor in the same run: `openssl verify -CApath
// /etc/ssl/certs` on the same chain with the same purpose and host name,
// without its default CA file (the hashed lookup alone), and as typed
// (with the default CA file, the bundle). Both are whole processes,
// compared by the instructions they execute (valgrind's callgrind, the
// figure a shared machine does not move) and by wall time.
//
// Run as root: the home and "/etc/ssl/certs" are private to the run.
//   first_verification_bench [--runs N]
//   first_verification_bench --verify-once LEAF.pem INTER.pem   (the measured process)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ChainVerifyBench.h"
#include "CommonCrypt/Certificates/CCertHelper.h"
#include "PrivateHome.h"

namespace {

X509* readPem(const char* path)
{
    FILE* f = std::fopen(path, "r");
    X509* pCert = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) {
        std::fclose(f);
    }
    return pCert;
}

// The measured process: one verification, status 0 when the chain is trusted
// without a finding.
int verifyOnce(const char* leafPath, const char* interPath)
{
    X509* pLeaf = readPem(leafPath);
    X509* pInter = readPem(interPath);
    if (pLeaf == nullptr || pInter == nullptr) {
        return 2;
    }
    STACK_OF(X509)* pSent = sk_X509_new_null();
    sk_X509_push(pSent, pLeaf);
    sk_X509_push(pSent, pInter);
    X509_STORE* pEmpty = X509_STORE_new();
    X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(pCtx, pEmpty, pLeaf, pSent);
    long rc = 0;
    unsigned int reasons = 0;
    {
        CCertHelper helper(rc, CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE, "");
        std::string thumbprint;
        rc = helper.VerifyServerCertificate(pCtx, CERT_CONTEXT_SSL, "gateway.test", thumbprint, reasons,
                                            CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF);
    }
    X509_STORE_CTX_free(pCtx);
    X509_STORE_free(pEmpty);
    sk_X509_free(pSent);
    X509_free(pLeaf);
    X509_free(pInter);
    return rc == 0 && reasons == 0 ? 0 : 1;
}

void writePem(const std::string& path, const testpki::Identity& id) { std::ofstream(path) << id.certPem(); }

// Runs argv, its output to logPath; the exit status, or -1.
int runProcess(const std::vector<std::string>& args, const std::string& logPath)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Instructions of one whole run of args, counted by callgrind; 0 on failure.
double instructions(const std::vector<std::string>& args, const std::string& work)
{
    const std::string log = work + "/callgrind.log";
    std::vector<std::string> full{"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                  "--log-file=" + log};
    full.insert(full.end(), args.begin(), args.end());
    if (runProcess(full, work + "/run.out") != 0) {
        return 0;
    }
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("Collected :");
        if (at != std::string::npos) {
            return std::strtod(line.c_str() + at + 11, nullptr);
        }
    }
    return 0;
}

// Milliseconds of one whole run; negative on failure.
double wallMs(const std::vector<std::string>& args, const std::string& work)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = runProcess(args, work + "/run.out");
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return status == 0 ? elapsed.count() : -1;
}

struct Series {
    std::vector<double> values;
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double low() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double high() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// A copy of the system directory (links as links, files as files) with the
// root added under its hash, mounted over "/etc/ssl/certs".
bool mountSystemLikeDirectory(const std::string& dir, const testpki::Identity& root)
{
    const std::string system = "/etc/ssl/certs/";
    ::mkdir(dir.c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    DIR* pDir = ::opendir(system.c_str());
    if (pDir == nullptr) {
        return false;
    }
    while (struct dirent* pEntry = ::readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::lstat((system + name).c_str(), &st) != 0) {
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink((system + name).c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                ::symlink(target, (dir + "/" + name).c_str());
            }
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(system + name, std::ios::binary);
            std::ofstream(dir + "/" + name, std::ios::binary) << in.rdbuf();
            ::chmod((dir + "/" + name).c_str(), 0644);
        }
    }
    ::closedir(pDir);
    writePem(dir + "/bench-root.pem", root);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(root.cert.get()));
    int n = 0;
    while (::access((dir + "/" + hash + "." + std::to_string(n)).c_str(), F_OK) == 0) {
        ++n;
    }
    return ::symlink("bench-root.pem", (dir + "/" + hash + "." + std::to_string(n)).c_str()) == 0 &&
           ::mount(dir.c_str(), system.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--verify-once") == 0) {
        return verifyOnce(argv[2], argv[3]);
    }
    int runs = 3;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) {
        runs = std::max(3, std::atoi(argv[2]));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
        return 2;
    }
    const std::string home = privatehome::Enter();
    const std::string work = home + "/first-verification";
    ::mkdir(work.c_str(), 0700);
    const chainbench::Chain chain = chainbench::makeChain("First Verification Bench");
    writePem(work + "/leaf.pem", chain.leaf);
    writePem(work + "/inter.pem", chain.inter);
    if (!mountSystemLikeDirectory(home + "/certs", chain.root)) {
        std::fprintf(stderr, "the system-like directory could not be mounted over /etc/ssl/certs\n");
        return 1;
    }
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 1;
    }
    self[length] = '\0';

    const std::vector<std::string> client{self, "--verify-once", work + "/leaf.pem", work + "/inter.pem"};
    const std::vector<std::string> openssl{"openssl", "verify", "-no-CAfile", "-no-CAstore",
                                           "-CApath", "/etc/ssl/certs", "-purpose", "sslserver",
                                           "-verify_hostname", "gateway.test", "-untrusted", work + "/inter.pem",
                                           work + "/leaf.pem"};
    const std::vector<std::string> opensslTyped{"openssl", "verify", "-CApath", "/etc/ssl/certs",
                                                "-purpose", "sslserver", "-verify_hostname", "gateway.test",
                                                "-untrusted", work + "/inter.pem", work + "/leaf.pem"};
    for (const auto* pArgs : {&client, &openssl, &opensslTyped}) {
        if (runProcess(*pArgs, work + "/run.out") != 0) {
            std::ifstream in(work + "/run.out");
            std::stringstream text;
            text << in.rdbuf();
            std::fprintf(stderr, "%s did not verify the bench chain:\n%s\n", (*pArgs)[0].c_str(),
                         text.str().c_str());
            return 1;
        }
    }

    // Interleaved, so that a load that comes and goes weighs on all alike.
    Series clientIns, opensslIns, typedIns, clientMs, opensslMs, typedMs;
    for (int i = 0; i < runs; ++i) {
        clientIns.values.push_back(instructions(client, work));
        opensslIns.values.push_back(instructions(openssl, work));
        typedIns.values.push_back(instructions(opensslTyped, work));
    }
    for (int i = 0; i < 10 * runs; ++i) {
        clientMs.values.push_back(wallMs(client, work));
        opensslMs.values.push_back(wallMs(openssl, work));
        typedMs.values.push_back(wallMs(opensslTyped, work));
    }
    if (clientIns.low() <= 0 || opensslIns.low() <= 0 || typedIns.low() <= 0) {
        std::fprintf(stderr, "valgrind did not count a run (is valgrind installed?)\n");
        return 1;
    }
    auto print = [](const char* what, const Series& s, const char* unit, double scale) {
        std::printf("%-44s median %10.2f %s (%.2f to %.2f over %zu runs)\n", what, s.median() / scale, unit,
                    s.low() / scale, s.high() / scale, s.values.size());
    };
    print("first verification, fresh process", clientIns, "M instructions", 1e6);
    print("openssl verify -CApath (no default CA file)", opensslIns, "M instructions", 1e6);
    print("openssl verify -CApath (as typed)", typedIns, "M instructions", 1e6);
    print("first verification, fresh process", clientMs, "ms", 1);
    print("openssl verify -CApath (no default CA file)", opensslMs, "ms", 1);
    print("openssl verify -CApath (as typed)", typedMs, "ms", 1);
    const double ratio = clientIns.median() / opensslIns.median();
    std::printf("instructions: first verification / openssl verify -CApath = %.2fx (spread %.2f to %.2f) "
                "(target <= 2x) %s\n",
                ratio, clientIns.low() / opensslIns.high(), clientIns.high() / opensslIns.low(),
                ratio <= 2.0 ? "ok" : "MISSED");
    std::printf("instructions: first verification / openssl verify -CApath as typed = %.2fx\n",
                clientIns.median() / typedIns.median());
    std::printf("wall time: first verification / openssl verify -CApath = %.2fx\n",
                clientMs.median() / opensslMs.median());
    return 0;
}
