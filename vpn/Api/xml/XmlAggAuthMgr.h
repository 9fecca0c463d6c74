#pragma once
// The parsed tree of one gateway reply (root "config-auth") with the
// questions the connection manager asks about it. Filled by
// AggAuth::processXML; a missing element answers false, null, empty text or
// an empty list.
#include <list>
#include <string>

#include "Api/xml/ReplyBounds.h"
#include "Common/Base/SecureString.h"
#include "Common/Xml/XmlHierarchicalMgr.h"

class XmlAggAuthMgr : public XmlHierarchicalMgr {
public:
    XmlAggAuthMgr();
    // Parses the reply text at once; status 0 or the parser's code.
    XmlAggAuthMgr(long& status, const std::string& xml, bool bEnableSchemaValidation);
    ~XmlAggAuthMgr() override;

    std::string getDocType() const;
    std::string getAggAuthVersion() const;
    const XmlHierarchicalElement* getAuthPart() const;
    const XmlHierarchicalElement* getConfigPart() const;
    // `custom-attr` anywhere under the first `opaque` found anywhere.
    const XmlHierarchicalElement* getCustomPart() const;
    bool isCertRequired() const;
    bool isMultiCertAuthRequired() const;
    std::string getMultiCertStore() const;
    std::list<std::string> getMultiCertHashAlgorithm() const;
    bool isCriticalErrorReceived() const;
    bool isSCEPEnabled() const;
    bool isEnrollNowEnabled() const;
    bool isNoPkgPresent() const;
    std::string getCSPort() const;
    bool isKelpwatchRequired() const;
    // Anywhere in the reply, as wiping strings.
    SecureString<std::string> getSessionToken() const;
    SecureString<std::string> getSessionId() const;

    // The root element, for the reader that edits the kept tree.
    XmlHierarchicalElement* getMutableRoot();

    // The parse events pass the reply's bounds before they reach the tree;
    // past a bound the tree stops growing and the reply is to be refused.
    void startDocument() override;
    size_t maxAttributesPerElement() const override { return ReplyBounds::kMaxAttributesPerElement; }
    void documentRefused(const char* why) override { m_bounds.refuseDocument(why); }
    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& value) override;
    void addAttribute(const std::string& name, const std::string& value) override;
    // Why the last parse went past a bound; null when it did not.
    const char* boundsRefusal() const { return m_bounds.refusal(); }

private:
    ReplyBounds m_bounds;

    SecureString<std::string> valueOf(const char* name) const;
};
