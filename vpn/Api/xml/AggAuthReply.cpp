// Reading one gateway reply into the conversation state.
#include "Api/xml/AggAuth.h"

#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlAggAuthWriter.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Xml/CCustomAttributes.h"
#include "Common/Xml/XmlParser.h"

#include <cctype>
#include <cstring>

namespace {

const std::string kNone;

// The encodings in which every ASCII byte stands for itself, so that the
// prolog can be read as bytes. Gateways send UTF-8.
bool isAsciiTransparent(std::string encoding)
{
    for (char& c : encoding) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return encoding == "UTF-8" || encoding == "US-ASCII" || encoding == "ISO-8859-1";
}

// The encoding an XML declaration at `at` names; empty when it names none.
std::string declaredEncoding(const std::string& text, size_t at)
{
    const size_t end = text.find("?>", at);
    const std::string decl = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t i = decl.find("encoding");
    if (i == std::string::npos) {
        return std::string();
    }
    i = decl.find_first_not_of(" \t\r\n", i + 8);
    if (i == std::string::npos || decl[i] != '=') {
        return std::string();
    }
    i = decl.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string::npos || (decl[i] != '"' && decl[i] != '\'')) {
        return std::string();
    }
    const size_t close = decl.find(decl[i], i + 1);
    return decl.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
}

// Why a reply is not even handed to the parser; null when it may be parsed.
//
// Replies never carry a document type declaration, and its internal subset is
// where entity tricks live, so one is refused outright. That check reads the
// prolog as bytes, which holds only when ASCII bytes stand for themselves, so
// every reply must: a NUL byte (UTF-16 and UTF-32), a first byte other than
// "<" (EBCDIC) or a declared encoding that recodes ASCII (UTF-7) refuses it.
const char* refusalOf(const std::string& text)
{
    if (text.size() > ReplyBounds::kMaxReplyBytes) {
        return "the reply is too large";
    }
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        return "the reply holds a NUL byte";
    }
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    i = text.find_first_not_of(" \t\r\n", i);
    if (i == std::string::npos || text[i] != '<') {
        return "the reply does not begin with markup";
    }
    if (text.compare(i, 5, "<?xml") == 0 && !declaredEncoding(text, i).empty() &&
        !isAsciiTransparent(declaredEncoding(text, i))) {
        return "the reply declares an encoding other than UTF-8";
    }
    for (; i != std::string::npos; i = text.find_first_not_of(" \t\r\n", i)) {
        if (text.compare(i, 9, "<!DOCTYPE") == 0) {
            return "the reply declares a document type";
        }
        const char* end = text.compare(i, 4, "<!--") == 0 ? "-->" : text.compare(i, 2, "<?") == 0 ? "?>" : nullptr;
        if (end == nullptr) {
            break;  // the root element, or junk the parser refuses
        }
        i = text.find(end, i + 2);
        if (i == std::string::npos) {
            break;
        }
        i += std::strlen(end);
    }
    return nullptr;
}

}  // namespace

