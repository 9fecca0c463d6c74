// Client certificates in the connect flow: the candidates come from the
// certificate API, machine stores first, and the manager keeps the API's
// objects alive while the candidates and the connection point at them.
// Automatic enrollment is due after a client-certificate failure at a host
// whose profile names the enrollment host.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include <algorithm>
#include <cstring>

#include "Api/AgentAuthResponder.h"
#include "Api/ApiCert.h"
#include "Api/ClientCertChoice.h"
#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/CertificateMatch.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/xml/AggAuth.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "Api/ClientHub.h"
#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/i18n/MsgCatalog.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Utility/URL.h"
#include "errors/CERTIFICATEErrors.h"

namespace {

// The texts were checked against CertificateMatch::MaxCriteriaLength, which
// the fields hold with their terminator; the bound only guards the copy.
void copyText(char* to, size_t size, const std::string& from)
{
    // The comparison is strict because the terminator takes one byte of the field on top of the
    // longest checked criterion.
    static_assert(sizeof(CERT_ENTRY::szCertMatchDN) > CertificateMatch::MaxCriteriaLength,
                  "a checked criterion fits its field");
    // Here size counts the whole field, terminator included, and must be at least 1, or size - 1
    // would wrap around. With a field of 8 bytes, a text of 10 characters is cut to 7 and the
    // terminator lands at index 7.
    const size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

}  // namespace

// Rebuilds the candidate list for one host in three stages: derive the match criteria from the
// profile or from defaults, drop every pointer to the old certificates, then fetch and register
// new ones. Certificates obtained before this call must not be used after it, as the release may
// destroy them.
void ConnectMgr::resetCertRegistration(const std::string& host)
{
    // Value-initialised, so a field that no branch below fills stays empty or false; the default
    // branch relies on this for the distinguished name and the two match-only flags.
    CERT_ENTRY match{};
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    const HostInitSettings* settings = profiles == nullptr ? nullptr : profiles->getHostInitSettings(host, false);
    const CertificateMatch* section = settings == nullptr ? nullptr : settings->getCertificateMatch();
    // A criterion cut to its field, or a rule refused while reading, would
    // let through certificates the administrator excluded: such a section
    // lets none through.
    bool matchesNothing = false;
    if (section != nullptr) {
        CAPPLOG_DEBUG(DBG_Informational, "ConnectMgr::resetCertRegistration: %s", section->dump().c_str());
        std::string keyUsage;
        std::string extendedKeyUsage;
        std::string distinguishedName;
        const long criteria = section->getFormattedCriteria(keyUsage, extendedKeyUsage, distinguishedName);
        if (criteria != 0) {
            CAPPLOG_RC(DBG_Error, "CertificateMatch::getFormattedCriteria", criteria,
                       "no client certificate qualifies for %s", host.c_str());
            // The copies below still run and may hold incomplete criteria, but that does no harm:
            // with this flag set, match is never handed to getCertList.
            matchesNothing = true;
        }
        copyText(match.szCertMatchKU, sizeof match.szCertMatchKU, keyUsage);
        copyText(match.szCertMatchEKU, sizeof match.szCertMatchEKU, extendedKeyUsage);
        copyText(match.szCertMatchDN, sizeof match.szCertMatchDN, distinguishedName);
        match.bMatchOnlyCertsWithEKU = section->isMatchOnlyCertsWithEKU();
        match.bMatchOnlyCertsWithKU = section->isMatchOnlyCertsWithKU();
    } else {
        // Without a CertificateMatch section the search is still narrowed by key usage and
        // extended key usage; the distinguished name is left unset.
        copyText(match.szCertMatchKU, sizeof match.szCertMatchKU, "8");
        copyText(match.szCertMatchEKU, sizeof match.szCertMatchEKU, "clientAuth");
    }
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    // This check comes before anything is released, so leaving here keeps the earlier candidates
    // and the connection's certificate as they were.
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return;
    }
    std::string storeGroup;
    const long status = prefs->getPreferenceValue(CertificateStoreLinux, storeGroup);
    // A preference that reads successfully but is empty is treated like a failed read, so the
    // status in the log line can be 0.
    if (status != 0 || storeGroup.empty()) {
        CAPPLOG_RC(DBG_Warning, "PreferenceMgr::getPreferenceValue", status, "CertificateStoreLinux: using All");
        storeGroup = PreferenceBase::AllStores;
    }

