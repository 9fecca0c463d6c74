// Every reader of the local policy, with a policy file that fails to parse:
// each answers as the most restrictive policy would, whether a preference
// manager exists (the core lets go of its own when the policy fails to read)
// or not. And every kind of thing that can stand at the policy's path: only
// a policy with nothing there is "no policy".
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "Api/ApiCert.h"
#include "Api/CTransportCurlStatic.h"
#include "Api/ClientIfcInternal.h"
#include "Api/PreferenceMgr.h"
#include "Api/TransportPreferences.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "CoreFixture.h"
#include "PreferenceSetup.h"
#include "TestSeams.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

constexpr uint32_t kEveryExcludedStore = EXCLUDE_FIREFOX_NSS_CERT_STORE_MASK | EXCLUDE_PEM_FILE_CERT_STORE_MASK |
                                         EXCLUDE_MAC_NATIVE_CERT_STORE_MASK | EXCLUDE_WIN_NATIVE_CERT_STORE_MASK;

bool restrictive(const LocalQVPolicyInfo& p)
{
    return p.StrictCertTrustMode() && p.IsRestrictServerCertStore() && p.ExcludeCertStores() == kEveryExcludedStore &&
           p.UseFIPSMode() && p.BypassDownloader() && p.RestrictPrefCaching()[RESTRICT_PREF_CACHING_ALL] &&
           !p.IsVPNProfileUpdateAllowed();
}

// The machine's roots in temporary directories, so no store reads the host's.
struct MachineRoots {
    MachineRoots()
    {
        setenv("QUILLON_TEST_OPT_ROOT", opt.path().c_str(), 1);
        setenv("QUILLON_TEST_ETC_ROOT", etc.path().c_str(), 1);
        TestSeams::Reload();
    }
    ~MachineRoots()
    {
        unsetenv("QUILLON_TEST_OPT_ROOT");
        unsetenv("QUILLON_TEST_ETC_ROOT");
        TestSeams::Reload();
    }
    TempDir opt;
    TempDir etc;
};

struct Reader {
    const char* name;
    // True when the reader answered as the most restrictive policy would.
    std::function<bool(prefsetup::Environment&)> restricts;
};

const Reader kReaders[] = {
    {"the accessor",
     [](prefsetup::Environment&) {
         STATUSCODE status = 0;
         const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
         return status == PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED && restrictive(policy);
     }},
    {"certificate store opening",
     [](prefsetup::Environment& env) {
         const testpki::Identity ca = testpki::makeCa("Policy Reader CA");
         testpki::LeafOptions options;
         options.clientAuth = true;
         const testpki::Identity client = testpki::issue(ca, options);
         env.home.write(".tavik/certificates/ca/root.pem", ca.certPem());
         env.home.write(".tavik/certificates/client/user.pem", client.certPem());
         env.home.write(".tavik/certificates/client/private/user.key", client.keyPem());
         env.log.clear();
         ApiCert api;
         // The user's PEM and browser stores are excluded: none is left to
         // import a server certificate into, and the user's certificate is
         // not listed.
         return env.log.has("No certificate store available for server certificate import.") &&
                api.getCertList("All").empty();
     }},
    {"the transport's copy",
     [](prefsetup::Environment&) {
         long status = 0;
         CTransportCurlStatic transport(status);
         return restrictive(transport.GetPolicyInfo());
     }},
    {"the client core's modes and selection cache",
     [](prefsetup::Environment& env) {
         env.writeAll();
         corefixture::CorelessApp app;
         ClientIfcInternal core(&app);
         core.Init();
         return core.isOperatingMode(StrictMode) && core.isOperatingMode(FIPS) && core.IsAHSCachingRestricted();
     }},
};

TEST(LocalPolicyInForce, EveryReaderTakesABrokenPolicyAsTheMostRestrictive)
{
    TransportPreferences::SetSource(nullptr);
    for (const bool withManager : {true, false}) {
        for (const Reader& reader : kReaders) {
            SCOPED_TRACE(std::string(reader.name) + (withManager ? ", with a preference manager" : ", without"));
            MachineRoots machine;
            prefsetup::Environment env;
            env.policy(prefsetup::kBrokenPolicy);
            std::unique_ptr<prefsetup::Manager> manager;
            if (withManager) {
                manager = std::make_unique<prefsetup::Manager>();
            }
            EXPECT_TRUE(reader.restricts(env));
        }
    }
}

// Nothing restricted: the default policy.
bool unrestricted(const LocalQVPolicyInfo& p)
{
    return !p.StrictCertTrustMode() && !p.IsRestrictServerCertStore() && p.ExcludeCertStores() == 0 &&
           !p.UseFIPSMode() && !p.BypassDownloader() && !p.RestrictPrefCaching()[RESTRICT_PREF_CACHING_ALL] &&
           p.IsVPNProfileUpdateAllowed();
}

const char kPolicyName[] = "GlimmerwayLocalPolicy.xml";

// What stands at the policy's path (made in the install root); undo puts
// back what make moved.
struct PathKind {
    const char* name;
    std::function<void(const std::string& root, const std::string& path)> make;
    bool noPolicy;  // the default policy, not a broken one
    std::function<void(const std::string& root)> undo;
};

