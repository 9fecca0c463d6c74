/*
 * Keeps one host entry as strings, flags and lists, which are filled either by parse events or by
 * direct setters. On the parse path, the active element name selects the field that the next text
 * goes to, and storing the text clears that name again. Attributes depend on the same name, so
 * those of CAURL have to arrive before its text. The enum setters translate their argument into
 * the same spellings the parser stores, so getters and the description need not know which path
 * was used.
 */
#include "Api/Preferences/HostProfile.h"

#include "Common/Logging/CAppLog.h"

// These spellings are compared exactly, including case. The constructor copies two of them, so no
// HostProfile should be built during static initialization of another source file, where they may
// not exist yet.
const std::string HostProfile::ProtocolIPsec = "IPsec";
const std::string HostProfile::ProtocolSSL = "SSL";
const std::string HostProfile::AuthMethodEAP_MD5 = "EAP-MD5";
const std::string HostProfile::AuthMethodEAP_MSCHAPv2 = "EAP-MSCHAPv2";
const std::string HostProfile::AuthMethodEAP_GTC = "EAP-GTC";
const std::string HostProfile::AuthMethodIKE_RSA = "IKE-RSA";
const std::string HostProfile::AuthMethodIKE_ECDSA = "IKE-ECDSA";
const std::string HostProfile::CertPolicyAuto = "Auto";
const std::string HostProfile::CertPolicyManual = "Manual";
const std::string HostProfile::CertPolicyNone = "None";

namespace {

// Only the exact text "true" counts; "True", "1" and an empty text all give false.
bool isTrue(const std::string& value) { return value == "true"; }

}  // namespace

HostProfile::HostProfile(bool bIsHostInProfile)
    : ms_CertificatePolicy(CertPolicyAuto), ms_PrimaryProtocol(ProtocolSSL), m_bHostInProfile(bIsHostInProfile)
{
}

// Delegating first sets the defaults, then the interface getters overwrite them. Since
// getHostAddress falls back to the name, a source named "gw" without an address gives a copy whose
// address is stored as "gw", and renaming the copy later no longer changes it. Passing a
// HostProfile picks the copy constructor instead, which keeps every field as it is.
HostProfile::HostProfile(const IHostData& other) : HostProfile(false)
{
    m_bHostInProfile = other.getHostInProfile();
    ms_HostName = other.getHostName();
    ms_HostAddress = other.getHostAddress();
    ms_CertificatePolicy = other.getCertificatePolicy();
    ms_certAuthHash = other.getCertAuthHash();
    ms_PrimaryProtocol = other.getPrimaryProtocol();
    mb_StandardAuthOnly = other.getStandardAuthOnly();
    ms_AuthMethodDuringIKENegotiation = other.getAuthMethodDuringIKENegotiation();
    ms_IKEIdentity = other.getIKEIdentity();
}

void HostProfile::setHostName(const std::string hostName) { ms_HostName = hostName; }

std::string HostProfile::getHostName() const { return ms_HostName; }

void HostProfile::setHostAddress(const std::string hostAddress) { ms_HostAddress = hostAddress; }

// The fallback is worked out on each read and not stored, so while no address is set a new host
// name also changes the answer.
std::string HostProfile::getHostAddress() const { return ms_HostAddress.empty() ? ms_HostName : ms_HostAddress; }

void HostProfile::setCertificatePolicy(const std::string certPolicy)
{
    // The match is case-sensitive: "manual" is logged and ends up as "Auto".
    if (certPolicy == CertPolicyManual || certPolicy == CertPolicyAuto || certPolicy == CertPolicyNone) {
        ms_CertificatePolicy = certPolicy;
        return;
    }
    CAPPLOG_DEBUG(DBG_Error, "Invalid certificate policy \"%s\" specified in profile. Defaulting to Automatic.",
                  certPolicy.c_str());
    ms_CertificatePolicy = CertPolicyAuto;
}

std::string HostProfile::getCertificatePolicy() const { return ms_CertificatePolicy; }

// Stored unchecked, unlike the PrimaryProtocol element in setActiveElementValue. After setting
// "ssl", getPrimaryProtocolType answers PROTOCOL_TYPE_UNKNOWN.
void HostProfile::setPrimaryProtocol(const std::string protocol) { ms_PrimaryProtocol = protocol; }

