// The gateway's custom attributes: defaults, ranges and the exact spellings
// each one accepts.
#include "Common/Xml/CCustomAttributes.h"

#include <gtest/gtest.h>

#include <string>

#include "Common/Xml/XmlHierarchicalMgr.h"
#include "support/CapturedLog.h"

using namespace testsupport;

namespace {

// The attributes as a `custom-attr` element parsed from text.
class Attrs {
public:
    // The children go into the text unescaped, so a case can hold nested elements and character
    // references. The ASSERT macros return from a void function and cannot be used in a
    // constructor, so a failed parse is recorded with the children as its message and construction
    // goes on.
    explicit Attrs(const std::string& children)
    {
        long status = -1;
        m_mgr = std::make_unique<XmlHierarchicalMgr>(status, "<custom-attr>" + children + "</custom-attr>", false,
                                                     true);
        EXPECT_EQ(0, status) << children;
        m_attrs = std::make_unique<CCustomAttributes>(*m_mgr->getRootElement());
    }
    // Lets a test write a->Getter() as if it held the attributes itself.
    const CCustomAttributes* operator->() const { return m_attrs.get(); }

private:
    // Declared before m_attrs and so destroyed after it: the parsed document outlives the
    // attributes built from its root element.
    std::unique_ptr<XmlHierarchicalMgr> m_mgr;
    std::unique_ptr<CCustomAttributes> m_attrs;
};

TEST(CCustomAttributes, DefaultsWhenNothingIsSent)
{
    Attrs a("");
    EXPECT_FALSE(a->IsDeferredUpdateAllowed());
    EXPECT_EQ("0.0.0", a->GetDeferredUpdateMinimumVersion());
    EXPECT_FALSE(a->IsComplianceModuleDeferredUpdateAllowed());
    EXPECT_EQ("0.0.0.0", a->GetComplianceModuleDeferredUpdateMinimumVersion());
    // The getter leaves its argument alone when the attribute is absent; 77 is a value that could
    // not come from a default of zero.
    unsigned timeout = 77;
    EXPECT_FALSE(a->IsDeferredUpdateAutoDismissEnabled(timeout));
    EXPECT_EQ(77u, timeout);
    EXPECT_FALSE(a->DeferUpdateOnAutoDismiss());
    // This switch and the tunnel optimizations are on when the gateway sends nothing; the other
    // switches in this test start off.
    EXPECT_TRUE(a->IsSkipUpdateOnUnsupportedOS());
    EXPECT_FALSE(a->UseLocalProfileAsAlternative());
    EXPECT_FALSE(a->IsCircumventHostFiltering());
    EXPECT_FALSE(a->IsTunnelFromAnySource());
    EXPECT_FALSE(a->IsSkipDhcpServerRoute());
    EXPECT_FALSE(a->IsMgmtTunnelAllAllowed());
    EXPECT_TRUE(a->IsTunnelOptimizationsEnabled());
    EXPECT_EQ("", a->GetDynamicSplitExcludeDomains());
    EXPECT_EQ("", a->GetDynamicSplitIncludeDomains());
    EXPECT_EQ("", a->GetSplitDnsExcludeDomains());
    EXPECT_FALSE(a->IsOMtuCachingEnabled());
    EXPECT_FALSE(a->BypassVirtualSubnetsOnly(AF_IPV4));
    EXPECT_TRUE(a->GetPerAppPolicyBlob().empty());
}

TEST(CCustomAttributes, AutoDismissTimeoutRange)
{
    // The range is 0 to 300 with both ends included. A leading blank or plus sign is accepted, but
    // anything after the digits refuses the value, even a blank or a line feed. The long numbers
    // guard against wrapping: in 32 bits 4294967296 would become 0 and -4294967295 would become 1,
    // both inside the range.
    const struct {
        const char* text;
        bool enabled;
        unsigned timeout;
    } cases[] = {
        {"0", true, 0},      {"300", true, 300},  {" 30", true, 30},  {"+30", true, 30},  {"301", false, 7},
        {"30 ", false, 7},   {"-1", false, 7},    {"abc", false, 7},  {"", false, 7},     {"3O", false, 7},
        {"0x10", false, 7},  {"30\n", false, 7},  {"1e2", false, 7},  {"4294967296", false, 7},
        {"99999999999999999999999", false, 7},     {"-4294967295", false, 7},
    };
    for (const auto& c : cases) {
        Attrs a(std::string("<DeferredUpdateDismissTimeout>") + c.text + "</DeferredUpdateDismissTimeout>");
        // 7 lies inside the accepted range but is the value of no row, so finding it afterwards
        // shows that a refused text did not touch the argument.
        unsigned timeout = 7;
        EXPECT_EQ(c.enabled, a->IsDeferredUpdateAutoDismissEnabled(timeout)) << "'" << c.text << "'";
        EXPECT_EQ(c.timeout, timeout) << "'" << c.text << "'";
    }
}

TEST(CCustomAttributes, ExactSpellings)
{
    // Each row pairs the children with a getter, held as a plain function pointer, which works
    // because the lambdas capture nothing. The two switches that default to on differ: the tunnel
    // optimizations stay on only for the exact text true, so TRUE or an empty element turns them
    // off, while the unsupported-system switch stays on for a text such as no and goes off for
    // false. Blanks are not trimmed, so " true" does not count as true.
    const struct {
        const char* children;
        bool (*ask)(const CCustomAttributes&);
        bool expected;
    } cases[] = {
        {"<TunnelOptimizationsEnabled>true</TunnelOptimizationsEnabled>",
         [](const CCustomAttributes& a) { return a.IsTunnelOptimizationsEnabled(); }, true},
        {"<TunnelOptimizationsEnabled>TRUE</TunnelOptimizationsEnabled>",
         [](const CCustomAttributes& a) { return a.IsTunnelOptimizationsEnabled(); }, false},
        {"<TunnelOptimizationsEnabled></TunnelOptimizationsEnabled>",
         [](const CCustomAttributes& a) { return a.IsTunnelOptimizationsEnabled(); }, false},
        {"<SkipUpdateOnUnsupportedOS>no</SkipUpdateOnUnsupportedOS>",
         [](const CCustomAttributes& a) { return a.IsSkipUpdateOnUnsupportedOS(); }, true},
        {"<SkipUpdateOnUnsupportedOS>false</SkipUpdateOnUnsupportedOS>",
         [](const CCustomAttributes& a) { return a.IsSkipUpdateOnUnsupportedOS(); }, false},
        {"<DeferredUpdateDismissResponse>defer</DeferredUpdateDismissResponse>",
         [](const CCustomAttributes& a) { return a.DeferUpdateOnAutoDismiss(); }, true},
        {"<DeferredUpdateDismissResponse>Defer</DeferredUpdateDismissResponse>",
         [](const CCustomAttributes& a) { return a.DeferUpdateOnAutoDismiss(); }, false},
        // The first child of a name counts.
        {"<DeferredUpdateAllowed>false</DeferredUpdateAllowed><DeferredUpdateAllowed>true</DeferredUpdateAllowed>",
         [](const CCustomAttributes& a) { return a.IsDeferredUpdateAllowed(); }, false},
        {"<DeferredUpdateAllowed> true</DeferredUpdateAllowed>",
         [](const CCustomAttributes& a) { return a.IsDeferredUpdateAllowed(); }, false},
        {"<DeferredUpdateAllowed_ComplianceModule>true</DeferredUpdateAllowed_ComplianceModule>",
         [](const CCustomAttributes& a) { return a.IsComplianceModuleDeferredUpdateAllowed(); }, true},
        {"<UseLocalProfileAsAlternative>true</UseLocalProfileAsAlternative>",
         [](const CCustomAttributes& a) { return a.UseLocalProfileAsAlternative(); }, true},
        {"<circumvent-host-filtering>true</circumvent-host-filtering>",
         [](const CCustomAttributes& a) { return a.IsCircumventHostFiltering(); }, true},
        {"<tunnel-from-any-source>true</tunnel-from-any-source>",
         [](const CCustomAttributes& a) { return a.IsTunnelFromAnySource(); }, true},
        {"<no-dhcp-server-route>true</no-dhcp-server-route>",
         [](const CCustomAttributes& a) { return a.IsSkipDhcpServerRoute(); }, true},
        {"<ManagementTunnelAllAllowed>true</ManagementTunnelAllAllowed>",
         [](const CCustomAttributes& a) { return a.IsMgmtTunnelAllAllowed(); }, true},
        {"<OMtuCachingEnabled>true</OMtuCachingEnabled>",
         [](const CCustomAttributes& a) { return a.IsOMtuCachingEnabled(); }, true},
        // AF_ANY asks the V6 attribute, AF_NONE the V4 one.
        {"<BypassVirtualSubnetsOnlyV6>true</BypassVirtualSubnetsOnlyV6>",
         [](const CCustomAttributes& a) { return a.BypassVirtualSubnetsOnly(AF_ANY); }, true},
        {"<BypassVirtualSubnetsOnlyV6>true</BypassVirtualSubnetsOnlyV6>",
         [](const CCustomAttributes& a) { return a.BypassVirtualSubnetsOnly(AF_IPV4); }, false},
        {"<BypassVirtualSubnetsOnlyV4>true</BypassVirtualSubnetsOnlyV4>",
         [](const CCustomAttributes& a) { return a.BypassVirtualSubnetsOnly(AF_NONE); }, true},
        {"<BypassVirtualSubnetsOnlyV4>true</BypassVirtualSubnetsOnlyV4>",
         [](const CCustomAttributes& a) { return a.BypassVirtualSubnetsOnly(AF_IPV6); }, false},
        // A nested element of that name is no attribute.
        {"<x><UseLocalProfileAsAlternative>true</UseLocalProfileAsAlternative></x>",
         [](const CCustomAttributes& a) { return a.UseLocalProfileAsAlternative(); }, false},
    };
    for (const auto& c : cases) {
        Attrs a(c.children);
        // The getters take a reference, so the pointer behind the arrow operator is fetched by
        // name and dereferenced.
        EXPECT_EQ(c.expected, c.ask(*a.operator->())) << c.children;
    }
}

TEST(CCustomAttributes, TextsVersionsAndPerAppPolicies)
{
    // An empty minimum version falls back to the default, as if it had not been sent. The first
    // perapp text holds two plain line feeds and one carriage return given as a character
    // reference; the reference is needed because an XML parser turns a literal carriage return
    // into a line feed.
    Attrs a("<DeferredUpdateMinimumVersion></DeferredUpdateMinimumVersion>"
            "<DeferredUpdateMinimumVersion_ComplianceModule>4.3.2.1</DeferredUpdateMinimumVersion_ComplianceModule>"
            "<dynamic-split-exclude-domains> a.example, b.example </dynamic-split-exclude-domains>"
            "<dynamic-split-include-domains>c.example</dynamic-split-include-domains>"
            "<split-dns-exclude-domains>d.example</split-dns-exclude-domains>"
            "<perapp>ab\ncd&#13;\n</perapp><other/><perapp>ef</perapp><perapp></perapp>");
    EXPECT_EQ("0.0.0", a->GetDeferredUpdateMinimumVersion());
    EXPECT_EQ("4.3.2.1", a->GetComplianceModuleDeferredUpdateMinimumVersion());
    // Domain lists come back as sent, with the blanks at both ends and after the comma; a caller
    // that splits them has to deal with these.
    EXPECT_EQ(" a.example, b.example ", a->GetDynamicSplitExcludeDomains());
    EXPECT_EQ("c.example", a->GetDynamicSplitIncludeDomains());
    EXPECT_EQ("d.example", a->GetSplitDnsExcludeDomains());
    // Unlike the single-valued attributes, where the first child counts, every perapp child adds
    // an entry, in document order and across the other element between them. Line feeds are
    // dropped from the text and the carriage return stays, so the first one becomes abcd and a
    // carriage return. An empty element still adds an empty entry.
    EXPECT_EQ((std::vector<std::string>{"abcd\r", "ef", ""}), a->GetPerAppPolicyBlob());
}

TEST(CCustomAttributes, NamesAndLogging)
{
    // The capture has to start before the attributes are built, because the lines checked below
    // are logged during construction.
    CapturedLog log;
    Attrs a("<DeferredUpdateAllowed>true</DeferredUpdateAllowed><Surprise>x%sy</Surprise>"
            "<deferredupdateallowed>true</deferredupdateallowed>");
    EXPECT_TRUE(log.has("Found custom attribute DeferredUpdateAllowed=true"));
    // The %s in the value must come out literally, which shows that text from the gateway is not
    // used as a format string.
    EXPECT_TRUE(log.has("Ignoring unknown custom attribute Surprise=x%sy"));
    // Names are compared with case, so the lower-case spelling is an unknown attribute and not a
    // second DeferredUpdateAllowed.
    EXPECT_TRUE(log.has("Ignoring unknown custom attribute deferredupdateallowed=true"));
    EXPECT_TRUE(a->IsDeferredUpdateAllowed());
    EXPECT_TRUE(a->isValidAttribute("perapp"));
    EXPECT_FALSE(a->isValidAttribute("Perapp"));
    EXPECT_FALSE(a->isValidAttribute(""));

    // The old entry must be gone afterwards: the call replaces the list and does not append to it.
    std::list<std::string> postTunnel{"left over"};
    CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
    // Comparing whole lists fixes the order as well as the names, so a new post-tunnel attribute
    // has to be added here in its place.
    EXPECT_EQ((std::list<std::string>{"circumvent-host-filtering", "tunnel-from-any-source", "no-dhcp-server-route",
                                      "dynamic-split-exclude-domains", "dynamic-split-include-domains",
                                      "split-dns-exclude-domains", "perapp", "ManagementTunnelAllAllowed",
                                      "OMtuCachingEnabled", "BypassVirtualSubnetsOnlyV4",
                                      "BypassVirtualSubnetsOnlyV6"}),
              postTunnel);
    // Keeps the two sets of names in step: a post-tunnel name that the validity check did not know
    // would fail here.
    for (const std::string& name : postTunnel) {
        EXPECT_TRUE(a->isValidAttribute(name)) << name;
    }
}

}  // namespace
