/*
 * Reads typed settings out of an XML element whose child elements are named attributes.
 * Construction builds the list of known names and logs the children as found or unknown. The
 * getters do not use that list: they search the children by name at each call and turn the text
 * into a flag, a string, a timeout or a list, with a fixed result for a missing attribute.
 */
#include "Common/Xml/CCustomAttributes.h"

#include <sstream>

#include "Common/Logging/CAppLog.h"

namespace {

// Names match exactly, case included. An attribute with a getter but no entry here can still be
// read, yet is logged as unknown.
const char* const kValidAttributes[] = {
    "DeferredUpdateAllowed",
    "DeferredUpdateMinimumVersion",
    "DeferredUpdateAllowed_ComplianceModule",
    "DeferredUpdateMinimumVersion_ComplianceModule",
    "DeferredUpdateDismissTimeout",
    "DeferredUpdateDismissResponse",
    "SkipUpdateOnUnsupportedOS",
    "circumvent-host-filtering",
    "tunnel-from-any-source",
    "no-dhcp-server-route",
    "dynamic-split-exclude-domains",
    "dynamic-split-include-domains",
    "split-dns-exclude-domains",
    "perapp",
    "ManagementTunnelAllAllowed",
    "TunnelOptimizationsEnabled",
    "OMtuCachingEnabled",
    "BypassVirtualSubnetsOnlyV4",
    "BypassVirtualSubnetsOnlyV6",
    "UseLocalProfileAsAlternative",
};

// Inclusive limit: 300 is accepted, 301 refused.
const unsigned kMaxDismissTimeoutSeconds = 300;

}  // namespace

CCustomAttributes::CCustomAttributes(const XmlHierarchicalElement& customAttrs) : m_xmlCustomAttrs(customAttrs)
{
    // The list must be filled before the check, or every attribute would be logged as unknown.
    initialize();
    checkCustomAttributes();
}

CCustomAttributes::~CCustomAttributes() = default;

void CCustomAttributes::initialize()
{
    m_listValidAttributes.assign(std::begin(kValidAttributes), std::end(kValidAttributes));
}

bool CCustomAttributes::isValidAttribute(const std::string& tstrAttr) const
{
    for (const std::string& name : m_listValidAttributes) {
        if (name == tstrAttr) {
            return true;
        }
    }
    return false;
}

// Only logs: an attribute reported as ignored stays in the XML element.
void CCustomAttributes::checkCustomAttributes() const
{
    for (const XmlHierarchicalElement* child : m_xmlCustomAttrs.getChildElements()) {
        if (child == nullptr) {
            continue;
        }
        const std::string name = child->getElementName();
        if (isValidAttribute(name)) {
            CAPPLOG_DEBUG(DBG_Informational, "Found custom attribute %s=%s", name.c_str(),
                          child->getElementValue().c_str());
        } else {
            CAPPLOG_DEBUG(DBG_Warning, "Ignoring unknown custom attribute %s=%s", name.c_str(),
                          child->getElementValue().c_str());
        }
    }
}

void CCustomAttributes::GetPostTunnelCustomAttributes(std::list<std::string>& rPostTunnelCustAttrs)
{
    static const char* const kPostTunnel[] = {
        "circumvent-host-filtering",     "tunnel-from-any-source",        "no-dhcp-server-route",
        "dynamic-split-exclude-domains", "dynamic-split-include-domains", "split-dns-exclude-domains",
        "perapp",                        "ManagementTunnelAllAllowed",    "OMtuCachingEnabled",
        "BypassVirtualSubnetsOnlyV4",    "BypassVirtualSubnetsOnlyV6",
    };
    // Replaces whatever the caller's list held.
    rPostTunnelCustAttrs.assign(std::begin(kPostTunnel), std::end(kPostTunnel));
}

const XmlHierarchicalElement* CCustomAttributes::find(const char* name) const
{
    return m_xmlCustomAttrs.findChildElement(name, std::string(), std::string());
}

// A missing attribute and an empty one both give empty text; where the difference matters, as in
// IsTunnelOptimizationsEnabled, the caller uses find.
std::string CCustomAttributes::valueOf(const char* name) const
{
    const XmlHierarchicalElement* attr = find(name);
    return attr != nullptr ? attr->getElementValue() : std::string();
}

// Only the exact text true counts, so True, 1 and a missing attribute are all false.
bool CCustomAttributes::isTrue(const char* name) const { return valueOf(name) == "true"; }

bool CCustomAttributes::IsDeferredUpdateAllowed() const { return isTrue("DeferredUpdateAllowed"); }

