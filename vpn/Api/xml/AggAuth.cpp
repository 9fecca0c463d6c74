#include "Api/xml/AggAuth.h"

#include "Api/xml/XmlAggAuthWriter.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CCertificateInfoTlv.h"

namespace {

const char kClientName[] = "vpn";
const char kOpaque[] = "opaque";
const char kGroupList[] = "group_list";
const char kPostureToken[] = "kelp-watch-token";

void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

// Answers the gateway's form asks for under one element name.
bool isPasswordField(const std::string& name)
{
    return name == "password" || name == "new_password" || name == "whichpin" || name == "syspin" ||
           name == "pin" || name == "answer";
}

// Form fields that only steer the client-side checks.
bool isClientOnlyField(const std::string& name)
{
    return name == "password_min" || name == "password_days" || name == "verify_password" ||
           name == "verify_pin" || name == "pin_type" || name == "pin_max" || name == "pin_min" ||
           name == "net_access";
}

// The copy of the document handed out; the writer wipes its own buffer.
std::string finish(XmlAggAuthWriter& writer)
{
    writer.endDocument();
    return writer.getDocument();
}

}  // namespace

AggAuth::AggAuth()
    : mo_elemOpaqueForSG(kOpaque),
      mo_elemConfig(std::string()),
      mo_elemAuthRequest(std::string()),
      m_eAggAuthVersion(AGGAUTH_VERSION_1)
{
}

AggAuth::~AggAuth() { Clear(); }

void AggAuth::Clear()
{
    SecureString<std::string>::Reset(m_strSessionToken);
    SecureString<std::string>::Reset(m_strSessionId);
    mo_elemAuthRequest.Clear();
}

void AggAuth::forgetSession()
{
    SecureString<std::string>::Reset(m_strSessionToken);
    SecureString<std::string>::Reset(m_strSessionId);
    m_strAvailableVersion.clear();
}

void AggAuth::SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess)
{
    m_strGroupSelect = groupSelect;
    m_strGroupAccess = groupAccess;
}

void AggAuth::SetQVIdexParameters(const TStrPairList& QVIdexinfo, const std::map<std::string, bool>& rMacAddressMap)
{
    XmlAggAuthWriter::setDeviceIdentity(QVIdexinfo, rMacAddressMap);
}

void AggAuth::addOpaqueIfSaved(XmlAggAuthWriter& writer) const
{
    if (mo_elemOpaqueForSG.getAttribute("is-for") == "sg") {
        writer.addElement(mo_elemOpaqueForSG);
    }
}

void AggAuth::addGroups(XmlAggAuthWriter& writer) const
{
    if (!m_strGroupSelect.empty()) {
        writer.addChildlessElement("group-select", m_strGroupSelect, nullptr);
    }
    if (!m_strGroupAccess.empty()) {
        writer.addChildlessElement("group-access", m_strGroupAccess, nullptr);
    }
}

std::string AggAuth::CreateInitXML(AGGAUTH_VERSION eAggAuthVersion)
{
    forgetSession();
    m_eAggAuthVersion = eAggAuthVersion;

    XmlAggAuthWriter writer;
    writer.startDocument(kClientName, "init", eAggAuthVersion);
    addOpaqueIfSaved(writer);
    addGroups(writer);
    writer.addCapabilities(eAggAuthVersion);
    return finish(writer);
}

std::string AggAuth::CreateInitXML(std::string tstrAggAuthVersion)
{
    return CreateInitXML(tstrAggAuthVersion == "2" ? AGGAUTH_VERSION_2 : AGGAUTH_VERSION_1);
}

std::string AggAuth::CreateInitXMLusingCachedAggAuthVersion() { return CreateInitXML(m_eAggAuthVersion); }

std::string AggAuth::CreateCertFailXML()
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClientName, "init", m_eAggAuthVersion);
    addOpaqueIfSaved(writer);
    writer.addChildlessElement("client-cert-fail", std::string(), nullptr);
    addGroups(writer);
    writer.addCapabilities(m_eAggAuthVersion);
    return finish(writer);
}

void AggAuth::CreateAuthReplyXML(TStrPairList& credList, std::string& rtstrAuthReplyXml,
                                 const std::list<CCertificateInfoTlv*>* certTlvList)
{
    wipe(rtstrAuthReplyXml);

    XmlAggAuthWriter writer;
    writer.startDocument(kClientName, "auth-reply", m_eAggAuthVersion);
    writer.addChildlessElement("session-token", m_strSessionToken, nullptr);
    writer.addChildlessElement("session-id", m_strSessionId, nullptr);
    writer.addElement(mo_elemOpaqueForSG);

    SecureString<std::string> group;
    SecureString<std::string> postureToken;
    if (writer.startElement("auth", nullptr) == 0) {
        for (const auto& credential : credList) {
            const std::string& name = credential.first;
            if (name == kGroupList) {
                group = credential.second;
            } else if (name == kPostureToken) {
                postureToken = credential.second;
            } else if (isPasswordField(name)) {
                writer.addChildlessElement("password", credential.second, nullptr);
            } else if (!isClientOnlyField(name)) {
                writer.addChildlessElement(name, credential.second, nullptr);
            }
        }
        if (certTlvList != nullptr) {
            addClientCertChain(writer, *certTlvList);
        }
        writer.endElement("auth");
    }
    if (postureToken.length() != 0) {
        writer.addChildlessElement(kPostureToken, postureToken, nullptr);
    }
    if (group.length() != 0) {
        writer.addChildlessElement("group-select", group, nullptr);
    }
    writer.endDocument();
    rtstrAuthReplyXml = writer.getDocument();
    m_strGroupSelect = group;
}

