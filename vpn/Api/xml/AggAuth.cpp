/*
 * Builds the XML requests the client sends to the gateway: init, auth-reply, auth-poll, logout,
 * config-request and ack. Each Create method runs a Builder over one XmlAggAuthWriter: it starts
 * the document, adds fields in order and ends in finish, which gives back either the whole text or
 * the name of the refused field. The object carries state from one request to the next: protocol
 * version, session token and id, opaque element and chosen group. An init drops the session and
 * sets the version that later requests use, so it comes before the replies that depend on it.
 */
#include "Api/xml/AggAuth.h"

#include "Api/xml/XmlAggAuthWriter.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/Xml/XmlText.h"

namespace {

const char kClientName[] = "vpn";
const char kOpaque[] = "opaque";
const char kGroupList[] = "group_list";
// Serves both as the key looked up in the credential list and as the name of the element written.
// The group differs: its key is group_list, but it goes out as group-select.
const char kPostureToken[] = "kelp-watch-token";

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

// The name a refusal gives the user for a form field: the gateway's own
// name when it can be shown as it is, else a description.
std::string fieldName(const std::string& name)
{
    for (const char c : name) {
        // The name ends up in a log line and in the refusal, so one control character, a tab
        // included, is enough to replace the whole name. The cast keeps UTF-8 bytes above 0x7f
        // from counting as negative and so as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return "a field of the form";
        }
    }
    return name.empty() || !XmlText::IsCarried(name) ? "a field of the form" : name;
}

}  // namespace

// One request document being written, and the first field whose value it
// could not carry.
class AggAuth::Builder {
public:
    Builder(const char* docType, AGGAUTH_VERSION eAggAuthVersion) : m_docType(docType)
    {
        // Only the agent's description of the machine varies here, and the
        // writer takes none it cannot carry.
        check(m_writer.startDocument(kClientName, docType, eAggAuthVersion), "device identity");
    }

    XmlAggAuthWriter& writer() { return m_writer; }

    // An element holding the value; a refusal of its name or value refuses
    // the document and names the field.
    void field(const std::string& element, const std::string& value, const std::string& name,
               TStrPairList* attributes = nullptr)
    {
        check(m_writer.addChildlessElement(element, value, attributes), name);
    }

    void check(long status, const std::string& name)
    {
        // Only the first failure is kept. If the group and then the capabilities are refused, the
        // user hears about the group; writing goes on, but finish no longer hands the document
        // out.
        if (status != 0 && m_refused.empty()) {
            m_refused = name;
        }
    }

    // The whole document, or the refusal of the first field that failed
    // (any other refused piece refuses it too).
    AggAuthDocument finish()
    {
        AggAuthDocument document;
        m_writer.endDocument();
        // A refusal that no check recorded, such as an "auth" element that would not start, shows
        // up only in getWholeDocument. It is then reported under the general name "request".
        if (m_refused.empty() && m_writer.getWholeDocument(document.text)) {
            return document;
        }
        // A caller never gets partial text: a refused document has empty text and a non-empty
        // refusedField.
        document.text = SecureString<std::string>();
        document.refusedField = m_refused.empty() ? "request" : m_refused;
        // The value stays out of the log: it may be a credential.
        CAPPLOG_RC(DBG_Error, "XmlAggAuthWriter", AGGAUTH_ERROR_BAD_PARAMETER,
                   "The %s request is refused: the value of %s is no text the request can carry", m_docType,
                   document.refusedField.c_str());
        return document;
    }

private:
    // Kept as a pointer, not copied, so the string passed in must outlive the builder; the callers
    // here pass literals.
    const char* m_docType;
    XmlAggAuthWriter m_writer;
    std::string m_refused;
};

// Until an init chooses otherwise the version is 1, and that is what
// CreateInitXMLusingCachedAggAuthVersion sends on a new object.
AggAuth::AggAuth()
    : mo_elemOpaqueForSG(kOpaque),
      mo_elemConfig(std::string()),
      mo_elemAuthRequest(std::string()),
      m_eAggAuthVersion(AGGAUTH_VERSION_1)
{
}

AggAuth::~AggAuth() { Clear(); }

// Drops the session and the stored auth request but keeps the version, the group settings and the
// opaque element, so a later init can still carry those.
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
    // A static call: the identity goes to the writer class and not into this object, so neither
    // Clear nor forgetSession affects it.
    XmlAggAuthWriter::setDeviceIdentity(QVIdexinfo, rMacAddressMap);
}

void AggAuth::addOpaqueIfSaved(Builder& builder) const
{
    // The opaque element starts without attributes and is sent from here only once it is marked as
    // being for "sg". The auth replies and polls skip this test and add the element as it stands.
    if (mo_elemOpaqueForSG.getAttribute("is-for") == "sg") {
        builder.check(builder.writer().addElement(mo_elemOpaqueForSG), kOpaque);
    }
}