    // Nothing may point at the previous objects once they are released.
    connectionData().clearClientAuthCert();
    connectionData().setAggAuthClientCert(nullptr);
    d->mo_AgentAuth->forgetSigningCert();  // a pending signing request then fails instead
    // Emptied only after the connection data and the signing responder have let go of their
    // pointers, and before the new search, so old and new objects are never registered together.
    d->mo_CertChoice->replace({});
    std::list<std::shared_ptr<CertObj>> owned;
    if (!matchesNothing) {
        ApiCert certificates;
        owned = certificates.getCertList(&match, storeGroup, connectionData().getProtocolType(),
                                         connectionData().getIKEAuthMethod());
    }
    // When nothing may match, owned is still empty and the list stays empty; getCertForSslProtocol
    // then goes straight to certAuthHasFailed.
    d->mo_CertChoice->replace(std::move(owned));
    CAPPLOG_DEBUG(DBG_Informational, "%zu client certificates registered for %s",
                  d->mo_CertChoice->candidates().size(), host.c_str());
}

// Gives the connection the pins of the host's own entry together with those shared by the whole
// profile. Each early return leaves the connection's pins untouched.
void ConnectMgr::setConnectionDataCertificatePins(const std::string& host)
{
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    if (profiles == nullptr) {
        return;
    }
    const HostInitSettings* settings = profiles->getHostInitSettings(host, false);
    // Pins listed while pinning is off must not start refusing gateways.
    if (settings == nullptr || !settings->isEnabled(CertificatePinning)) {
        return;
    }
    // A copy, so that appending the shared pins does not change the profile. Duplicates are kept:
    // host pins {A} and shared pins {A, B} give {A, A, B}.
    std::list<std::string> pins = profiles->getHostProfile(host).getCertificatePinList();
    const std::list<std::string>& common = settings->getCertificatePinList();
    pins.insert(pins.end(), common.begin(), common.end());
    connectionData().SetCertificatePins(pins);
}

void ConnectMgr::setClientCertList(const std::list<CertObj*>& certificates)
{
    d->mo_CertChoice->setCandidates(certificates);
}

// Both certificate steps below pass true, which takes the certificate out of the candidates so
// that the next call moves on to another. The result can be null, and callers check for it.
CertObj* ConnectMgr::nextClientCert(bool bRemove) { return d->mo_CertChoice->next(bRemove); }

// Takes ownership of pCert and destroys it on return, so the caller must not use the pointer
// afterwards. Null is accepted, as there is then nothing to delete.
void ConnectMgr::setEnrollClientCert(CertObj* pCert)
{
    // Nothing keeps the enrolled certificate: the stores hold it, and the
    // next connect finds it there.
    const std::unique_ptr<CertObj> enrolled(pCert);
}

// With the event model the warning is raised and left to the event's handler. Otherwise it is
// shown right here, and the user's answer goes to the client interface before the method returns.
void ConnectMgr::ShowUserLinuxCertWarning(bool bUsingEventModel)
{
    d->mo_CertChoice->raiseImportWarning();
    if (bUsingEventModel) {
        activateConnectEvent(CEID_DISPLAY_CERT_WARNING);
        return;
    }
    if (d->mo_CertChoice->takeImportWarning()) {
        mo_ClientIfc.linuxCertImportWarnUserResponse(showLinuxCertWarning());
    }
}

// True only outside management mode, after a client certificate failure, and when the host's
// settings carry enrollment data. ShouldAutoSCEPEnroll uses it as its first gate.
bool ConnectMgr::needsCertEnrollment()
{
    if (mo_ClientIfc.isOperatingMode(Management)) {
        return false;
    }
    std::string host = getConnectHost();
    // Settings are looked up by host alone, so a group URL is first reduced to its host part.
    if (isConnectHostAGroupURL()) {
        URL url;
        url = host;
        host = url.getHostFragment();
    }
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    if (profiles == nullptr) {
        return false;
    }
    const HostInitSettings* settings = profiles->getHostInitSettings(host, false);
    // certAuthHasFailed sets both marks; either one is enough here.
    const bool certFailed = connectionData().hasClientAuthCertFailed() || d->mo_CertChoice->hadFailure();
    return certFailed && settings != nullptr && settings->getCertificateEnrollment() != nullptr &&
           settings->getCertificateEnrollment()->HasSCEPData();
}