std::string HostProfile::getPrimaryProtocol() const { return ms_PrimaryProtocol; }

void HostProfile::setStandardAuthOnly(bool bStandardAuthOnly) { mb_StandardAuthOnly = bStandardAuthOnly; }

bool HostProfile::getStandardAuthOnly() const { return mb_StandardAuthOnly; }

// Changes the method only; the standard authentication flag stays as it was, unlike in the enum
// overload.
void HostProfile::setAuthMethodDuringIKENegotiation(const std::string authMethod)
{
    ms_AuthMethodDuringIKENegotiation = authMethod;
}

std::string HostProfile::getAuthMethodDuringIKENegotiation() const { return ms_AuthMethodDuringIKENegotiation; }

void HostProfile::setIKEIdentity(const std::string ikeIdentity) { ms_IKEIdentity = ikeIdentity; }

std::string HostProfile::getIKEIdentity() const { return ms_IKEIdentity; }

// No parse element fills the hash, so an entry read from a profile has none until this is called.
void HostProfile::setCertAuthHash(const std::string certHash) { ms_certAuthHash = certHash; }

std::string HostProfile::getCertAuthHash() const { return ms_certAuthHash; }

bool HostProfile::getHostInProfile() const { return m_bHostInProfile; }

void HostProfile::setHostInProfile(bool bHostInProfile) { m_bHostInProfile = bHostInProfile; }

void HostProfile::setCertificatePolicy(CertAuthMode mode)
{
    // Every handled mode returns, so only a value outside these cases reaches the log and the
    // fallback. A newly added mode would end there too until it gets its own case.
    switch (mode) {
    case CertAuth_Automatic:
        ms_CertificatePolicy = CertPolicyAuto;
        return;
    case CertAuth_Disabled:
        ms_CertificatePolicy = CertPolicyNone;
        return;
    case CertAuth_Manual:
        ms_CertificatePolicy = CertPolicyManual;
        return;
    }
    CAPPLOG_DEBUG(DBG_Error, "Invalid cert auth mode: %i. Defaulting to Automatic.", static_cast<int>(mode));
    ms_CertificatePolicy = CertPolicyAuto;
}

ConnectProtocolType HostProfile::getPrimaryProtocolType() const
{
    const std::string protocol = getPrimaryProtocol();
    if (protocol == ProtocolSSL) {
        return PROTOCOL_TYPE_SSL;
    }
    if (protocol == ProtocolIPsec) {
        return PROTOCOL_TYPE_IPSEC;
    }
    return PROTOCOL_TYPE_UNKNOWN;
}

void HostProfile::setPrimaryProtocol(ConnectProtocolType protocol)
{
    switch (protocol) {
    case PROTOCOL_TYPE_SSL:
        ms_PrimaryProtocol = ProtocolSSL;
        return;
    case PROTOCOL_TYPE_IPSEC:
        ms_PrimaryProtocol = ProtocolIPsec;
        return;
    // Shares the path of out-of-range values: it is logged and stored as SSL, so this setter
    // cannot store an unknown protocol.
    case PROTOCOL_TYPE_UNKNOWN:
        break;
    }
    CAPPLOG_DEBUG(DBG_Error, "Invalid ConnectProtocolType: %i. Defaulting to SSL.", static_cast<int>(protocol));
    ms_PrimaryProtocol = ProtocolSSL;
}

void HostProfile::setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method)
{
    // Cases that set no name return early, so the pointer is never null when it is dereferenced
    // after the switch. It points at static strings, so nothing is owned here.
    const std::string* name = nullptr;
    switch (method) {
    case USER_AUTH_IKE_RSA:
        name = &AuthMethodIKE_RSA;
        break;
    case USER_AUTH_IKE_ECDSA:
        name = &AuthMethodIKE_ECDSA;
        break;
    case USER_AUTH_IKE_EAP_MD5:
        name = &AuthMethodEAP_MD5;
        break;
    case USER_AUTH_IKE_EAP_MSCHAPv2:
        name = &AuthMethodEAP_MSCHAPv2;
        break;
    case USER_AUTH_IKE_EAP_GTC:
        name = &AuthMethodEAP_GTC;
        break;
    // An empty method with the flag off is how this method is represented; both fields change
    // together so that they cannot disagree.
    case USER_AUTH_IKE_EAP_GLIMMERWAY:
        ms_AuthMethodDuringIKENegotiation.clear();
        mb_StandardAuthOnly = false;
        return;
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unexpected auth method: %i.", static_cast<int>(method));
        return;
    }
    ms_AuthMethodDuringIKENegotiation = *name;
    mb_StandardAuthOnly = true;
}

