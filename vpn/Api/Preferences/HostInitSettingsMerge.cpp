// Merging one profile's ClientInitialization into the profile manager's
// default instance: a fixed list of per-preference rules. Values are set
// through the ordinary parse events, so each passes its preference's own
// validation and the user-control rules of a profile.
#include "Api/Preferences/HostInitSettings.h"

#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/Preferences/SecureTNDServerList.h"
#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

// The value call carries no id and goes to whichever element is active, so the element has to be
// selected first. giveAttribute follows the same order for the same reason.
void HostInitSettings::setValue(PreferenceId preferenceId, const std::string& value)
{
    setActiveElement(preferenceId);
    setActiveElementValue(value);
}

void HostInitSettings::giveAttribute(PreferenceId preferenceId, PreferenceAttribute attribute,
                                     const std::string& value)
{
    setActiveElement(preferenceId);
    setAttribute(PreferenceBase::getAttributeNameFromId(attribute), value);
}

// Returns false and leaves value untouched when settings lacks the preference. A caller that
// reuses one string for several lookups must test the result, or it would pass on the text of the
// previous lookup.
bool HostInitSettings::valueOf(HostInitSettings& settings, PreferenceId preferenceId, std::string& value,
                               const char* detail)
{
    const Preference* preference = settings.findPreference(preferenceId, detail);
    if (preference == nullptr) {
        return false;
    }
    value = preference->getPreferenceValue();
    return true;
}

// This object is the running result and other is only read, so repeated calls build on earlier
// ones. Switches such as ShowPreConnectMessage are only ever turned on here: merging false, true,
// false ends as true.
long HostInitSettings::mergeWith(HostInitSettings& other)
{
    mergeServiceDisable(other);

    if (!isEnabled(AutoConnectOnStart) && other.isEnabled(AutoConnectOnStart)) {
        setValue(AutoConnectOnStart, TrueString);
    }
    // One profile that withholds user control is enough to remove it, whatever value that profile
    // gives the preference. mergeServerSelection treats attributes the other way round: there one
    // granting profile is enough.
    if (isEnabled(AutoConnectOnStart, UserControllable) && !other.isEnabled(AutoConnectOnStart, UserControllable)) {
        giveAttribute(AutoConnectOnStart, UserControllable, FalseString);
    }
    // A permission survives only while both sides grant it. True merged with false gives false,
    // and a later true does not restore it, since no rule here sets it back.
    if (isEnabled(AllowLocalProxyConnections) && !other.isEnabled(AllowLocalProxyConnections)) {
        setValue(AllowLocalProxyConnections, FalseString);
    }
    if (!isEnabled(CaptivePortalRemediationBrowserFailover) && other.isEnabled(CaptivePortalRemediationBrowserFailover)) {
        setValue(CaptivePortalRemediationBrowserFailover, TrueString);
    }
    if (isEnabled(AllowManualHostInput) && !other.isEnabled(AllowManualHostInput)) {
        setValue(AllowManualHostInput, FalseString);
    }
    if (!isEnabled(ShowPreConnectMessage) && other.isEnabled(ShowPreConnectMessage)) {
        setValue(ShowPreConnectMessage, TrueString);
    }

    mergeProxySettings(other);
    mergeServerSelection(other);
    // Always-on is merged inside this call too, so where the preference is not valid neither
    // always-on nor the trusted network rules are taken over.
    if (PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        mergeAutomaticVpnPolicy(other);
    }
    mergeCertificateStore(other);
    return 0;
}

void HostInitSettings::mergeServiceDisable(HostInitSettings& other)
{
    // The merged service is disabled only while every merged profile
    // disables it.
    if (!other.isEnabled(ServiceDisable)) {
        // This flag works as a latch. Profiles that disable, enable and disable the service give
        // true, false and false: the third finds the latch set and cannot disable it again.
        mb_EnableVPNFound = true;
        setValue(ServiceDisable, FalseString);
    }
    if (!mb_EnableVPNFound && other.isEnabled(ServiceDisable)) {
        setValue(ServiceDisable, TrueString);
    }
}