const PathKind kPathKinds[] = {
    {"a missing name", [](const std::string&, const std::string&) {}, true, nullptr},
    {"a directory", [](const std::string&, const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)); },
     false, nullptr},
    {"a FIFO (never opened, so nothing waits on it)",
     [](const std::string&, const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0644)); }, false, nullptr},
    {"a link to itself",
     [](const std::string&, const std::string& path) { ASSERT_EQ(0, symlink(path.c_str(), path.c_str())); }, false,
     nullptr},
    {"two links that name each other",
     [](const std::string&, const std::string& path) {
         ASSERT_EQ(0, symlink((path + ".other").c_str(), path.c_str()));
         ASSERT_EQ(0, symlink(path.c_str(), (path + ".other").c_str()));
     },
     false, nullptr},
    {"a dangling link",
     [](const std::string& root, const std::string& path) {
         ASSERT_EQ(0, symlink((root + "/gone/policy.xml").c_str(), path.c_str()));
     },
     false, nullptr},
    {"a link to a directory",
     [](const std::string& root, const std::string& path) { ASSERT_EQ(0, symlink(root.c_str(), path.c_str())); },
     false, nullptr},
    // Nothing there at all: no policy.
    {"an install root that is missing",
     [](const std::string& root, const std::string&) {
         ASSERT_EQ(0, std::rename(root.c_str(), (root + ".away").c_str()));
     },
     true, [](const std::string& root) { std::rename((root + ".away").c_str(), root.c_str()); }},
    {"an install root that is a dangling link",
     [](const std::string& root, const std::string&) {
         ASSERT_EQ(0, std::rename(root.c_str(), (root + ".away").c_str()));
         ASSERT_EQ(0, symlink((root + ".gone").c_str(), root.c_str()));
     },
     false,
     [](const std::string& root) {
         unlink(root.c_str());
         std::rename((root + ".away").c_str(), root.c_str());
     }},
};

// The accessor and the transport's copy, with the policy path as it is now.
void expectPolicyOfKind(const PathKind& kind, bool withManager)
{
    STATUSCODE status = 0;
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
    long transportStatus = 0;
    CTransportCurlStatic transport(transportStatus);
    if (kind.noPolicy) {
        EXPECT_EQ(withManager ? PREFERENCEMGR_SUCCESS : PREFERENCEMGR_ERROR_NO_INSTANCE, status);
        EXPECT_TRUE(unrestricted(policy));
        EXPECT_TRUE(unrestricted(transport.GetPolicyInfo()));
    } else {
        EXPECT_EQ(PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED, status);
        EXPECT_TRUE(restrictive(policy));
        EXPECT_TRUE(restrictive(transport.GetPolicyInfo()));
    }
}

TEST(LocalPolicyInForce, OnlyAPolicyWithNothingThereIsNoPolicy)
{
    TransportPreferences::SetSource(nullptr);
    for (const bool withManager : {true, false}) {
        for (const PathKind& kind : kPathKinds) {
            SCOPED_TRACE(std::string(kind.name) + (withManager ? ", with a preference manager" : ", without"));
            MachineRoots machine;
            prefsetup::Environment env;
            const std::string root = env.root.dir.path();
            kind.make(root, env.root.dir.file(kPolicyName));
            std::unique_ptr<prefsetup::Manager> manager;
            if (withManager) {
                manager = std::make_unique<prefsetup::Manager>();
            }
            expectPolicyOfKind(kind, withManager);
            // And again: a broken policy keeps failing.
            expectPolicyOfKind(kind, withManager);
            if (kind.undo) {
                kind.undo(root);
            }
        }
    }
}

// Whether a policy lies in an install root the process cannot search is not
// known: a broken policy. Root searches every directory, so as root the
// check runs in a child that has become "nobody".
TEST(LocalPolicyInForce, APolicyInADirectoryTheProcessCannotSearchIsBroken)
{
    TransportPreferences::SetSource(nullptr);
    MachineRoots machine;
    prefsetup::Environment env;
    env.policy("<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy>\n</GlimmerwayLocalPolicy>\n");
    const std::string root = env.root.dir.path();
    // Both answers, as a child's exit status can carry them.
    auto answersRestrictive = [] {
        STATUSCODE status = 0;
        const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
        long transportStatus = 0;
        CTransportCurlStatic transport(transportStatus);
        return status == PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED && restrictive(policy) &&
               restrictive(transport.GetPolicyInfo());
    };
    if (geteuid() != 0) {
        ASSERT_EQ(0, chmod(root.c_str(), 0600));
        const bool restricts = answersRestrictive();
        chmod(root.c_str(), 0700);
        EXPECT_TRUE(restricts);
        return;
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) {
        GTEST_SKIP() << "running as root without a user \"nobody\" to drop to: root searches every directory";
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    ASSERT_EQ(0, chmod(root.c_str(), 0700));  // root's own, searched by nobody else
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
            _exit(2);
        }
        _exit(answersRestrictive() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the policy was taken as missing or readable; 2: could not become nobody";
}

// A policy that reads is handed as it is, with or without the manager.
TEST(LocalPolicyInForce, AReadablePolicyIsHandedAsWritten)
{
    for (const bool withManager : {true, false}) {
        SCOPED_TRACE(withManager ? "with a preference manager" : "without");
        prefsetup::Environment env;
        env.policy("<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy>\n"
                   "<BypassDownloader>true</BypassDownloader>\n</GlimmerwayLocalPolicy>\n");
        std::unique_ptr<prefsetup::Manager> manager;
        if (withManager) {
            manager = std::make_unique<prefsetup::Manager>();
        }
        STATUSCODE status = -1;
        const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
        EXPECT_EQ(withManager ? PREFERENCEMGR_SUCCESS : PREFERENCEMGR_ERROR_NO_INSTANCE, status);
        EXPECT_TRUE(policy.BypassDownloader());
        EXPECT_FALSE(policy.StrictCertTrustMode());
        EXPECT_EQ(0u, policy.ExcludeCertStores());
    }
}

}  // namespace
