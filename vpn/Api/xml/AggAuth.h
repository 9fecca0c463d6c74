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
//   std::string init = agg.CreateInitXML(AGGAUTH_VERSION_2);
//   XmlAggAuthMgr reply;
//   if (agg.processXML(body, reply, true) == 0 && reply.getDocType() == "auth-request") {
//       agg.CreateAuthReplyXML(answers, replyXml, nullptr);
//   }
//
// The session token and id are wiping strings; documents that carry
// credentials belong to the caller, who wipes them after sending.
#include <list>
#include <map>
#include <string>

#include "Api/xml/AggAuthVersion.h"
#include "Common/Utility/SecureString.h"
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

    // Request documents. Each returns the whole document; none fails.
    std::string CreateInitXML(AGGAUTH_VERSION eAggAuthVersion);
    // Version 2 only for the exact text "2".
    std::string CreateInitXML(std::string tstrAggAuthVersion);
    std::string CreateInitXMLusingCachedAggAuthVersion();
    std::string CreateCertFailXML();
    // certTlvList may be null.
    void CreateAuthReplyXML(TStrPairList& credList, std::string& rtstrAuthReplyXml,
                            const std::list<CCertificateInfoTlv*>* certTlvList);
    std::string CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                  const std::string& ssoHashMethod, const TStrPairList& credList);
    // Forgets the session and the saved opaque element afterwards.
    std::string CreateLogoutXML(const std::string& logoutReason);
    std::string CreateConfigRequestXML(const std::string& strSessionToken, const std::string& strSessionId);
    std::string CreateAckXML();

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
    // The saved configuration as XML text, without declaration or root.
    std::string getConfigStr() const;
    static void ElemtoXMLStr(const XmlHierarchicalElement& elem, std::string& strConfig);

    // A copy of a request or reply text fit for a log: the content of every
    // secret element (session token and id, passwords, posture token, single
    // sign-on session) replaced by "****".
    static std::string Mask(const std::string& strSrc);

    // Set to "1" and emptied by the connection manager only.
    std::string m_strInUseFlag;

private:
    void addClientCertChain(XmlAggAuthWriter& aggAuthWriter, const std::list<CCertificateInfoTlv*>& certTlvList);
    void forgetSession();
    void addOpaqueIfSaved(XmlAggAuthWriter& writer) const;
    void addGroups(XmlAggAuthWriter& writer) const;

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
