// Every reader of the local policy, with a policy file that fails to parse:
// each answers as the most restrictive policy would, whether a preference
// manager exists (the core lets go of its own when the policy fails to read)
// or not.
#include <gtest/gtest.h>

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
         env.log.clear();
         ApiCert api;
         // The user's PEM and browser stores are excluded: none is left to
         // import a server certificate into.
         return env.log.has("No certificate store available for server certificate import.");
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