// Decides whether the current connect target is the enrollment host itself. The target is compared
// in two forms, the profile entry's address with its group and the connect host as it stands, and
// one match is enough.
bool ConnectMgr::ShouldAutoSCEPEnroll(bool bClearAutoPref)
{
    if (!needsCertEnrollment()) {
        return false;
    }
    const std::string host = getConnectHost();
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    if (profiles == nullptr) {
        return false;
    }
    const HostProfile entry = profiles->getHostProfile(host);
    const std::shared_ptr<const UserPreferences> user = getUserPreferences();
    std::string group = entry.getUserGroup();
    // The profile entry's group wins; the user's default group only fills in when the entry has
    // none.
    if (group.empty() && user != nullptr) {
        group = user->getDefaultGroup();
    }
    // For an entry with address gw and group staff this becomes gw/staff, which an enrollment host
    // written GW/Staff matches, since both sides are lowered before comparing. Without a group it
    // is just gw.
    std::string expected = entry.getHostAddress();
    if (!group.empty()) {
        expected += "/" + group;
    }
    std::string enrollmentHost = entry.getAutomaticSCEPHost();
    // A host named in the profile entry takes precedence; the host's enrollment settings are
    // consulted only when the entry names none.
    if (enrollmentHost.empty()) {
        std::string lookup = host;
        if (isConnectHostAGroupURL()) {
            URL url;
            url = host;
            lookup = url.getHostFragment();
        }
        const HostInitSettings* settings = profiles->getHostInitSettings(lookup, false);
        if (settings == nullptr || settings->getCertificateEnrollment() == nullptr) {
            return false;
        }
        enrollmentHost = settings->getCertificateEnrollment()->GetAutomaticSCEPHost();
    }
    const std::string lowered = CStringUtils::toLower(enrollmentHost);
    if (lowered != CStringUtils::toLower(expected) && lowered != CStringUtils::toLower(host)) {
        return false;
    }
    // Must follow the comparison, which may have used the default group being cleared here. It
    // happens only on a match, so a refused enrollment leaves the user's preferences alone.
    if (bClearAutoPref && user != nullptr) {
        changeUserPreferences([](UserPreferences& file) {
            file.setDefaultGroup(std::string());
            file.storeAutomaticPreferences();
        });
    }
    return true;
}

// Picks the next certificate after the gateway asked for one, and arranges an automatic reconnect
// to present it. The error of the certificate held so far is recorded first, because the steps
// below replace it.
void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo& connectPromptInfo)
{
    CertObj* held = connectionData().getClientAuthCert();
    VPNError lastError = VPNError_ClientCertificate_Missing;
    if (held != nullptr) {
        lastError = held->getCertificateError();
        // A held certificate that reports no error was still not accepted, so success must not be
        // passed on as the last error.
        if (lastError == VPNSuccess) {
            lastError = VPNError_ClientCertificate_UnknownError;
        }
    }
    mo_ClientIfc.setLastVpnError(lastError);
    if (d->mo_CertChoice->candidates().empty()) {
        certAuthHasFailed(connectPromptInfo);
        return;
    }
    if (connectionData().getUserCertSelectPrompt()) {
        // The user chooses; the candidates are no longer tried in turn.
        connectionData().clearClientAuthCert();
        d->mo_CertChoice->candidates().clear();
        CertObj* chosen = nullptr;
        ApiCert certificates;
        const long status = certificates.PromptUserToSelectCert(chosen);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ApiCert::PromptUserToSelectCert", status);
        } else if (chosen != nullptr) {
            connectionData().setClientAuthCert(d->mo_CertChoice->keepChosen(chosen));
        }
    } else {
        CertObj* next = nextClientCert(true);
        connectionData().setClientAuthCert(next);
        if (next != nullptr) {
            const std::string thumbprint = next->getCertThumbprint();
            changeUserPreferences([&thumbprint](UserPreferences& user) { user.setClientCertThumbprint(thumbprint); });
        }
    }
    // Reached even when the user chose nothing or the prompt failed; the reconnect then goes ahead
    // without a client certificate set here.
    connectionData().setAutomaticReconnect(true);
    connectionData().clearRLMData();
}