void AggAuth::addGroups(Builder& builder) const
{
    if (!m_strGroupSelect.empty()) {
        builder.field("group-select", m_strGroupSelect, "group");
    }
    if (!m_strGroupAccess.empty()) {
        builder.field("group-access", m_strGroupAccess, "group URL");
    }
}

AggAuthDocument AggAuth::CreateInitXML(AGGAUTH_VERSION eAggAuthVersion)
{
    // Happens before anything is written, so the old session is gone even when the new document
    // turns out to be refused.
    forgetSession();
    m_eAggAuthVersion = eAggAuthVersion;

    Builder builder("init", eAggAuthVersion);
    addOpaqueIfSaved(builder);
    addGroups(builder);
    builder.check(builder.writer().addCapabilities(eAggAuthVersion), "capabilities");
    return builder.finish();
}

AggAuthDocument AggAuth::CreateInitXML(std::string tstrAggAuthVersion)
{
    // Any string other than exactly "2", the empty one included, selects version 1.
    return CreateInitXML(tstrAggAuthVersion == "2" ? AGGAUTH_VERSION_2 : AGGAUTH_VERSION_1);
}

AggAuthDocument AggAuth::CreateInitXMLusingCachedAggAuthVersion() { return CreateInitXML(m_eAggAuthVersion); }

AggAuthDocument AggAuth::CreateCertFailXML()
{
    // Unlike a plain init, this keeps the session and the version already in use. The empty
    // client-cert-fail element says by its presence alone that the certificate failed.
    Builder builder("init", m_eAggAuthVersion);
    addOpaqueIfSaved(builder);
    builder.field("client-cert-fail", std::string(), "client-cert-fail");
    addGroups(builder);
    builder.check(builder.writer().addCapabilities(m_eAggAuthVersion), "capabilities");
    return builder.finish();
}

AggAuthDocument AggAuth::CreateAuthReplyXML(TStrPairList& credList,
                                            const std::list<CCertificateInfoTlv*>* certTlvList)
{
    Builder builder("auth-reply", m_eAggAuthVersion);
    builder.field("session-token", m_strSessionToken, "session token");
    builder.field("session-id", m_strSessionId, "session id");
    builder.check(builder.writer().addElement(mo_elemOpaqueForSG), kOpaque);

    // Group and posture token are set aside in the loop because they belong beside "auth", not
    // inside it, and can be written only after it is closed. If a key occurs twice, the last value
    // wins, whereas the other credentials are written once per entry.
    SecureString<std::string> group;
    SecureString<std::string> postureToken;
    if (builder.writer().startElement("auth", nullptr) == 0) {
        for (const auto& credential : credList) {
            const std::string& name = credential.first;
            if (name == kGroupList) {
                group = credential.second;
            } else if (name == kPostureToken) {
                postureToken = credential.second;
            } else if (isPasswordField(name)) {
                // The several password names share one element name, so only their order in
                // credList tells them apart: "password" followed by "new_password" gives two
                // password elements in that order. The original name is still used for a refusal.
                builder.field("password", credential.second, name);
            } else if (!isClientOnlyField(name)) {
                builder.field(name, credential.second, fieldName(name));
            }
        }
        // Must come before "auth" is closed, as the certificate chains are written inside it.
        if (certTlvList != nullptr) {
            addClientCertChain(builder, *certTlvList);
        }
        builder.writer().endElement("auth");
    }
    if (postureToken.length() != 0) {
        builder.field(kPostureToken, postureToken, "posture token");
    }
    if (group.length() != 0) {
        builder.field("group-select", group, "group");
    }
    // Remembered for the next init's group-select. A reply without a group_list entry, or with an
    // empty one, clears the earlier choice.
    m_strGroupSelect = group;
    return builder.finish();
}

AggAuthDocument AggAuth::CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                           const std::string& ssoHashMethod, const TStrPairList& credList)
{
    Builder builder("auth-poll", m_eAggAuthVersion);
    builder.field("session-token", m_strSessionToken, "session token");
    builder.field("session-id", m_strSessionId, "session id");
    builder.check(builder.writer().addElement(mo_elemOpaqueForSG), kOpaque);

    SecureString<std::string> group;
    SecureString<std::string> postureToken;
    if (builder.writer().startElement("auth", nullptr) == 0) {
        builder.field("sso-session", ssoSession, "single sign-on session");
        builder.field("sso-session-hash", ssoSessionHash, "single sign-on session hash");
        builder.field("sso-hash-method", ssoHashMethod, "single sign-on hash method");
        for (const auto& credential : credList) {
            if (credential.first == kGroupList) {
                group = credential.second;
            } else if (credential.first == kPostureToken) {
                postureToken = credential.second;
            } else {
                // No password mapping or client-only filter applies here, unlike in
                // CreateAuthReplyXML: each remaining entry goes out under its own name.
                builder.field(credential.first, credential.second, fieldName(credential.first));
            }
        }
        builder.writer().endElement("auth");
    }
    if (postureToken.length() != 0) {
        builder.field(kPostureToken, postureToken, "posture token");
    }
    if (group.length() != 0) {
        builder.field("group-select", group, "group");
    }
    m_strGroupSelect = group;
    return builder.finish();
}

