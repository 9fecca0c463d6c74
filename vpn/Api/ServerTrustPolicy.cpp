#include "Api/ServerTrustPolicy.h"

#include "Common/Xml/LocalQVPolicyInfo.h"

namespace ServerTrustPolicy {

ServerTrust::PolicySnapshot Of(const LocalQVPolicyInfo* pPolicy)
{
    ServerTrust::PolicySnapshot snapshot;
    if (pPolicy == nullptr) {
        return snapshot;
    }
    snapshot.known = true;
    snapshot.restrictServerCertStore = pPolicy->IsRestrictServerCertStore();
    snapshot.excludedStores = pPolicy->ExcludeCertStores();
    snapshot.ocspRevocation = pPolicy->IsOCSPRevocationEnabled();
    snapshot.strictTrust = pPolicy->StrictCertTrustMode();
    return snapshot;
}

}  // namespace ServerTrustPolicy
