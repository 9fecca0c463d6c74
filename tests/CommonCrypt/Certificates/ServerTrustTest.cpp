// The server-trust decision on chains made by the test and checked against
// the user's PEM store: which findings, modes and policies trust, ask (with
// or without the import choice) or refuse, and that always-on is learned
// only when a question is still open.
#include "CommonCrypt/Certificates/ServerTrust.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "CertStoreTypes.h"
#include "CertificateTypes.h"
#include "TestSeams.h"
#include "errors/CERTIFICATEErrors.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using ServerTrust::Outcome;
using ServerTrust::Refusal;

// Each test gets its own home directory, holding one CA in the user's PEM store, so a leaf issued
// by that CA is trusted unless a policy takes the store away. The CA's identity stays in the
// fixture because tests need it to issue leaves.
class ServerTrustTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable must be set before the reload, or the reload would still see the previous
        // home. TearDown mirrors this order so that later tests don't inherit a directory that
        // belongs to this one.
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("Trust Test CA");
        // Only the certificate is written, at the path of the user's store. The context built in
        // verify has an empty X509_STORE, so this file is what makes the CA known.
        home.write(".tavik/certificates/ca/test-ca.pem", ca.certPem());
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }

    // The chain as a TLS handshake hands it over: the leaf and what the
    // server sent, nothing trusted.
    ServerTrust::Verdict verify(const testpki::Identity& leaf, const ServerTrust::ChainRequest& request)
    {
        // The store stays empty on purpose: a leaf that comes out trusted owes it to the
        // certificate stores that the policy allows, not to anything the context was given.
        X509_STORE* pStore = X509_STORE_new();
        STACK_OF(X509)* pChain = sk_X509_new_null();
        // The push takes no reference of its own; the identity keeps owning the certificate. That
        // is why the stack is later released with sk_X509_free, which leaves its elements alone,
        // and not with a pop_free that would release the leaf a second time.
        sk_X509_push(pChain, leaf.cert.get());
        X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
        // The context borrows the store, the leaf and the chain without owning them, so all three
        // must outlive it. It is therefore freed first below, once the verdict has been taken.
        X509_STORE_CTX_init(pCtx, pStore, leaf.cert.get(), pChain);
        ServerTrust::Verdict verdict = ServerTrust::VerifyChain(pCtx, request);
        X509_STORE_CTX_free(pCtx);
        sk_X509_free(pChain);
        X509_STORE_free(pStore);
        return verdict;
    }

    TempDir home;
    testpki::Identity ca;
};

enum class Mode { Plain, StartBeforeLogon, AlwaysOn, NoOneToAsk };
// These are shorthands for the table; the loop turns each into snapshot fields. They are not one
// field each: RestrictStores sets strict trust as well as the store restriction.
enum class Policy { Defaults, Strict, RestrictStores, ExcludeUser, Ocsp };

