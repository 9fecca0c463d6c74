// The test seams as a build without VPN_TEST_SEAMS compiles them: every
// QUILLON_TEST_* variable is set to something else, and every value stays the
// specified one.
#include <cstdlib>

#include <gtest/gtest.h>

#include "TestSeams.h"

namespace {

TEST(ReleaseSeams, EveryOverrideIsIgnored)
{
    // Each value differs from the one expected below, so an override that took effect would show
    // up as a failed comparison: port 4242 against 29754, for example, or uid 1000 against 0.
    const char* const names[][2] = {
        {"QUILLON_TEST_INSTALL_ROOT", "/tmp/elsewhere"}, {"QUILLON_TEST_HOME", "/tmp/home"},
        {"QUILLON_TEST_AGENT_PORT", "4242"},             {"QUILLON_TEST_AGENT_UID", "1000"},
        {"QUILLON_TEST_TIMEOUT_SCALE", "0.01"},          {"QUILLON_TEST_PROC_ROOT", "/tmp/proc"},
        {"QUILLON_TEST_SYS_ROOT", "/tmp/sys"},           {"QUILLON_TEST_ETC_ROOT", "/tmp/etc"},
        {"QUILLON_TEST_VAR_ROOT", "/tmp/var"},
        {"QUILLON_TEST_DNS_PORT", "5353"},
        {"QUILLON_TEST_OPT_ROOT", "/tmp/opt"},
        {"QUILLON_TEST_MACHINE_CA_OWNER", "1000"},
        {"QUILLON_TEST_NSS_LIB_DIR", "/tmp/nss"},
    };
    for (const auto& nv : names) {
        // The last argument makes setenv replace a value inherited from the caller's environment,
        // and the assertion stops the test if a variable could not be set.
        ASSERT_EQ(0, setenv(nv[0], nv[1], 1));
    }
    // Comes after the whole loop, so anything read from the environment here would already meet
    // the overrides.
    TestSeams::Reload();

    EXPECT_EQ("/opt/tavik/quillon", TestSeams::InstallRoot());
    EXPECT_EQ("", TestSeams::HomeOverride());
    EXPECT_EQ(29754, TestSeams::AgentPort());
    EXPECT_EQ(0u, TestSeams::ExpectedAgentUid());
    // A scale of 0.01 would turn 10000 into 100, so the unchanged number shows that the factor was
    // not applied.
    EXPECT_EQ(10000u, TestSeams::ScaledMs(10000));
    EXPECT_EQ("/proc", TestSeams::ProcRoot());
    EXPECT_EQ("/sys", TestSeams::SysRoot());
    EXPECT_EQ("/etc", TestSeams::EtcRoot());
    EXPECT_EQ("/var", TestSeams::VarRoot());
    EXPECT_EQ(53, TestSeams::DnsPort());
    EXPECT_EQ("/opt", TestSeams::OptRoot());
    EXPECT_EQ(0u, TestSeams::MachineCaOwner());
    EXPECT_EQ("", TestSeams::NssLibDirOverride());
}

}  // namespace