AggAuthDocument AggAuth::CreateLogoutXML(const std::string& logoutReason)
{
    Builder builder("logout", m_eAggAuthVersion);
    builder.field("logout-reason", logoutReason, "logout reason");
    // The id is sent only along with a token; without a token the logout carries neither.
    if (m_strSessionToken.length() != 0) {
        builder.field("session-token", m_strSessionToken, "session token");
        builder.field("session-id", m_strSessionId, "session id");
    }
    addOpaqueIfSaved(builder);
    AggAuthDocument document = builder.finish();

    // The session and the opaque element may be dropped only after finish, since the document is
    // written from them. They go even if the document was refused, and the fresh opaque element
    // has no "is-for", so the next init leaves it out.
    forgetSession();
    mo_elemOpaqueForSG = XmlHierarchicalElement(kOpaque);
    return document;
}

AggAuthDocument AggAuth::CreateConfigRequestXML(const std::string& strSessionToken, const std::string& strSessionId)
{
    // Stored as well as sent, so a later logout can name this session.
    m_strSessionToken = strSessionToken;
    m_strSessionId = strSessionId;

    Builder builder("config-request", m_eAggAuthVersion);
    builder.field("session-token", m_strSessionToken, "session token");
    builder.field("session-id", m_strSessionId, "session id");
    return builder.finish();
}

AggAuthDocument AggAuth::CreateAckXML()
{
    Builder builder("ack", m_eAggAuthVersion);
    return builder.finish();
}

void AggAuth::addClientCertChain(Builder& builder, const std::list<CCertificateInfoTlv*>& certTlvList)
{
    XmlAggAuthWriter& aggAuthWriter = builder.writer();
    // Certificate chains exist only in version 2 requests; with version 1 the list is ignored
    // without a refusal.
    if (m_eAggAuthVersion != AGGAUTH_VERSION_2) {
        return;
    }
    const char kStoreMissing[] = "cert-store attribute is required for the client-cert-chain.";
    for (const CCertificateInfoTlv* info : certTlvList) {
        if (info == nullptr) {
            continue;
        }
        // Stays false when the entry does not carry the flag, and the certificate itself is then
        // required below.
        bool viaProtocol = false;
        if (info->HasCertExchangedViaProtocol() && info->GetCertExchangedViaProtocol(viaProtocol) != 0) {
            CAPPLOG_DEBUG(DBG_Error, "Failed to retrieve the value for client-cert-exchanged-via-protocol. Will continue.");
            continue;
        }
        std::string store;
        // An entry lacking a needed value is logged and skipped, and the document goes on without
        // it. A value that is there but cannot be written refuses the whole document through the
        // builder.
        if (!info->HasCertStoreMultiCertAuth() || info->GetCertStoreMultiCertAuth(store) != 0) {
            CAPPLOG_DEBUG(DBG_Error, "%s", kStoreMissing);
            continue;
        }
        TStrPairList chainAttributes{{"cert-store", store}};
        if (viaProtocol) {
            const long status = aggAuthWriter.startElement("client-cert-chain", &chainAttributes);
            builder.check(status, "certificate store");
            // An element that did not start must not be ended, or the end would not match the
            // element that is open.
            if (status == 0) {
                builder.field("client-cert-sent-via-protocol", std::string(), "client certificate");
                aggAuthWriter.endElement("client-cert-chain");
            }
            continue;
        }
        std::string certificate;
        std::string format;
        std::string signature;
        std::string hashAlgorithm;
        // All four values are fetched before client-cert-chain is opened, so an incomplete entry
        // leaves no half-written chain behind.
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
        const long status = aggAuthWriter.startElement("client-cert-chain", &chainAttributes);
        builder.check(status, "certificate store");
        if (status != 0) {
            continue;
        }
        TStrPairList certAttributes{{"cert-format", format}};
        builder.field("client-cert", certificate, "client certificate", &certAttributes);
        TStrPairList signatureAttributes{{"hash-algorithm-chosen", hashAlgorithm}};
        builder.field("client-cert-auth-signature", signature, "client certificate signature", &signatureAttributes);
        aggAuthWriter.endElement("client-cert-chain");
    }
}
