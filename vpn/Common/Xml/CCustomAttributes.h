#pragma once
// Typed questions about the gateway's custom attributes: the children of
// `custom-attr` (under `config`/`opaque` of the `complete` reply), each an
// attribute name with its text as value. Holds its own copy of the element.
//
//   if (const XmlHierarchicalElement* custom = aggAuth.getCustomPart()) {
//       CCustomAttributes attrs(*custom);
//       bool fallback = attrs.UseLocalProfileAsAlternative();
//   }
//
// Every getter reads the first direct child of that name (empty text when
// there is none) and compares exactly. Unknown names are logged and ignored.
#include <list>
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"
#include "Common/Xml/XmlHierarchicalElement.h"

class CCustomAttributes {
public:
    explicit CCustomAttributes(const XmlHierarchicalElement& customAttrs);
    ~CCustomAttributes();

    bool isValidAttribute(const std::string& tstrAttr) const;
    // Names of the attributes that only matter once the tunnel is up; the
    // reply reader drops them when asked to skip post-tunnel settings.
    static void GetPostTunnelCustomAttributes(std::list<std::string>& rPostTunnelCustAttrs);

    bool IsDeferredUpdateAllowed() const;
    std::string GetDeferredUpdateMinimumVersion() const;
    bool IsComplianceModuleDeferredUpdateAllowed() const;
    std::string GetComplianceModuleDeferredUpdateMinimumVersion() const;
    // True with uiTimeout set for a whole decimal number of 0 to 300 seconds;
    // false with uiTimeout untouched otherwise.
    bool IsDeferredUpdateAutoDismissEnabled(unsigned int& uiTimeout) const;
    bool DeferUpdateOnAutoDismiss() const;
    bool IsSkipUpdateOnUnsupportedOS() const;
    bool UseLocalProfileAsAlternative() const;
    bool IsCircumventHostFiltering() const;
    bool IsTunnelFromAnySource() const;
    bool IsSkipDhcpServerRoute() const;
    bool IsMgmtTunnelAllAllowed() const;
    bool IsTunnelOptimizationsEnabled() const;
    std::string GetDynamicSplitExcludeDomains() const;
    std::string GetDynamicSplitIncludeDomains() const;
    std::string GetSplitDnsExcludeDomains() const;
    bool IsOMtuCachingEnabled() const;
    // AF_IPV4 and AF_NONE ask the V4 attribute, AF_IPV6 and AF_ANY the V6 one.
    bool BypassVirtualSubnetsOnly(ADDR_FAMILY af) const;
    // One entry per "perapp" child in document order, line feeds removed.
    std::vector<std::string> GetPerAppPolicyBlob() const;

private:
    void initialize();
    void checkCustomAttributes() const;
    const XmlHierarchicalElement* find(const char* name) const;
    std::string valueOf(const char* name) const;
    bool isTrue(const char* name) const;

    XmlHierarchicalElement m_xmlCustomAttrs;
    std::list<std::string> m_listValidAttributes;
};
