/*
 * Builds the tree of a reply from parse events and answers questions by looking elements up in it.
 * Each event goes to m_bounds first and reaches the base class only if accepted. A tree cut short
 * at a bound still answers every query, so boundsRefusal has to be asked before the answers are
 * used.
 */
#include "Api/xml/XmlAggAuthMgr.h"

#include "Common/Xml/XmlParser.h"

namespace {

const std::string kNone;

}  // namespace

XmlAggAuthMgr::XmlAggAuthMgr() = default;

// While the base is being constructed, virtual calls stop at the base's own handlers and m_bounds
// does not exist yet. In this body both are ready, so the parser reaches the overrides below.
XmlAggAuthMgr::XmlAggAuthMgr(long& status, const std::string& xml, bool bEnableSchemaValidation)
{
    // Parsed here, not by the base's constructor, so the events pass the bounds.
    XmlParser parser(this);
    status = parser.parseXml(xml, bEnableSchemaValidation);
}

XmlAggAuthMgr::~XmlAggAuthMgr() = default;

void XmlAggAuthMgr::startDocument()
{
    // A refusal left from an earlier parse would otherwise turn away every event of this one.
    m_bounds.reset();
    XmlHierarchicalMgr::startDocument();
}

void XmlAggAuthMgr::addElement(const std::string& name)
{
    // A refusal lasts, so the end events of elements already open are held back from the tree as
    // well.
    if (m_bounds.startElement(name)) {
        XmlHierarchicalMgr::addElement(name);
    }
}

void XmlAggAuthMgr::endElement(const std::string& name)
{
    if (m_bounds.endElement()) {
        XmlHierarchicalMgr::endElement(name);
    }
}

void XmlAggAuthMgr::setElementValue(const std::string& value)
{
    if (m_bounds.text(value)) {
        XmlHierarchicalMgr::setElementValue(value);
    }
}

void XmlAggAuthMgr::addAttribute(const std::string& name, const std::string& value)
{
    // Only the value is measured; the length of the name is not limited here.
    if (m_bounds.attribute(value.size())) {
        XmlHierarchicalMgr::addAttribute(name, value);
    }
}

// Edits made through this pointer show in every later query, because all of them read the same
// tree. The caller must not delete it.
XmlHierarchicalElement* XmlAggAuthMgr::getMutableRoot()
{
    // The base class owns the root it allocated and only hands it out const.
    return const_cast<XmlHierarchicalElement*>(getRootElement());
}

std::string XmlAggAuthMgr::getDocType() const
{
    const XmlHierarchicalElement* root = getRootElement();
    return root != nullptr ? root->getAttribute("type") : std::string();
}

std::string XmlAggAuthMgr::getAggAuthVersion() const
{
    const XmlHierarchicalElement* root = getRootElement();
    return root != nullptr ? root->getAttribute("aggregate-auth-version") : std::string();
}

const XmlHierarchicalElement* XmlAggAuthMgr::getAuthPart() const { return getChild("auth", kNone, kNone); }

const XmlHierarchicalElement* XmlAggAuthMgr::getConfigPart() const { return getChild("config", kNone, kNone); }

const XmlHierarchicalElement* XmlAggAuthMgr::getCustomPart() const
{
    const XmlHierarchicalElement* opaque = getDescendant("opaque", kNone, kNone);
    return opaque != nullptr ? opaque->getDescendant("custom-attr", kNone, kNone) : nullptr;
}

// Presence alone decides; the content of the element is not read.
bool XmlAggAuthMgr::isCertRequired() const { return getChild("client-cert-request", kNone, kNone) != nullptr; }

bool XmlAggAuthMgr::isMultiCertAuthRequired() const
{
    return getChild("multiple-client-cert-request", kNone, kNone) != nullptr;
}

std::string XmlAggAuthMgr::getMultiCertStore() const
{
    const XmlHierarchicalElement* request = getChild("multiple-client-cert-request", kNone, kNone);
    return request != nullptr ? request->getAttribute("cert-store") : std::string();
}

// Takes direct children in document order, keeping duplicates and empty values. An empty list
// means either no request or a request that names no algorithm; isMultiCertAuthRequired tells the
// two apart.
std::list<std::string> XmlAggAuthMgr::getMultiCertHashAlgorithm() const
{
    std::list<std::string> algorithms;
    const XmlHierarchicalElement* request = getChild("multiple-client-cert-request", kNone, kNone);
    if (request == nullptr) {
        return algorithms;
    }
    for (const XmlHierarchicalElement* child : request->getChildElements()) {
        if (child != nullptr && child->getElementName() == "hash-algorithm") {
            algorithms.push_back(child->getElementValue());
        }
    }
    return algorithms;
}

bool XmlAggAuthMgr::isCriticalErrorReceived() const { return getChild("error", kNone, kNone) != nullptr; }

// The comparison is exact, so "Enabled" answers false.
bool XmlAggAuthMgr::isSCEPEnabled() const { return getDescendantValue("scep") == "enabled"; }

bool XmlAggAuthMgr::isEnrollNowEnabled() const { return getDescendant("enrollnow", kNone, kNone) != nullptr; }

bool XmlAggAuthMgr::isNoPkgPresent() const { return getDescendant("nopkg", kNone, kNone) != nullptr; }

std::string XmlAggAuthMgr::getCSPort() const { return getDescendantValue("csport"); }

bool XmlAggAuthMgr::isKelpwatchRequired() const
{
    // Looked at in place: the posture token is not copied.
    const XmlHierarchicalElement* token = getDescendant("kelp-watch-token", kNone, kNone);
    return token != nullptr && !token->getElementValue().empty();
}

SecureString<std::string> XmlAggAuthMgr::getSessionToken() const { return valueOf("session-token"); }

SecureString<std::string> XmlAggAuthMgr::getSessionId() const { return valueOf("session-id"); }

// A missing element and an empty one give the same empty string, so callers cannot tell them
// apart.
SecureString<std::string> XmlAggAuthMgr::valueOf(const char* name) const
{
    const XmlHierarchicalElement* element = getDescendant(name, kNone, kNone);
    return element != nullptr ? SecureString<std::string>(element->getElementValue()) : SecureString<std::string>();
}