void HostInitSettings::mergeProxySettings(HostInitSettings& other)
{
    std::string proxy;
    // ProxyNative counts as no opinion and leaves the earlier result standing, while any other
    // setting replaces it. Override followed by Native therefore stays Override.
    if (!valueOf(other, ProxySettings, proxy, "ProxySettings") || proxy == PreferenceBase::ProxyNative) {
        return;
    }
    setValue(ProxySettings, proxy);
    if (proxy == PreferenceBase::ProxyOverride) {
        std::string address;
        if (valueOf(other, PublicProxyServerAddress, address, "PublicProxyServerAddress")) {
            setValue(PublicProxyServerAddress, address);
        }
    } else {
        setValue(PublicProxyServerAddress, TrueString);
    }
}

void HostInitSettings::mergeServerSelection(HostInitSettings& other)
{
    // The two tuning values come over only in the merge that switches the feature on. If that
    // profile brings an improvement of 20 and a later one has 50, 20 stays, because this test is
    // then false.
    if (!isEnabled(EnableAutomaticServerSelection) && other.isEnabled(EnableAutomaticServerSelection)) {
        setValue(EnableAutomaticServerSelection, TrueString);
        std::string value;
        if (valueOf(other, AutoServerSelectionImprovement, value, nullptr)) {
            setValue(AutoServerSelectionImprovement, value);
        }
        if (valueOf(other, AutoServerSelectionSuspendTime, value, nullptr)) {
            setValue(AutoServerSelectionSuspendTime, value);
        }
    }
    for (PreferenceAttribute attribute : {Available, UserControllable}) {
        if (!isEnabled(EnableAutomaticServerSelection, attribute) &&
            other.isEnabled(EnableAutomaticServerSelection, attribute)) {
            giveAttribute(EnableAutomaticServerSelection, attribute, TrueString);
        }
    }
}

void HostInitSettings::mergeAutomaticVpnPolicy(HostInitSettings& other)
{
    for (PreferenceAttribute attribute : {Available, UserControllable}) {
        if (!isEnabled(AutomaticVPNPolicy, attribute) && other.isEnabled(AutomaticVPNPolicy, attribute)) {
            giveAttribute(AutomaticVPNPolicy, attribute, TrueString);
        }
    }
    // Runs before the return below, so always-on is still taken over from a profile that has no
    // trusted network rules configured.
    mergeAlwaysOn(other);

    if (!other.isEnabled(AutomaticVPNPolicy) || !other.isTNDRulesConfigured()) {
        return;
    }
    setValue(AutomaticVPNPolicy, TrueString);
    mergeTrustedNetworkRules(other);
    // The secure TND condition is tested on other, not on the merged result: the profile asking
    // for this switch must itself have secure TND enabled.
    if (!isEnabled(DisableUntrustedInterfaces) && other.isEnabled(DisableUntrustedInterfaces) &&
        other.isEnabledSecureTND()) {
        setValue(DisableUntrustedInterfaces, TrueString);
    }
}

