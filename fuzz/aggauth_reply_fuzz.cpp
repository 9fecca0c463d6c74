// A gateway reply from outside: reading it never fails other than with one of
// the reader's statuses, a reply that is read answers every question, its
// saved parts echo into requests that parse again, and Mask hides the session
// of whatever request follows.
#include <cstdint>
#include <string>

#include "Api/xml/AggAuth.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Xml/CCustomAttributes.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

namespace {

// A request that echoes parts of the reply parses again, unless the reply
// brought control characters in (XML 1.1 allows them as references, the 1.0
// documents we write do not).
bool parsesAsRequest(const std::string& document)
{
    for (const char c : document) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return true;
        }
    }
    long status = -1;
    XmlHierarchicalMgr mgr(status, document, false, true);
    return status == 0 && mgr.getRootElement() != nullptr &&
           mgr.getRootElement()->getElementName() == "config-auth";
}

void askEverything(const XmlAggAuthMgr& mgr)
{
    mgr.getDocType();
    mgr.getAggAuthVersion();
    mgr.getConfigPart();
    mgr.isCertRequired();
    mgr.isMultiCertAuthRequired();
    mgr.getMultiCertStore();
    mgr.getMultiCertHashAlgorithm();
    mgr.isCriticalErrorReceived();
    mgr.isSCEPEnabled();
    mgr.isEnrollNowEnabled();
    mgr.isNoPkgPresent();
    mgr.getCSPort();
    mgr.isKelpwatchRequired();
    mgr.getSessionToken();
    mgr.getSessionId();
    if (const XmlHierarchicalElement* auth = mgr.getAuthPart()) {
        XmlIfcMgr flat;
        ElemToFlatList(*auth, flat);
        check(!flat.getElementList().empty());
    }
    if (const XmlHierarchicalElement* custom = mgr.getCustomPart()) {
        CCustomAttributes attrs(*custom);
        unsigned timeout = 0;
        if (attrs.IsDeferredUpdateAutoDismissEnabled(timeout)) {
            check(timeout <= 300);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("aggauth_reply_fuzz");
    // An exact-size copy, so that any read past the end is caught.
    const std::string reply(reinterpret_cast<const char*>(data), size);

    AggAuth agg;
    agg.SetAggAuthVersion(AGGAUTH_VERSION_2);
    XmlAggAuthMgr mgr;
    const long rc = agg.processXML(reply, mgr, true);
    check(rc == 0 || rc == AGGAUTH_ERROR_NOTHING_TO_PARSE || rc == AGGAUTH_ERROR_FAILED_TO_PARSE_XML ||
          rc == AGGAUTH_ERROR_INVALID_XML_DOCUMENT || rc == AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT ||
          rc == AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE);
    AggAuth::Mask(reply);
    if (rc != 0) {
        return 0;
    }
    const std::string type = mgr.getDocType();
    check(type == "hello" || type == "auth-request" || type == "complete" || type == "auth-pending");
    askEverything(mgr);
    agg.getConfigStr();
    if (const XmlHierarchicalElement* custom = agg.getCustomPart()) {
        std::list<std::string> postTunnel;
        CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
        for (const std::string& name : postTunnel) {
            check(custom->findChildElement(name, "", "") == nullptr);
        }
    }
    agg.verifyCredentials({{"pin", "1234"}, {"verify_pin", "1234"}, {"new_password", "a"}});

    TStrPairList answers{{"username", "u"}, {"password", "p"}};
    // What a reply hands over (opaque element, session, configuration) was
    // read as XML, so every request that echoes it is built whole.
    const AggAuthDocument authReply = agg.CreateAuthReplyXML(answers, nullptr);
    check(!authReply.refused() && parsesAsRequest(authReply.text));
    const bool hadSession = !agg.getSessionToken().empty();
    const AggAuthDocument logout = agg.CreateLogoutXML("User Requested");
    check(!logout.refused() && parsesAsRequest(logout.text));
    if (hadSession) {
        check(AggAuth::Mask(logout.text).find("<session-token>****</session-token>") != std::string::npos);
    }
    const AggAuthDocument init = agg.CreateInitXML(AGGAUTH_VERSION_2);
    check(!init.refused() && parsesAsRequest(init.text));
    return 0;
}