// The rows also pin the order of the decision. Without findings the result is Trusted and no mode
// matters. With findings, the logon screen refuses before always-on is looked up, and always-on is
// named ahead of strict trust. For example, the stranger's leaf with AlwaysOn and Strict gives
// Refusal::AlwaysOn, while the expired leaf with Plain and Strict gives Refusal::StrictTrust.
TEST_F(ServerTrustTest, FindingsModesAndPoliciesGiveOneVerdict)
{
    testpki::LeafOptions expired;
    // Both offsets are negative and notBefore is the earlier one, so the validity period is well
    // formed but already over. The only finding it should add is the expiry.
    expired.notBeforeOffset = -7200;
    expired.notAfterOffset = -3600;
    // This CA is never written to the home directory, so its leaves come out untrusted while being
    // otherwise as well formed as those of the known CA.
    const testpki::Identity stranger = testpki::makeCa("Stranger CA");
    const testpki::Identity good = testpki::issue(ca, testpki::LeafOptions());
    const testpki::Identity strangers = testpki::issue(stranger, testpki::LeafOptions());
    const testpki::Identity old = testpki::issue(ca, expired);
    const testpki::Identity strangerOld = testpki::issue(stranger, expired);

    // The leaf is held by reference, so the identities have to be declared before the table and
    // live as long as it does. In these rows an import is offered only when the outcome is AskUser
    // and untrusted is the sole finding; adding expiry to it takes the offer away.
    struct Row {
        const char* name;
        const testpki::Identity& leaf;
        const char* host;
        Mode mode;
        Policy policy;
        Outcome outcome;
        Refusal refusal;
        uint32_t findings;
        bool importOffered;
        bool alwaysOnAsked;
    } rows[] = {
        {"trusted", good, "gateway.test", Mode::AlwaysOn, Policy::Strict, Outcome::Trusted, Refusal::None, 0, false,
         false},
        {"trusted under the default policy", good, "gateway.test", Mode::Plain, Policy::Defaults, Outcome::Trusted,
         Refusal::None, 0, false, false},
        {"untrusted source may be imported", strangers, "gateway.test", Mode::Plain, Policy::Defaults, Outcome::AskUser,
         Refusal::None, CERT_CONFIRM_UNTRUSTED, true, true},
        {"expired is asked without import", old, "gateway.test", Mode::Plain, Policy::Defaults, Outcome::AskUser,
         Refusal::None, CERT_CONFIRM_EXPIRED, false, true},
        {"name mismatch is asked without import", good, "other.test", Mode::Plain, Policy::Defaults,
         Outcome::AskUser, Refusal::None, CERT_CONFIRM_NAME_MISMATCH, false, true},
        {"two findings, no import", strangerOld, "gateway.test", Mode::Plain, Policy::Defaults, Outcome::AskUser,
         Refusal::None, CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_EXPIRED, false, true},
        {"revocation by OCSP changes nothing without a responder", strangers, "gateway.test", Mode::Plain,
         Policy::Ocsp, Outcome::AskUser, Refusal::None, CERT_CONFIRM_UNTRUSTED, true, true},
        {"always-on refuses", strangers, "gateway.test", Mode::AlwaysOn, Policy::Defaults, Outcome::Refused,
         Refusal::AlwaysOn, CERT_CONFIRM_UNTRUSTED, false, true},
        {"always-on is named before strict trust", strangers, "gateway.test", Mode::AlwaysOn, Policy::Strict,
         Outcome::Refused, Refusal::AlwaysOn, CERT_CONFIRM_UNTRUSTED, false, true},
        {"logon screen refuses without learning always-on", strangers, "gateway.test", Mode::StartBeforeLogon,
         Policy::Strict, Outcome::Refused, Refusal::StartBeforeLogon, CERT_CONFIRM_UNTRUSTED, false, false},
        {"strict trust refuses", old, "gateway.test", Mode::Plain, Policy::Strict, Outcome::Refused,
         Refusal::StrictTrust, CERT_CONFIRM_EXPIRED, false, true},
        {"restricted stores leave the user's CA out, and are strict", good, "gateway.test", Mode::Plain,
         Policy::RestrictStores, Outcome::Refused, Refusal::StrictTrust, CERT_CONFIRM_UNTRUSTED, false, true},
        {"an excluded store vouches for nothing", good, "gateway.test", Mode::Plain, Policy::ExcludeUser,
         Outcome::AskUser, Refusal::None, CERT_CONFIRM_UNTRUSTED, true, true},
        {"nobody to ask", strangers, "gateway.test", Mode::NoOneToAsk, Policy::Defaults, Outcome::Refused,
         Refusal::NoOneToAsk, CERT_CONFIRM_UNTRUSTED, false, true},
    };
    for (const Row& row : rows) {
        // All rows fail on the same lines, so the trace is what tells which one it was.
        SCOPED_TRACE(row.name);
        ServerTrust::ChainRequest request;
        request.host = row.host;
        // A counter rather than a flag, so that the check below also fails if the callback is run
        // twice for one verdict.
        int alwaysOnAsked = 0;
        request.modes.startBeforeLogon = row.mode == Mode::StartBeforeLogon;
        request.modes.canAsk = row.mode != Mode::NoOneToAsk;
        // The callback captures the row and the counter by reference. That holds because the
        // request is rebuilt in each round and is not used after it.
        request.modes.alwaysOn = [&] {
            ++alwaysOnAsked;
            return row.mode == Mode::AlwaysOn;
        };
        ServerTrust::PolicySnapshot& policy = request.policy;
        policy.strictTrust = row.policy == Policy::Strict || row.policy == Policy::RestrictStores;
        policy.restrictServerCertStore = row.policy == Policy::RestrictStores;
        // The user's PEM store is where SetUp put the CA. Excluding it turns the good leaf into an
        // untrusted one, with import still offered because strict trust is off.
        policy.excludedStores = row.policy == Policy::ExcludeUser ? uint32_t{CERT_STORE_PEM_USER} : 0u;
        policy.ocspRevocation = row.policy == Policy::Ocsp;

        const ServerTrust::Verdict verdict = verify(row.leaf, request);

        EXPECT_EQ(row.outcome, verdict.outcome);
        EXPECT_EQ(row.refusal, verdict.refusal);
        EXPECT_EQ(row.findings, verdict.findings);
        EXPECT_EQ(row.importOffered, verdict.importOffered);
        // One call is expected when findings leave a question open, none when the chain is trusted
        // or the logon screen has already refused.
        EXPECT_EQ(row.alwaysOnAsked ? 1 : 0, alwaysOnAsked);
        // Whatever the verdict, the caller gets the leaf to show or import.
        EXPECT_TRUE(verdict.verified);
        EXPECT_EQ(row.leaf.sha1(), verdict.thumbprint);
        EXPECT_EQ(row.leaf.der(), std::string(verdict.leafDer.begin(), verdict.leafDer.end()));
        EXPECT_NE(nullptr, verdict.leaf);
    }
}