std::string AggAuth::CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                       const std::string& ssoHashMethod, const TStrPairList& credList)
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClientName, "auth-poll", m_eAggAuthVersion);
    writer.addChildlessElement("session-token", m_strSessionToken, nullptr);
    writer.addChildlessElement("session-id", m_strSessionId, nullptr);
    writer.addElement(mo_elemOpaqueForSG);

    SecureString<std::string> group;
    SecureString<std::string> postureToken;
    if (writer.startElement("auth", nullptr) == 0) {
        writer.addChildlessElement("sso-session", ssoSession, nullptr);
        writer.addChildlessElement("sso-session-hash", ssoSessionHash, nullptr);
        writer.addChildlessElement("sso-hash-method", ssoHashMethod, nullptr);
        for (const auto& credential : credList) {
            if (credential.first == kGroupList) {
                group = credential.second;
            } else if (credential.first == kPostureToken) {
                postureToken = credential.second;
            } else {
                writer.addChildlessElement(credential.first, credential.second, nullptr);
            }
        }
        writer.endElement("auth");
    }
    if (postureToken.length() != 0) {
        writer.addChildlessElement(kPostureToken, postureToken, nullptr);
    }
    if (group.length() != 0) {
        writer.addChildlessElement("group-select", group, nullptr);
    }
    m_strGroupSelect = group;
    return finish(writer);
}

std::string AggAuth::CreateLogoutXML(const std::string& logoutReason)
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClientName, "logout", m_eAggAuthVersion);
    writer.addChildlessElement("logout-reason", logoutReason, nullptr);
    if (m_strSessionToken.length() != 0) {
        writer.addChildlessElement("session-token", m_strSessionToken, nullptr);
        writer.addChildlessElement("session-id", m_strSessionId, nullptr);
    }
    addOpaqueIfSaved(writer);
    std::string document = finish(writer);

    forgetSession();
    mo_elemOpaqueForSG = XmlHierarchicalElement(kOpaque);
    return document;
}

std::string AggAuth::CreateConfigRequestXML(const std::string& strSessionToken, const std::string& strSessionId)
{
    m_strSessionToken = strSessionToken;
    m_strSessionId = strSessionId;

    XmlAggAuthWriter writer;
    writer.startDocument(kClientName, "config-request", m_eAggAuthVersion);
    writer.addChildlessElement("session-token", m_strSessionToken, nullptr);
    writer.addChildlessElement("session-id", m_strSessionId, nullptr);
    return finish(writer);
}

std::string AggAuth::CreateAckXML()
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClientName, "ack", m_eAggAuthVersion);
    return finish(writer);
}

void AggAuth::addClientCertChain(XmlAggAuthWriter& aggAuthWriter,
                                 const std::list<CCertificateInfoTlv*>& certTlvList)
{
    if (m_eAggAuthVersion != AGGAUTH_VERSION_2) {
        return;
    }
    const char kStoreMissing[] = "cert-store attribute is required for the client-cert-chain.";
    for (const CCertificateInfoTlv* info : certTlvList) {
        if (info == nullptr) {
            continue;
        }
        bool viaProtocol = false;
        if (info->HasCertExchangedViaProtocol() && info->GetCertExchangedViaProtocol(viaProtocol) != 0) {
            CAPPLOG_DEBUG(DBG_Error, "Failed to retrieve the value for client-cert-exchanged-via-protocol. Will continue.");
            continue;
        }
        std::string store;
        if (!info->HasCertStoreMultiCertAuth() || info->GetCertStoreMultiCertAuth(store) != 0) {
            CAPPLOG_DEBUG(DBG_Error, "%s", kStoreMissing);
            continue;
        }
        TStrPairList chainAttributes{{"cert-store", store}};
        if (viaProtocol) {
            if (aggAuthWriter.startElement("client-cert-chain", &chainAttributes) == 0) {
                aggAuthWriter.addChildlessElement("client-cert-sent-via-protocol", std::string(), nullptr);
                aggAuthWriter.endElement("client-cert-chain");
            }
            continue;
        }
        std::string certificate;
        std::string format;
        std::string signature;
        std::string hashAlgorithm;
        if (!info->HasCertBase64() || info->GetCertBase64(certificate) != 0) {
            CAPPLOG_DEBUG(DBG_Error, "client-cert is required for the client-cert-chain");
            continue;
        }
        if (!info->HasCertFormat() || info->GetCertFormat(format) != 0) {
            CAPPLOG_DEBUG(DBG_Error, "cert-format attribute is required for the client-cert");
            continue;
        }
        if (!info->HasCertAuthSignatureBase64() || info->GetCertAuthSignatureBase64(signature) != 0) {
            CAPPLOG_DEBUG(DBG_Error, "client-cert-auth-signature is required for the client-cert-chain");
            continue;
        }
        if (!info->HasCertAuthSignatureHashAlg() || info->GetCertAuthSignatureHashAlg(hashAlgorithm) != 0) {
            CAPPLOG_DEBUG(DBG_Error, "hash-algorithm-chosen attribute is required for the client-cert-auth-signature");
            continue;
        }
        if (aggAuthWriter.startElement("client-cert-chain", &chainAttributes) != 0) {
            continue;
        }
        TStrPairList certAttributes{{"cert-format", format}};
        aggAuthWriter.addChildlessElement("client-cert", certificate, &certAttributes);
        TStrPairList signatureAttributes{{"hash-algorithm-chosen", hashAlgorithm}};
        aggAuthWriter.addChildlessElement("client-cert-auth-signature", signature, &signatureAttributes);
        aggAuthWriter.endElement("client-cert-chain");
    }
}