void HostInitSettings::mergeAlwaysOn(HostInitSettings& other)
{
    // AlwaysOn counts only together with AutomaticVPNPolicy. A profile with AlwaysOn true but the
    // policy off changes nothing in this method.
    const bool otherAlwaysOn = other.isEnabled(AutomaticVPNPolicy) && other.isEnabled(AlwaysOn);
    if (!isEnabled(AlwaysOn) && otherAlwaysOn) {
        setValue(AutomaticVPNPolicy, TrueString);
        setValue(AlwaysOn, TrueString);
        Preference* failurePolicy = nullptr;
        Preference* remediation = nullptr;
        Preference* timeout = nullptr;
        Preference* lastRules = nullptr;
        PreferenceInfo* info = other.getProfilePreferenceInfo();
        // Each pointer is null until its lookup fills it, so no value is read unless all four
        // succeed. If one fails, none of the four is copied, but always-on stays set.
        if (info != nullptr && info->getPreference(ConnectFailurePolicy, failurePolicy) &&
            info->getPreference(AllowCaptivePortalRemediation, remediation) &&
            info->getPreference(CaptivePortalRemediationTimeout, timeout) &&
            info->getPreference(ApplyLastVPNLocalResourceRules, lastRules)) {
            setValue(ConnectFailurePolicy, failurePolicy->getPreferenceValue());
            setValue(CaptivePortalRemediationTimeout, timeout->getPreferenceValue());
            // Only true is carried over, here and for ApplyLastVPNLocalResourceRules; a false in
            // other leaves the current value as it is.
            if (remediation->getPreferenceValue() == TrueString) {
                setValue(AllowCaptivePortalRemediation, TrueString);
            }
            if (lastRules->getPreferenceValue() == TrueString) {
                setValue(ApplyLastVPNLocalResourceRules, TrueString);
            }
        } else {
            CAPPLOG_ERROR_RC("PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
        }
        if (other.compareValue(AllowVPNDisconnect, FalseString)) {
            setValue(AllowVPNDisconnect, FalseString);
        }
    }
    // Unlike the settings above, the host list follows every always-on profile, even when
    // always-on was already set. It is replaced as a whole: "a" merged with "b" gives "b", not
    // both.
    if (otherAlwaysOn) {
        Preference* mine = nullptr;
        Preference* theirs = nullptr;
        if (m_PreferenceInfo != nullptr && m_PreferenceInfo->getPreference(AllowedHosts, mine) &&
            other.getProfilePreferenceInfo() != nullptr &&
            other.getProfilePreferenceInfo()->getPreference(AllowedHosts, theirs) &&
            mine->getPreferenceValue() != theirs->getPreferenceValue()) {
            setValue(AllowedHosts, theirs->getPreferenceValue());
        }
    }
}

void HostInitSettings::mergeTrustedNetworkRules(HostInitSettings& other)
{
    Preference* trusted = nullptr;
    Preference* untrusted = nullptr;
    PreferenceInfo* theirs = other.getProfilePreferenceInfo();
    if (theirs == nullptr || !theirs->getPreference(TrustedNetworkPolicy, trusted) ||
        !theirs->getPreference(UntrustedNetworkPolicy, untrusted)) {
        CAPPLOG_ERROR_RC("PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
        return;
    }
    const std::string t1 = trusted->getPreferenceValue();
    const std::string u1 = untrusted->getPreferenceValue();

    // Read before the policies are overwritten below, because both the decision and the log
    // messages depend on the earlier state.
    const bool configured = isTNDRulesConfigured();
    Preference* mineSecure = nullptr;
    Preference* theirsSecure = nullptr;
    const bool theyHaveSecure =
        theirs->getPreference(TrustedHttpsServerList, theirsSecure) && other.isEnabledSecureTND();
    // The lookup must stay ahead of isEnabledSecureTND(): it fills mineSecure even when secure TND
    // is off on this side, and the last step needs that pointer to store the adopted list.
    const bool iHaveSecure = m_PreferenceInfo != nullptr &&
                             m_PreferenceInfo->getPreference(TrustedHttpsServerList, mineSecure) &&
                             isEnabledSecureTND();
    // Deliberately one-sided: if only this side has secure TND, there is no conflict and equal
    // policies are left alone.
    const bool secureConflict = theyHaveSecure && !iHaveSecure;

    Preference* myTrusted = nullptr;
    Preference* myUntrusted = nullptr;
    std::string t0;
    std::string u0;
    if (m_PreferenceInfo != nullptr && m_PreferenceInfo->getPreference(TrustedNetworkPolicy, myTrusted) &&
        m_PreferenceInfo->getPreference(UntrustedNetworkPolicy, myUntrusted)) {
        t0 = myTrusted->getPreferenceValue();
        u0 = myUntrusted->getPreferenceValue();
    } else {
        CAPPLOG_ERROR_RC("PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
    }
    if (configured && t0 == t1 && u0 == u1 && !secureConflict) {
        return;
    }

    const TNDPRL rankT0 = getTNDPRL(t0);
    const TNDPRL rankU0 = getTNDPRL(u0);
    const TNDPRL rankT1 = getTNDPRL(t1);
    const TNDPRL rankU1 = getTNDPRL(u1);
    // The lower rank wins, and the untrusted policy is compared first. With untrusted ranks 1
    // (other) and 2 (this), other is adopted whatever the trusted policies are. With 2 and 1,
    // configured rules are kept, even if only other has secure TND. The trusted rank and secure
    // TND decide only when the untrusted policies are equal. Without configured rules, other is
    // always adopted.
    const bool adopt = rankU1 < rankU0 || !configured || (u1 == u0 && (rankT1 < rankT0 || secureConflict));
    const char* suffix = secureConflict ? " (with secure TND enabled)" : "";
    // Nothing is logged when no rules were configured, as nothing is displaced then.
    if (adopt && configured) {
        CAPPLOG_DEBUG(DBG_Warning, "Conflicting Trusted/Untrusted policy settings found. Using %s/%s%s instead of %s/%s",
                      t1.c_str(), u1.c_str(), suffix, t0.c_str(), u0.c_str());
    } else if (!adopt) {
        CAPPLOG_DEBUG(DBG_Warning, "Conflicting Trusted/Untrusted policy settings found. Using %s/%s instead of %s/%s%s",
                      t0.c_str(), u0.c_str(), t1.c_str(), u1.c_str(), suffix);
        return;
    }

    setValue(TrustedNetworkPolicy, t1);
    setValue(UntrustedNetworkPolicy, u1);
    if (!isEnabled(BypassConnectUponSessionTimeout) && other.isEnabled(BypassConnectUponSessionTimeout)) {
        setValue(BypassConnectUponSessionTimeout, TrueString);
    }
    std::string value;
    // Domains and servers replace the current ones rather than extending them, so they match the
    // policies just adopted. A preference that other lacks leaves the current value.
    if (valueOf(other, TrustedDNSDomains, value, nullptr)) {
        setValue(TrustedDNSDomains, value);
    }
    if (valueOf(other, TrustedDNSServers, value, nullptr)) {
        setValue(TrustedDNSServers, value);
    }
    if (theyHaveSecure) {
        // The assignment goes through both pointers, so each settings object keeps its own list
        // object. The formatted text below is built from this list and must therefore come after
        // the copy.
        setActiveElement(SecureTND);
        *mop_SecureTNDServerList = *other.getSecureTNDServerList();
        mb_processingSecureTNDServerList = false;
        // The preference shares the section's element name, so it is set
        // directly rather than through the parse events.
        if (mineSecure != nullptr) {
            mineSecure->setPreferenceValue(mop_SecureTNDServerList->getFormattedPrefValue());
        }
    }
}

void HostInitSettings::mergeCertificateStore(HostInitSettings& other)
{
    std::string store;
    // AllStores sets no restriction, so it never widens a store chosen by an earlier profile.
    if (!valueOf(other, CertificateStoreLinux, store, "CertificateStoreLinux") ||
        store == PreferenceBase::AllStores) {
        return;
    }
    std::string previous;
    // Read before setValue, or it would equal the new store and a conflict would go unnoticed.
    // Going from AllStores to X is silent; going from X to Y logs a warning and Y wins.
    valueOf(*this, CertificateStoreLinux, previous, "CertificateStoreLinux");
    setValue(CertificateStoreLinux, store);
    if (previous != PreferenceBase::AllStores && previous != store) {
        CAPPLOG_DEBUG(DBG_Warning, "Conflicting %s settings found. Using %s instead of %s", "CertificateStoreLinux",
                      store.c_str(), previous.c_str());
    }
}