TEST_F(ServerTrustTest, FailedVerificationsRefuseWithTheirStatusBeforeAnyMode)
{
    // The leaf has a known issuer, a current validity period and the matching host, so the pin set
    // below is the only thing that can make this verification fail.
    const testpki::Identity good = testpki::issue(ca, testpki::LeafOptions());

    ServerTrust::ChainRequest request;
    request.host = "gateway.test";
    request.pins = {"00"};  // no key of the chain
    bool asked = false;
    // The assignment records the call and also answers yes. If always-on were consulted first, the
    // test would notice it through the flag.
    request.modes.alwaysOn = [&] { return asked = true; };
    const ServerTrust::Verdict verdict = verify(good, request);
    EXPECT_EQ(Outcome::Refused, verdict.outcome);
    EXPECT_EQ(Refusal::Verification, verdict.refusal);
    EXPECT_EQ(static_cast<long>(CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED), verdict.status);
    EXPECT_FALSE(asked);
}

// The rules on findings that arrive without a chain: a verification done
// elsewhere (the IKEv2 path, an HTTP session's own function) or findings
// handed to the question.
TEST(ServerTrustRules, EvidenceDecidesAloneWhereNoModeApplies)
{
    using ServerTrust::Source;
    // Two statuses that differ in what they permit when there are no findings: the first leads to
    // a question, the second to Refusal::Verification.
    const long kConfirmable = CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    const long kFinal = CERTIFICATE_ERROR_VERIFY_REVOKED;
    // The source changes how the same values are read. Status 0 with no findings is Trusted when
    // verified but a question when reported, and an invalid date alone is refused when verified
    // but asked when reported. Revoked and pin-failure findings refuse as Unrecoverable, even when
    // untrusted is set beside revoked.
    struct Row {
        const char* name;
        Source source;
        long status;
        uint32_t findings;
        Outcome outcome;
        Refusal refusal;
        bool importOffered;
    } rows[] = {
        {"clean", Source::Verified, 0, 0, Outcome::Trusted, Refusal::None, false},
        {"a final status refuses even without findings", Source::Verified, kFinal, 0, Outcome::Refused,
         Refusal::Verification, false},
        {"a confirmable status without findings asks", Source::Verified, kConfirmable, 0, Outcome::AskUser,
         Refusal::None, true},
        {"findings with status 0 ask", Source::Verified, 0, CERT_CONFIRM_NAME_MISMATCH, Outcome::AskUser,
         Refusal::None, false},
        {"an OCSP status is confirmable", Source::Verified, CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR,
         CERT_CONFIRM_UNTRUSTED, Outcome::AskUser, Refusal::None, true},
        {"revoked among confirmable findings", Source::Verified, kConfirmable,
         CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_REVOKED, Outcome::Refused, Refusal::Unrecoverable, false},
        {"a verified invalid date alone names nothing to ask", Source::Verified, kConfirmable,
         CERT_CONFIRM_INVALID_DATE, Outcome::Refused, Refusal::Unrecoverable, false},
        {"a reported invalid date alone is asked", Source::Reported, 0, CERT_CONFIRM_INVALID_DATE, Outcome::AskUser,
         Refusal::None, false},
        {"reported findings are asked whatever the status", Source::Reported, kFinal, CERT_CONFIRM_UNTRUSTED,
         Outcome::AskUser, Refusal::None, true},
        {"nothing reported is still a question", Source::Reported, 0, 0, Outcome::AskUser, Refusal::None, true},
        {"a reported pin failure refuses", Source::Reported, 0, CERT_CONFIRM_PIN_FAILED, Outcome::Refused,
         Refusal::Unrecoverable, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServerTrust::Evidence evidence;
        evidence.source = row.source;
        evidence.status = row.status;
        evidence.findings = row.findings;
        // Default policy and modes add no ground for refusal and supply no always-on callback, so
        // each outcome here comes from the evidence alone.
        const ServerTrust::Verdict verdict =
            ServerTrust::Decide(evidence, ServerTrust::PolicySnapshot(), ServerTrust::Modes());
        EXPECT_EQ(row.outcome, verdict.outcome);
        EXPECT_EQ(row.refusal, verdict.refusal);
        EXPECT_EQ(row.importOffered, verdict.importOffered);
        EXPECT_EQ(row.findings, verdict.findings);
        // The status is compared only where it is the reason for the refusal; the other rows make
        // no promise about the value the verdict carries.
        if (row.refusal == Refusal::Verification) {
            EXPECT_EQ(row.status, verdict.status);
        }
    }
}

TEST(ServerTrustRules, EveryGroundIsReportedWhateverRefusedFirst)
{
    ServerTrust::Evidence evidence;
    evidence.source = ServerTrust::Source::Reported;
    evidence.findings = CERT_CONFIRM_UNTRUSTED;
    ServerTrust::PolicySnapshot strict;
    strict.strictTrust = true;
    ServerTrust::Modes alwaysOn;
    alwaysOn.alwaysOn = [] { return true; };
    const ServerTrust::Verdict both = ServerTrust::Decide(evidence, strict, alwaysOn);
    EXPECT_EQ(Refusal::AlwaysOn, both.refusal);
    // The refusal names a single reason, but the grounds are a bit mask that gathers all that
    // apply. Strict trust must still show up here although always-on had already settled the
    // refusal.
    EXPECT_EQ(ServerTrust::GroundAlwaysOn | ServerTrust::GroundStrictTrust, both.grounds);

    // A policy that restricts the server stores never offers an import.
    ServerTrust::PolicySnapshot restricted;
    // Only the restriction is set, without strict trust, so the question stays open. The same
    // evidence under the default policy offers the import in the table above, so its absence here
    // is due to this field.
    restricted.restrictServerCertStore = true;
    const ServerTrust::Verdict asked = ServerTrust::Decide(evidence, restricted, ServerTrust::Modes());
    EXPECT_EQ(Outcome::AskUser, asked.outcome);
    EXPECT_FALSE(asked.importOffered);
}

TEST(ServerTrustRules, StoresAndRevocationFollowThePolicy)
{
    // Every snapshot is the policy in force: the defaults let every store
    // vouch and leave revocation unchecked.
    const ServerTrust::PolicySnapshot defaults;
    EXPECT_EQ(CERT_STORE_ALL, ServerTrust::AllowedStores(defaults));
    EXPECT_EQ(CERT_VERIFY_REVOCATION_FALSE, ServerTrust::RevocationType(defaults));

    ServerTrust::PolicySnapshot held;
    held.excludedStores = CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE;
    EXPECT_EQ(CERT_STORE_ALL & ~(CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE), ServerTrust::AllowedStores(held));
    EXPECT_EQ(CERT_VERIFY_REVOCATION_FALSE, ServerTrust::RevocationType(held));
    // The snapshot is reused, so the two exclusions from above remain in force alongside the
    // restriction.
    held.restrictServerCertStore = true;
    held.ocspRevocation = true;
    // The restriction replaces the starting set, all stores, with the machine stores, and
    // exclusions are still taken out of that smaller set. An exclusion must not be lost when both
    // settings are active.
    EXPECT_EQ(CERT_STORE_MACHINE_MASK & ~CERT_STORE_PEM_MACHINE, ServerTrust::AllowedStores(held));
    EXPECT_EQ(CERT_VERIFY_REVOCATION_TRUE, ServerTrust::RevocationType(held));
}

}  // namespace
