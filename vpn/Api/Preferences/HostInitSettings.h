#pragma once
// The ClientInitialization section of one VPN profile: the administrator's
// preference values with their attributes (who may change what), the
// profile-wide backup servers and certificate pins, the trusted HTTPS servers
// of trusted-network detection, and the certificate-match and enrollment
// subsections. Element values that are neither list items nor preferences of
// this platform are kept as name/value pairs.
//
// The profile reader feeds it the parse events of everything inside the
// section; the profile manager keeps one per profile file and one default
// instance into which it merges them all (mergeWith). Plain data, no locks.
#include <list>
#include <memory>
#include <string>

#include "Common/Xml/NVAttributes.h"
#include "PreferenceTypes.h"

class CertificateEnrollment;
class CertificateMatch;
class Preference;
class PreferenceInfo;
class SecureTNDServerList;

// Rank of a trusted-network policy; the lower one wins in a merge.
enum TNDPRL {
    TNDPRL_CONNECT = 0,
    TNDPRL_PAUSE = 1,
    TNDPRL_DISCONNECT = 2,
    TNDPRL_DONOTHING = 3,
    TNDPRL_UNDEFINED = 4,
};

class HostInitSettings : public NVAttributes {
public:
    static const std::string BackupServerList;
    static const std::string CertificatePinList;
    static const std::string AutomaticVpnPolicy;
    static const std::string TrueString;
    static const std::string FalseString;
    static const std::string CertMatch;
    static const std::string CertEnrollment;
    static const std::string SecureTND;
    static const std::string sm_MobilePolicy;
    static const std::string sm_MobilePolicyMaximumTimeoutMinutes;
    static const std::string sm_MobilePolicyMinimumPasswordLength;
    static const std::string sm_MobilePolicyPasswordComplexity;

    HostInitSettings();
    virtual ~HostInitSettings();
    HostInitSettings(const HostInitSettings&) = delete;
    HostInitSettings& operator=(const HostInitSettings&) = delete;
    // A deep copy, asked for by name: settings that are shared are changed
    // only in a copy that then takes their place.
    struct DeepCopy {};
    HostInitSettings(const HostInitSettings& other, DeepCopy);

    // Back to a fresh section with default preferences, ready for the next
    // merge pass; the name/value pairs stay.
    void Reset();

    // Parse events, in document order: an element opens (inside a server or
    // pin list the reader passes the list's name), its attributes, and when
    // it closes its non-empty text (trailing white space removed) followed by
    // the close.
    void setActiveElement(const std::string& name);
    void setActiveElement(PreferenceId preferenceId);
    void setAttribute(const std::string& name, const std::string& value);
    void setActiveElementValue(const std::string& value);
    // Without this a string literal would pick the bool form.
    void setActiveElementValue(const char* value) { setActiveElementValue(std::string(value)); }
    void setActiveElementValue(bool bValue);
    void setEndElement(const std::string& name);

    // The preference's value is exactly "true".
    bool isEnabled(PreferenceId preferenceId) const;
    bool isEnabled(PreferenceId preferenceId, PreferenceAttribute attribute) const;
    bool compareValue(PreferenceId preferenceId, const std::string& value) const;
    // Trusted DNS domains or servers are given.
    bool isTNDRulesConfigured() const;
    // A TrustedHttpsServerList section was read, even an empty one.
    bool isEnabledSecureTND() const { return mop_SecureTNDServerList != nullptr; }
    TNDPRL getTNDPRL(const std::string& policy) const;
    // A non-negative decimal number; anything else is logged and gives 0.
    static int tstringToInt(const std::string& value);

    void addBackupServer(std::string host) { msl_BackServerList.push_back(host); }

    // Merges one profile's section into this one (the profile manager's
    // default instance). Always answers 0.
    long mergeWith(HostInitSettings& other);

    // Owned by this object; the pointers may be null. Settings read as const
    // (a profile manager's, which is shared) hand out only const parts.
    PreferenceInfo* getProfilePreferenceInfo() { return m_PreferenceInfo.get(); }
    const PreferenceInfo* getProfilePreferenceInfo() const { return m_PreferenceInfo.get(); }
    CertificateMatch* getCertificateMatch() { return mop_CertMatch.get(); }
    const CertificateMatch* getCertificateMatch() const { return mop_CertMatch.get(); }
    CertificateEnrollment* getCertificateEnrollment() { return mop_CertEnrollment.get(); }
    const CertificateEnrollment* getCertificateEnrollment() const { return mop_CertEnrollment.get(); }
    SecureTNDServerList* getSecureTNDServerList() { return mop_SecureTNDServerList.get(); }
    const SecureTNDServerList* getSecureTNDServerList() const { return mop_SecureTNDServerList.get(); }
    const std::list<std::string>& getBackupServerList() const { return msl_BackServerList; }
    const std::list<std::string>& getCertificatePinList() const { return msl_CertificatePinList; }

private:
    void releaseResources();
    // The preference of this section, or null with the failure logged
    // (for valid ids only) naming `detail`.
    Preference* findPreference(PreferenceId preferenceId, const char* detail) const;
    void setPreferenceAttributeFromProfile(Preference& preference, PreferenceAttribute attribute,
                                           const std::string& value);
    // Merge steps (HostInitSettingsMerge.cpp).
    void setValue(PreferenceId preferenceId, const std::string& value);
    void giveAttribute(PreferenceId preferenceId, PreferenceAttribute attribute, const std::string& value);
    bool valueOf(HostInitSettings& settings, PreferenceId preferenceId, std::string& value, const char* detail);
    void mergeServiceDisable(HostInitSettings& other);
    void mergeProxySettings(HostInitSettings& other);
    void mergeServerSelection(HostInitSettings& other);
    void mergeAutomaticVpnPolicy(HostInitSettings& other);
    void mergeAlwaysOn(HostInitSettings& other);
    void mergeTrustedNetworkRules(HostInitSettings& other);
    void mergeCertificateStore(HostInitSettings& other);

    std::string ms_ActiveElement;
    std::unique_ptr<CertificateMatch> mop_CertMatch;
    bool mb_ProcessingCertMatch = false;
    bool mb_EnableVPNFound = false;
    std::unique_ptr<CertificateEnrollment> mop_CertEnrollment;
    bool mb_ProcessingCertEnrollment = false;
    std::unique_ptr<SecureTNDServerList> mop_SecureTNDServerList;
    bool mb_processingSecureTNDServerList = false;
    std::list<std::string> msl_BackServerList;
    std::list<std::string> msl_CertificatePinList;
    bool mb_UsingOldMobilePolicyFormat = false;
    bool mb_DeviceLockProcessed = false;
    std::unique_ptr<PreferenceInfo> m_PreferenceInfo;
    PreferenceId me_currentPreferenceId = UnknownPreference;
    unsigned int mi_position = 0;
};