long AggAuth::processXML(const std::string& strXML, XmlAggAuthMgr& mgr, bool bSkipPostTunnelConfig)
{
    if (strXML.empty()) {
        return AGGAUTH_ERROR_NOTHING_TO_PARSE;
    }
    if (const char* refusal = refusalOf(strXML)) {
        CAPPLOG_RC(DBG_Error, "AggAuth::processXML", AGGAUTH_ERROR_FAILED_TO_PARSE_XML,
                   "Unable to process response from Gateway. Refused: %s.", refusal);
        return AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
    }
    XmlParser parser(&mgr);
    // The parser's one scan of the reply checks the reply's attribute bound
    // too (the receiver names it), and a refusal by either comes back here.
    const long parseStatus = parser.parseXml(strXML, false);
    if (const char* refusal = mgr.boundsRefusal()) {
        CAPPLOG_RC(DBG_Error, "AggAuth::processXML", AGGAUTH_ERROR_FAILED_TO_PARSE_XML,
                   "Unable to process response from Gateway. Refused: %s.", refusal);
        return AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
    }
    if (parseStatus != 0) {
        CAPPLOG_RC(DBG_Error, "XmlParser::parseXml", parseStatus, "Unable to process response from Gateway.");
        return AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
    }
    XmlHierarchicalElement* root = mgr.getMutableRoot();
    if (root == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Missing root element in the xml document");
        return AGGAUTH_ERROR_INVALID_XML_DOCUMENT;
    }
    const std::string type = root->getAttribute("type");
    if (root->getElementName() != "config-auth" || type.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Received unknown xml document format");
        return AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT;
    }

    if (type == "hello" || type == "auth-pending") {
        return 0;
    }
    if (type == "auth-request") {
        saveOpaqueForSG(*root);
        saveAuthPart(*root);
        return 0;
    }
    if (type == "complete") {
        // Only the session's own elements count, not look-alikes nested deeper.
        if (const XmlHierarchicalElement* token = root->findChildElement("session-token", kNone, kNone)) {
            m_strSessionToken = token->getElementValue();
        }
        if (const XmlHierarchicalElement* id = root->findChildElement("session-id", kNone, kNone)) {
            m_strSessionId = id->getElementValue();
        }
        m_strAvailableVersion = root->getDescendantValue("pkgversion");
        saveConfigPart(*root, bSkipPostTunnelConfig);
        return 0;
    }
    CAPPLOG_DEBUG(DBG_Error, "Received xml document of unsupported type: %s", type.c_str());
    return AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE;
}

void AggAuth::saveOpaqueForSG(const XmlHierarchicalElement& root)
{
    const XmlHierarchicalElement* opaque = root.findChildElement("opaque", kNone, kNone);
    if (opaque != nullptr && opaque->getAttribute("is-for") == "sg") {
        mo_elemOpaqueForSG = *opaque;
    }
}

void AggAuth::saveAuthPart(const XmlHierarchicalElement& root)
{
    if (const XmlHierarchicalElement* auth = root.findChildElement("auth", kNone, kNone)) {
        mo_elemAuthRequest = *auth;
    }
}

void AggAuth::saveConfigPart(XmlHierarchicalElement& root, bool bSkipPostTunnelConfig)
{
    // The lookups answer const pointers; the elements belong to the root,
    // which the caller hands over for editing.
    auto* config = const_cast<XmlHierarchicalElement*>(root.findChildElement("config", kNone, kNone));
    if (config == nullptr) {
        return;
    }
    if (bSkipPostTunnelConfig) {
        const XmlHierarchicalElement* opaque = config->findChildElement("opaque", kNone, kNone);
        const XmlHierarchicalElement* custom =
            opaque != nullptr ? opaque->findChildElement("custom-attr", kNone, kNone) : nullptr;
        if (custom != nullptr) {
            std::list<std::string> postTunnel;
            CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
            const_cast<XmlHierarchicalElement*>(custom)->deleteChildElements(postTunnel);
        }
    }
    mo_elemConfig = *config;
}

const XmlHierarchicalElement* AggAuth::getCustomPart() const
{
    const XmlHierarchicalElement* opaque = mo_elemConfig.findChildElement("opaque", kNone, kNone);
    return opaque != nullptr ? opaque->findChildElement("custom-attr", kNone, kNone) : nullptr;
}

std::string AggAuth::getConfigStr() const
{
    std::string config;
    if (!mo_elemConfig.getElementName().empty() && !ElemtoXMLStr(mo_elemConfig, config)) {
        // Read from the gateway's reply, it always writes back: a part left
        // out would hand on (and hash) another configuration than the one
        // the gateway sent.
        CAPPLOG_DEBUG(DBG_Error, "The saved configuration could not be written back whole: none is handed on");
    }
    return config;
}

bool AggAuth::ElemtoXMLStr(const XmlHierarchicalElement& elem, std::string& strConfig)
{
    SecureString<std::string>::Reset(strConfig);
    XmlAggAuthWriter writer;
    writer.addElement(elem);
    return writer.getWholeDocument(strConfig);
}