// Returns 0 on every path, so the result does not tell whether a certificate was found; that shows
// in the connection data and in the candidates. The chosen certificate is left at the front of the
// list.
long ConnectMgr::getCertForIpsecProtocol()
{
    // Nothing to choose from: the connection's current certificate stays as it is.
    if (d->mo_CertChoice->candidates().empty()) {
        return 0;
    }
    if (!connectionData().getUserCertSelectPrompt()) {
        CertObj* next = nextClientCert(true);
        connectionData().setClientAuthCert(next);
        if (next != nullptr) {
            // Stays the candidate the agent is given.
            d->mo_CertChoice->candidates().push_front(next);
            const std::string thumbprint = next->getCertThumbprint();
            changeUserPreferences([&thumbprint](UserPreferences& user) { user.setClientCertThumbprint(thumbprint); });
        }
        return 0;
    }
    connectionData().clearClientAuthCert();
    CertObj* chosen = nullptr;
    ApiCert certificates;
    const long status = certificates.PromptUserToSelectCert(chosen);
    // A prompt closed without a choice counts as a failure too. Clearing the candidates keeps a
    // certificate the user did not pick from being offered.
    if (status != 0 || chosen == nullptr) {
        CAPPLOG_ERROR_RC("ApiCert::PromptUserToSelectCert", status);
        d->mo_CertChoice->candidates().clear();
        return 0;
    }
    CertObj* kept = d->mo_CertChoice->keepChosen(chosen);
    connectionData().setClientAuthCert(kept);
    // Removing before pushing leaves the choice in the list exactly once, whether or not it was
    // there already: with K chosen, both {A, B} and {A, B, K} become {K, A, B}.
    d->mo_CertChoice->candidates().remove(kept);
    d->mo_CertChoice->candidates().push_front(kept);
    return 0;
}

// Ends the search for a certificate: marks the failure that needsCertEnrollment reads, forgets the
// remembered certificates, prepares the prompt for manual enrollment and notifies the user.
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& connectPromptInfo)
{
    d->mo_CertChoice->setHadFailure(true);
    connectionData().setClientAuthCertFailed(true);
    // Single and multiple certificate thumbprints are both wiped, so that no remembered choice
    // outlives the failure.
    changeUserPreferences([](UserPreferences& user) {
        user.setClientCertThumbprint(std::string());
        user.setMultiClientCertThumbprints(std::list<std::string>());
    });
    connectionData().clearClientAuthCert();
    updateConnectPromptForManualSCEP(mo_ClientIfc.getDefaultHostName(), connectPromptInfo);
    CAPPLOG_DEBUG(DBG_Warning,
                  "Certificate authentication requested from gateway, no valid certs found in users cert store.");
    mo_ClientIfc.notice("No valid certificates available for authentication.", MsgType_Warn, false, false, false,
                        false);
    // Only aggregate authentication over SSL tells the gateway about the failure, by setting a
    // failure document as the next request and reconnecting to send it. In other cases the prompt
    // and the notice are the whole outcome.
    if (isAggAuthEnabled() && connectionData().getProtocolType() == PROTOCOL_TYPE_SSL) {
        connectionData().setAggAuthRequest(aggAuth().CreateCertFailXML());
        connectionData().setAutomaticReconnect(true);
    }
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& connectPromptInfo, AggAuthDocument& rtstrAggAuthResp)
{
    certAuthHasFailed(connectPromptInfo);
    // Built for the caller whatever the protocol, separately from the request the other overload
    // may already have stored in the connection data.
    rtstrAggAuthResp = aggAuth().CreateCertFailXML();
}

void ConnectMgr::promptForCertPassword()
{
    {
        // Covers only the request's replacement and its direction, so another thread taking the
        // lock never sees the new request without its direction. It is released before the client
        // interface is called, because the client core's lock must be taken before this one, never
        // after.
        CAutoLock guard(d->m_ConnectLock);
        localRequest() = std::make_unique<LocalRequest>(RequestType_PIN);
        localRequest()->me_RequestDirection = RequestDirection_Internal;
    }
    // False selects the certificate store question, whose answer comes back under CertStorePswdTag
    // rather than the import password's tag.
    ConnectPromptInfo prompt = getCertPasswordRequestPrompts(false);
    connectionData().setUserPromptDisplayed();
    mo_ClientIfc.setUserPrompt(prompt);
}