void HostProfile::setActiveElementValue(const std::string& value)
{
    // This is a reference to the member, not a copy, so the name must not be cleared before the
    // last comparison.
    const std::string& name = ms_ActiveElementName;
    if (name == "HostName") {
        ms_HostName = value;
    } else if (name == "HostAddress") {
        ms_HostAddress = value;
    } else if (name == "UserGroup") {
        ms_UserGroup = value;
    } else if (name == "BackupServerList") {
        // List items are appended in order and duplicates are kept, while single values are
        // overwritten. Since each text clears the active name, the list name must be set again
        // before every item: name, "a", name, "b" stores both, but name, "a", "b" stores only "a".
        msl_BackServerList.push_back(value);
    } else if (name == "LoadBalancingServerList") {
        msl_LBServerList.push_back(value);
    } else if (name == "CertificatePinList") {
        msl_CertificatePinList.push_back(value);
    } else if (name == "CertificatePolicy") {
        setCertificatePolicy(value);
    } else if (name == "ConnectOnDemand") {
        m_bConnectOnDemand = isTrue(value);
    } else if (name == "ActivateOnImport") {
        m_bActiveOnImport = isTrue(value);
    } else if (name == "AlwaysConnectDomainList") {
        msl_AlwaysConnectDomainList.push_back(value);
    } else if (name == "NeverConnectDomainList") {
        msl_NeverConnectDomainList.push_back(value);
    } else if (name == "ConnectIfNeededDomainList") {
        msl_ConnectIfNeededDomainList.push_back(value);
    } else if (name == "AutomaticSCEPHost") {
        ms_AutomaticSCEPHost = value;
    } else if (name == "CAURL") {
        ms_CAURL = value;
    } else if (name == "PrimaryProtocol") {
        // The parse path accepts just the two known spellings, so a bad profile text cannot leave
        // the entry with an unknown protocol.
        if (value == ProtocolIPsec || value == ProtocolSSL) {
            ms_PrimaryProtocol = value;
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Invalid PrimaryProtocol \"%s\" specified in profile. Defaulting to SSL.",
                          value.c_str());
            ms_PrimaryProtocol = ProtocolSSL;
        }
    } else if (name == "StandardAuthenticationOnly") {
        mb_StandardAuthOnly = isTrue(value);
    } else if (name == "AuthMethodDuringIKENegotiation") {
        ms_AuthMethodDuringIKENegotiation = value;
    } else if (name == "IKEIdentity") {
        ms_IKEIdentity = value;
    } else {
        // Returning here skips the clearing below, which is why an unknown name stays active.
        return;
    }
    ms_ActiveElementName.clear();
}

void HostProfile::setAttribute(const std::string& name, const std::string& value)
{
    // The text of CAURL clears the active name, so an attribute that arrives after it is dropped.
    // The attributes themselves leave the name set, so both can come in either order.
    if (ms_ActiveElementName != "CAURL") {
        return;
    }
    if (name == "PromptForChallengePW") {
        m_bPromptForChallengePW = isTrue(value);
    } else if (name == "Thumbprint") {
        ms_CAThumbprint = value;
    }
}

std::string HostProfile::GetDescription() const
{
    std::string text;
    text.append("Name=").append(ms_HostName).append("\n");
    // Prints the stored address without the fallback, so the line is empty when getHostAddress
    // would answer the host name.
    text.append("Host=").append(ms_HostAddress).append("\n");
    text.append("CertPolicy=").append(ms_CertificatePolicy).append("\n");
    text.append("CertHash=").append(ms_certAuthHash).append("\n");
    text.append("StandardAuthOnly=").append(mb_StandardAuthOnly ? "1" : "0").append("\n");
    text.append("IKEAuthMode=").append(ms_AuthMethodDuringIKENegotiation).append("\n");
    text.append("IKEIdentity=").append(ms_IKEIdentity).append("\n");
    text.append("ProtocolType=").append(ms_PrimaryProtocol).append("\n");
    text.append("HostinProfile=").append(m_bHostInProfile ? "1" : "0").append("\n");
    return text;
}
