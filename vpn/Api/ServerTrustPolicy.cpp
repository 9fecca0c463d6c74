/*
 * Fills a snapshot from one policy getter per setting and makes no trust decision itself.
 */
#include "Api/ServerTrustPolicy.h"

#include "Common/Xml/LocalQVPolicyInfo.h"

namespace ServerTrustPolicy {

ServerTrust::PolicySnapshot Of(const LocalQVPolicyInfo& policy)
{
    // A field added to the snapshot keeps its initial value unless it is assigned here.
    ServerTrust::PolicySnapshot snapshot;
    snapshot.restrictServerCertStore = policy.IsRestrictServerCertStore();
    snapshot.excludedStores = policy.ExcludeCertStores();
    snapshot.ocspRevocation = policy.IsOCSPRevocationEnabled();
    snapshot.strictTrust = policy.StrictCertTrustMode();
    return snapshot;
}

}  // namespace ServerTrustPolicy
