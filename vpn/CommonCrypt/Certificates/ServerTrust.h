#pragma once
// The one decision on a server's certificate: trusted, ask the user (with the
// findings and whether an import may be offered), or refused (with why).
// Every place that weighs a server certificate's findings asks it: the
// gateway transport's verification callback, the connection manager's
// certificate question and its IKEv2 check. (The HTTP session below this
// library leaves the findings to its creator's verification function and,
// with nobody to ask, trusts only what that function accepted.) Each caller
// brings a copy of the local policy and its modes and turns a refusal into its
// own status and words; the rules themselves live only here.
//
//   ServerTrust::Verdict v = ServerTrust::VerifyChain(storeCtx, request);
//   if (v.outcome == ServerTrust::Outcome::AskUser) { ... ask, offering import when v.importOffered ... }
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CCertificate.h"

typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace ServerTrust {

// What of the local policy the decision reads, copied from the policy in
// force (there is always one: a policy that fails to read is the most
// restrictive). A snapshot left as made names no restriction; only a decision
// that never looks at the policy's rules may use one.
struct PolicySnapshot {
    bool restrictServerCertStore = false;  // only the machine stores vouch, and nobody may accept
    uint32_t excludedStores = 0;           // stores that never vouch
    bool ocspRevocation = false;
    bool strictTrust = false;  // no untrusted certificate is ever accepted
};

// The circumstances of the caller. Always-on is asked only once the
// findings leave a question open: learning it reads the preferences.
struct Modes {
    bool startBeforeLogon = false;
    std::function<bool()> alwaysOn;  // empty: off
    bool canAsk = true;              // someone is there to answer a question
};

// Where the findings come from. A verification that names nothing a person
// can judge refuses; findings handed over for a question (the chain was
// verified elsewhere) refuse only on what no one may accept.
enum class Source { Verified, Reported };

struct Evidence {
    Source source = Source::Verified;
    long status = 0;        // the verification's status (Verified only)
    uint32_t findings = 0;  // CertConfirmReasonMask bits
};

enum class Outcome { Trusted, AskUser, Refused };

// Why a certificate is refused, in the order the rules are applied.
enum class Refusal {
    None,
    Verification,      // the verification failed in a way no one may override: `status`
    Unrecoverable,     // a finding no one may accept
    StartBeforeLogon,  // nobody may accept one on the logon screen
    AlwaysOn,
    StrictTrust,
    NoOneToAsk,
};

// The modes and policy that forbid a question, as bits, for a caller that
// reports them in an order of its own. Always-on is not learned on the
// logon screen.
enum Ground : unsigned {
    GroundStartBeforeLogon = 1u << 0,
    GroundAlwaysOn = 1u << 1,
    GroundStrictTrust = 1u << 2,
};

struct Verdict {
    Outcome outcome = Outcome::Refused;
    Refusal refusal = Refusal::None;
    unsigned grounds = 0;  // Ground bits that held, whatever refused first
    long status = 0;       // Refusal::Verification: the verification's status
    uint32_t findings = 0;
    bool importOffered = false;  // AskUser: the certificate may go into the server store

    // Filled by VerifyChain only.
    bool leafOpened = false;  // the stores were asked to open the leaf (`leaf` may still be empty)
    bool verified = false;    // the stores' verification ran
    std::string thumbprint;   // SHA-1 of the leaf, as the stores give it
    std::vector<uint8_t> leafDer;
    std::unique_ptr<CCertificate> leaf;  // the leaf as the stores opened it
};

// The rules. Never logs: the callers speak in their own words (ReasonText).
Verdict Decide(const Evidence& evidence, const PolicySnapshot& policy, const Modes& modes);

// What a chain needs besides itself.
struct ChainRequest {
    std::string host;  // the name the server was asked by
    std::string userName;
    std::list<std::string> pins;  // public-key pins of this one verification
    PolicySnapshot policy;
    Modes modes;
};

// Verifies the leaf and the chain the server sent through the stores the
// policy allows, then decides. A store, conversion or verification failure
// is logged and refuses with its status (0 when the stores opened no
// certificate and said nothing).
Verdict VerifyChain(X509_STORE_CTX* pStoreCtx, const ChainRequest& request);

// The stores that may vouch under a policy, and the revocation check it asks for.
uint32_t AllowedStores(const PolicySnapshot& policy);
int RevocationType(const PolicySnapshot& policy);  // an eCertVerifyRevocationType

// The log line of a refusal by findings or mode; empty for the others.
const char* ReasonText(Refusal refusal);

}  // namespace ServerTrust
