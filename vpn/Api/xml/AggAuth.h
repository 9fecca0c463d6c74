#pragma once
// The client's side of the aggregate-authentication conversation with the
// secure gateway: what the gateway has handed out so far (session token and
// id, the opaque element to echo, the last authentication form, the
// configuration, the offered package version), the chosen group and the
// protocol version, and the builders of every request document.
//
// One per connection manager, used on its thread only. Replies are read into
// the same object by processXML, which fills what the builders echo:
//
//   AggAuth agg;
//   const AggAuthDocument init = agg.CreateInitXML(AGGAUTH_VERSION_2);
//   XmlAggAuthMgr reply;
//   if (agg.processXML(body, reply, true) == 0 && reply.getDocType() == "auth-request") {
//       const AggAuthDocument answer = agg.CreateAuthReplyXML(answers, nullptr);
//       if (answer.refused()) { tell the user answer.refusedField; send nothing }
//   }
//
// A document is built whole or refused whole: a value it cannot carry (a
// Latin-1 byte or an ESC in a password, a form field whose name is no XML
// name) refuses the document, which then has no text, and names the field;
// the sender tells the user and sends nothing. The session token and id are
// wiping strings, and so is every document's text.
#include <list>
#include <map>
#include <string>
#include <string_view>

#include "Api/xml/AggAuthDocument.h"
#include "Api/xml/AggAuthVersion.h"
#include "Common/Base/SecureString.h"
#include "Common/Xml/XmlHierarchicalElement.h"
#include "Common/Xml/XmlTypes.h"
#include "errors/AGGAUTHErrors.h"

class CCertificateInfoTlv;
class XmlAggAuthMgr;
class XmlAggAuthWriter;

class AggAuth {
public:
    AggAuth();
    virtual ~AggAuth();
    AggAuth(const AggAuth&) = delete;
    AggAuth& operator=(const AggAuth&) = delete;

    // Forgets the session token and id and the saved authentication form's
    // text and children.
    void Clear();

    void SetAggAuthVersion(AGGAUTH_VERSION eAggAuthVersion) { m_eAggAuthVersion = eAggAuthVersion; }
    AGGAUTH_VERSION GetAggAuthVersion() const { return m_eAggAuthVersion; }

    void SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess);
    // Replaces the process-wide device attributes and MAC addresses of `init`.
    void SetQVIdexParameters(const TStrPairList& QVIdexinfo, const std::map<std::string, bool>& rMacAddressMap);

    const std::string& getSessionToken() const { return m_strSessionToken; }
    const std::string& getSessionId() const { return m_strSessionId; }
    std::string getAvailableVersion() const { return m_strAvailableVersion; }

    // Request documents, each whole or refused (AggAuthDocument.h); the
    // state each builder changes changes either way.
    AggAuthDocument CreateInitXML(AGGAUTH_VERSION eAggAuthVersion);
    // Version 2 only for the exact text "2".
    AggAuthDocument CreateInitXML(std::string tstrAggAuthVersion);
    AggAuthDocument CreateInitXMLusingCachedAggAuthVersion();
    AggAuthDocument CreateCertFailXML();
    // certTlvList may be null.
    AggAuthDocument CreateAuthReplyXML(TStrPairList& credList, const std::list<CCertificateInfoTlv*>* certTlvList);
    AggAuthDocument CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                      const std::string& ssoHashMethod, const TStrPairList& credList);
    // Forgets the session and the saved opaque element afterwards.
    AggAuthDocument CreateLogoutXML(const std::string& logoutReason);
    AggAuthDocument CreateConfigRequestXML(const std::string& strSessionToken, const std::string& strSessionId);
    AggAuthDocument CreateAckXML();

    // Client-side checks of a new password or PIN before the answer is sent,
    // chosen by the `id` of the saved authentication form.
    long verifyCredentials(const TStrPairList& credList);

    // Reads one gateway reply into `mgr` and keeps what later requests echo.
    // No state changes on a failure.
    long processXML(const std::string& strXML, XmlAggAuthMgr& mgr, bool bSkipPostTunnelConfig);
    void saveOpaqueForSG(const XmlHierarchicalElement& root);
    void saveAuthPart(const XmlHierarchicalElement& root);
    // With the flag, the post-tunnel custom attributes are deleted from the
    // given tree itself before the copy is kept.
    void saveConfigPart(XmlHierarchicalElement& root, bool bSkipPostTunnelConfig);

    // `custom-attr` under `opaque` of the saved configuration; null when
    // either is missing. Stays owned by this object.
    const XmlHierarchicalElement* getCustomPart() const;
    // The saved configuration as XML text, without declaration or root;
    // empty (logged) when a piece of it could not be written.
    std::string getConfigStr() const;
    // False, with strConfig empty, when a piece could not be written.
    static bool ElemtoXMLStr(const XmlHierarchicalElement& elem, std::string& strConfig);

    // A copy of a request or reply text fit for a log: the content of every
    // secret element (session token and id, passwords, posture token, single
    // sign-on session) replaced by "****".
    static std::string Mask(const std::string& strSrc);
    // The masked form of the text's first maxBytes bytes, itself at most
    // maxBytes long, for a log line that holds no more: the rest of the text
    // is neither read nor copied. A secret element the cut goes through is
    // hidden from its start tag on, never shown in part.
    static std::string MaskExcerpt(const std::string& strSrc, size_t maxBytes = kLogExcerptBytes);
    // What one log line can show of a text.
    static const size_t kLogExcerptBytes = 2048;

    // Set to "1" and emptied by the connection manager only.
    std::string m_strInUseFlag;

private:
    class Builder;

    void addClientCertChain(Builder& builder, const std::list<CCertificateInfoTlv*>& certTlvList);
    void forgetSession();
    void addOpaqueIfSaved(Builder& builder) const;
    void addGroups(Builder& builder) const;

    SecureString<std::string> m_strSessionToken;
    SecureString<std::string> m_strSessionId;
    std::string m_strAvailableVersion;
    std::string m_strGroupSelect;
    std::string m_strGroupAccess;
    XmlHierarchicalElement mo_elemOpaqueForSG;
    XmlHierarchicalElement mo_elemConfig;
    XmlHierarchicalElement mo_elemAuthRequest;
    AGGAUTH_VERSION m_eAggAuthVersion;
};
