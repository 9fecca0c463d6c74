#pragma once
// One HostEntry of a VPN profile: the gateway's friendly name and address, the
// group, server lists, certificate policy, protocol and IKE settings, and the
// mobile and enrollment extras. Values are kept as the profile spells them.
//
// The profile reader fills an entry element by element: it names the element
// whose text comes next (for list items, the list's name) and hands over the
// text, already stripped of trailing white space:
//
//   HostProfile entry(true);
//   entry.setActiveElementName("HostName");
//   entry.setActiveElementValue("Head office");
//
// Everything is plain data owned by the entry; no locks.
#include <list>
#include <string>

#include "Api/Preferences/IHostData.h"
#include "CertAuthMode.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

class HostProfile : public IHostData {
public:
    static const std::string ProtocolIPsec;
    static const std::string ProtocolSSL;
    static const std::string AuthMethodEAP_MD5;
    static const std::string AuthMethodEAP_MSCHAPv2;
    static const std::string AuthMethodEAP_GTC;
    static const std::string AuthMethodIKE_RSA;
    static const std::string AuthMethodIKE_ECDSA;
    static const std::string CertPolicyAuto;
    static const std::string CertPolicyManual;
    static const std::string CertPolicyNone;

    // bIsHostInProfile is false for an entry made up by the client rather
    // than read from a profile file.
    explicit HostProfile(bool bIsHostInProfile);
    // Takes over only what the interface offers (name, address, certificate
    // policy and hash, protocol and IKE settings, origin); the rest stays
    // empty. The address falls back to the source's name.
    explicit HostProfile(const IHostData& other);
    HostProfile(const HostProfile& other) = default;
    HostProfile& operator=(const HostProfile& other) = default;
    ~HostProfile() override = default;

    void setHostName(const std::string hostName) override;
    std::string getHostName() const override;
    void setHostAddress(const std::string hostAddress) override;
    std::string getHostAddress() const override;
    // Anything but "Auto", "Manual" or "None" is logged and stored as "Auto".
    void setCertificatePolicy(const std::string certPolicy) override;
    std::string getCertificatePolicy() const override;
    void setPrimaryProtocol(const std::string protocol) override;
    std::string getPrimaryProtocol() const override;
    void setStandardAuthOnly(bool bStandardAuthOnly) override;
    bool getStandardAuthOnly() const override;
    void setAuthMethodDuringIKENegotiation(const std::string authMethod) override;
    std::string getAuthMethodDuringIKENegotiation() const override;
    void setIKEIdentity(const std::string ikeIdentity) override;
    std::string getIKEIdentity() const override;
    void setCertAuthHash(const std::string certHash) override;
    std::string getCertAuthHash() const override;
    bool getHostInProfile() const override;
    void setHostInProfile(bool bHostInProfile) override;

    std::string getUserGroup() const { return ms_UserGroup; }
    std::string getAutomaticSCEPHost() const { return ms_AutomaticSCEPHost; }
    std::string getCAURL() const { return ms_CAURL; }
    std::string getCAThumbprint() const { return ms_CAThumbprint; }
    bool getPromptForChallengePW() const { return m_bPromptForChallengePW; }
    bool isConnectOnDemandEnabled() const { return m_bConnectOnDemand; }
    bool isActiveOnImportEnabled() const { return m_bActiveOnImport; }
    bool isHostInProfile() const { return m_bHostInProfile; }

    std::list<std::string>& getAlwaysConnectDomainList() { return msl_AlwaysConnectDomainList; }
    std::list<std::string>& getNeverConnectDomainList() { return msl_NeverConnectDomainList; }
    std::list<std::string>& getConnectIfNeededDomainList() { return msl_ConnectIfNeededDomainList; }
    const std::list<std::string>& getBackupServerList() const { return msl_BackServerList; }
    const std::list<std::string>& getLoadBalancingServerList() const { return msl_LBServerList; }
    const std::list<std::string>& getCertificatePinList() const { return msl_CertificatePinList; }

    // Out-of-range values are logged and fall back to "Auto" and "SSL".
    void setCertificatePolicy(CertAuthMode mode);
    void setPrimaryProtocol(ConnectProtocolType protocol);
    // PROTOCOL_TYPE_UNKNOWN when the primary protocol is neither "SSL" nor "IPsec".
    ConnectProtocolType getPrimaryProtocolType() const;
    // The IKE methods also turn standard authentication on; the proprietary
    // EAP method clears both; any other value is logged and changes nothing.
    void setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method);

    // Parse state: the element whose text setActiveElementValue receives.
    void setActiveElementName(const std::string& name) { ms_ActiveElementName = name; }
    const std::string& getActiveElementName() const { return ms_ActiveElementName; }
    // Stores the text for the active element; unknown names store nothing
    // and keep the active element.
    void setActiveElementValue(const std::string& value);
    // Only the two attributes of CAURL are taken; all others are ignored.
    void setAttribute(const std::string& name, const std::string& value);

    // Nine "Key=value" lines for the log.
    std::string GetDescription() const;

private:
    std::string ms_HostName;
    std::string ms_HostAddress;
    std::string ms_UserGroup;
    std::string ms_ActiveElementName;
    std::string ms_AutomaticSCEPHost;
    std::string ms_CAURL;
    std::string ms_CAThumbprint;
    bool m_bPromptForChallengePW = false;
    bool m_bConnectOnDemand = false;
    bool m_bActiveOnImport = false;
    std::string ms_CertificatePolicy;
    std::list<std::string> msl_AlwaysConnectDomainList;
    std::list<std::string> msl_NeverConnectDomainList;
    std::list<std::string> msl_ConnectIfNeededDomainList;
    std::string ms_PrimaryProtocol;
    bool mb_StandardAuthOnly = false;
    std::string ms_AuthMethodDuringIKENegotiation;
    std::string ms_IKEIdentity;
    std::string ms_certAuthHash;
    std::list<std::string> msl_BackServerList;
    std::list<std::string> msl_LBServerList;
    std::list<std::string> msl_CertificatePinList;
    bool m_bHostInProfile;
};