std::string CCustomAttributes::GetDeferredUpdateMinimumVersion() const
{
    const std::string version = valueOf("DeferredUpdateMinimumVersion");
    // A missing or empty value becomes a version of zeros, here with three parts; the compliance
    // module's default has four.
    return version.empty() ? "0.0.0" : version;
}

bool CCustomAttributes::IsComplianceModuleDeferredUpdateAllowed() const
{
    return isTrue("DeferredUpdateAllowed_ComplianceModule");
}

std::string CCustomAttributes::GetComplianceModuleDeferredUpdateMinimumVersion() const
{
    const std::string version = valueOf("DeferredUpdateMinimumVersion_ComplianceModule");
    return version.empty() ? "0.0.0.0" : version;
}

// uiTimeout is written only when the result is true, so a caller must check the result before
// using it.
bool CCustomAttributes::IsDeferredUpdateAutoDismissEnabled(unsigned int& uiTimeout) const
{
    const XmlHierarchicalElement* attr = find("DeferredUpdateDismissTimeout");
    if (attr == nullptr) {
        return false;
    }
    // The stream reaches its end only if the digits run to the last character: 30 is accepted,
    // while 30s and 2.5 stop early and are refused. Empty text or a number too large for long long
    // sets the fail state. 0 is a valid timeout.
    std::istringstream in(attr->getElementValue());
    long long seconds = 0;
    in >> seconds;
    // The whole text must be the number: trailing characters, blanks
    // included, refuse it, and so do negative values.
    if (in.fail() || !in.eof() || seconds < 0 || seconds > kMaxDismissTimeoutSeconds) {
        return false;
    }
    uiTimeout = static_cast<unsigned int>(seconds);
    return true;
}

// Any other response, or none, gives false.
bool CCustomAttributes::DeferUpdateOnAutoDismiss() const { return valueOf("DeferredUpdateDismissResponse") == "defer"; }

// On by default: only the exact text false turns it off, so a missing attribute or any other value
// gives true.
bool CCustomAttributes::IsSkipUpdateOnUnsupportedOS() const { return valueOf("SkipUpdateOnUnsupportedOS") != "false"; }

bool CCustomAttributes::UseLocalProfileAsAlternative() const { return isTrue("UseLocalProfileAsAlternative"); }

bool CCustomAttributes::IsCircumventHostFiltering() const { return isTrue("circumvent-host-filtering"); }

bool CCustomAttributes::IsTunnelFromAnySource() const { return isTrue("tunnel-from-any-source"); }

bool CCustomAttributes::IsSkipDhcpServerRoute() const { return isTrue("no-dhcp-server-route"); }

bool CCustomAttributes::IsMgmtTunnelAllAllowed() const { return isTrue("ManagementTunnelAllAllowed"); }

bool CCustomAttributes::IsTunnelOptimizationsEnabled() const
{
    // Missing means enabled, but an attribute that is present must say true: the text yes disables
    // it here, whereas IsSkipUpdateOnUnsupportedOS would take yes as true.
    return find("TunnelOptimizationsEnabled") == nullptr || isTrue("TunnelOptimizationsEnabled");
}

std::string CCustomAttributes::GetDynamicSplitExcludeDomains() const
{
    return valueOf("dynamic-split-exclude-domains");
}

std::string CCustomAttributes::GetDynamicSplitIncludeDomains() const
{
    return valueOf("dynamic-split-include-domains");
}

std::string CCustomAttributes::GetSplitDnsExcludeDomains() const { return valueOf("split-dns-exclude-domains"); }

bool CCustomAttributes::IsOMtuCachingEnabled() const { return isTrue("OMtuCachingEnabled"); }

bool CCustomAttributes::BypassVirtualSubnetsOnly(ADDR_FAMILY af) const
{
    // AF_NONE is treated like IPv4; every other family reads the IPv6 attribute.
    const bool v4 = af == AF_IPV4 || af == AF_NONE;
    return isTrue(v4 ? "BypassVirtualSubnetsOnlyV4" : "BypassVirtualSubnetsOnlyV6");
}

// Each perapp element gives one entry, in child order, even when its text is empty.
std::vector<std::string> CCustomAttributes::GetPerAppPolicyBlob() const
{
    std::vector<std::string> blobs;
    for (const XmlHierarchicalElement* child : m_xmlCustomAttrs.getChildElements()) {
        if (child == nullptr || child->getElementName() != "perapp") {
            continue;
        }
        std::string blob;
        blob.reserve(child->getElementValue().size());
        for (const char c : child->getElementValue()) {
            // Dropping line feeds joins text wrapped over several lines: the lines ab and cd give
            // abcd. Other white space stays.
            if (c != '\n') {
                blob += c;
            }
        }
        blobs.push_back(blob);
    }
    return blobs;
}
