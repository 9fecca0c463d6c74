// A `custom-attr` element from outside: every question has an answer, the
// auto-dismiss timeout stays within its range and per-application policies
// come without line feeds.
#include <cstdint>
#include <string>

#include "Common/Xml/CCustomAttributes.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("custom_attributes_fuzz");
    // An exact-size copy, so that any read past the end is caught.
    const std::string document(reinterpret_cast<const char*>(data), size);
    long status = -1;
    XmlHierarchicalMgr mgr(status, document, false, true);
    if (mgr.getRootElement() == nullptr) {
        return 0;
    }
    const CCustomAttributes attrs(*mgr.getRootElement());
    unsigned timeout = 12345;
    if (attrs.IsDeferredUpdateAutoDismissEnabled(timeout)) {
        check(timeout <= 300);
    } else {
        check(timeout == 12345);
    }
    for (const std::string& blob : attrs.GetPerAppPolicyBlob()) {
        check(blob.find('\n') == std::string::npos);
    }
    check(!attrs.GetDeferredUpdateMinimumVersion().empty());
    check(!attrs.GetComplianceModuleDeferredUpdateMinimumVersion().empty());
    attrs.IsDeferredUpdateAllowed();
    attrs.IsComplianceModuleDeferredUpdateAllowed();
    attrs.DeferUpdateOnAutoDismiss();
    attrs.IsSkipUpdateOnUnsupportedOS();
    attrs.UseLocalProfileAsAlternative();
    attrs.IsCircumventHostFiltering();
    attrs.IsTunnelFromAnySource();
    attrs.IsSkipDhcpServerRoute();
    attrs.IsMgmtTunnelAllAllowed();
    attrs.IsTunnelOptimizationsEnabled();
    attrs.GetDynamicSplitExcludeDomains();
    attrs.GetDynamicSplitIncludeDomains();
    attrs.GetSplitDnsExcludeDomains();
    attrs.IsOMtuCachingEnabled();
    for (ADDR_FAMILY af : {AF_ANY, AF_IPV4, AF_IPV6, AF_NONE}) {
        attrs.BypassVirtualSubnetsOnly(af);
    }
    return 0;
}
