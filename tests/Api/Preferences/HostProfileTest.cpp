// The host entry's own operations: enumeration setters, copies and the log
// summary. How profile text reaches an entry is tested through the profile
// reader on real files (tests/Api/xml).
#include "Api/Preferences/HostProfile.h"

#include <gtest/gtest.h>

#include "support/CapturedLog.h"

using testsupport::CapturedLog;

// The constructor argument is the in-profile flag and comes back unchanged: true through
// isHostInProfile() here, false through getHostInProfile() on the last line.
TEST(HostProfile, FreshEntryHasTheDocumentedDefaults)
{
    HostProfile entry(true);
    EXPECT_EQ("Auto", entry.getCertificatePolicy());
    EXPECT_EQ("SSL", entry.getPrimaryProtocol());
    EXPECT_FALSE(entry.getStandardAuthOnly());
    EXPECT_TRUE(entry.isHostInProfile());
    EXPECT_TRUE(entry.getBackupServerList().empty());
    EXPECT_TRUE(entry.getLoadBalancingServerList().empty());
    EXPECT_TRUE(entry.getCertificatePinList().empty());
    EXPECT_TRUE(entry.getAlwaysConnectDomainList().empty());
    EXPECT_EQ("", entry.getHostAddress());
    EXPECT_FALSE(HostProfile(false).getHostInProfile());
}

TEST(HostProfile, EnumerationSettersStoreTheProfileSpellings)
{
    CapturedLog log;
    HostProfile entry(true);
    const struct {
        CertAuthMode mode;
        const char* stored;
    } policies[] = {{CertAuth_Manual, "Manual"}, {CertAuth_Disabled, "None"}, {CertAuth_Automatic, "Auto"}};
    for (const auto& c : policies) {
        // Starting each round from Manual means "None" and "Auto" can only come from the second
        // call. A setter that ignored the mode would leave "Manual" behind.
        entry.setCertificatePolicy(CertAuth_Manual);
        entry.setCertificatePolicy(c.mode);
        EXPECT_EQ(c.stored, entry.getCertificatePolicy());
    }
    entry.setCertificatePolicy(CertAuth_Manual);
    // A number outside the enumeration does not keep the old value. It replaces Manual with the
    // default and puts the number in the log.
    entry.setCertificatePolicy(static_cast<CertAuthMode>(7));
    EXPECT_EQ("Auto", entry.getCertificatePolicy());
    EXPECT_TRUE(log.has("Invalid cert auth mode: 7. Defaulting to Automatic."));

    entry.setPrimaryProtocol(PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ("IPsec", entry.getPrimaryProtocol());
    // Here too the fallback overwrites the IPsec stored just before, instead of leaving it in
    // place.
    entry.setPrimaryProtocol(PROTOCOL_TYPE_UNKNOWN);
    EXPECT_EQ("SSL", entry.getPrimaryProtocol());
    EXPECT_TRUE(log.has("Invalid ConnectProtocolType: 0. Defaulting to SSL."));

    // The string form is the one the profile uses and is not checked.
    entry.setPrimaryProtocol(std::string("whatever"));
    EXPECT_EQ("whatever", entry.getPrimaryProtocol());
    // Unlike the protocol string, this string is checked, and by exact case. The rejected "auto"
    // and the fallback are both read back as "Auto", so only the log line shows that the input was
    // refused.
    entry.setCertificatePolicy(std::string("auto"));
    EXPECT_EQ("Auto", entry.getCertificatePolicy());
    EXPECT_TRUE(log.has("Invalid certificate policy \"auto\" specified in profile. Defaulting to Automatic."));
}

// Storing an IKE method has two effects that go together: the name used in the profile and the
// standard-authentication-only flag. An unexpected method changes neither, and one particular
// method clears both.
TEST(HostProfile, IkeAuthenticationMethodTable)
{
    const struct {
        USER_AUTH_METHOD method;
        const char* name;
    } methods[] = {{USER_AUTH_IKE_RSA, "IKE-RSA"},
                   {USER_AUTH_IKE_ECDSA, "IKE-ECDSA"},
                   {USER_AUTH_IKE_EAP_MD5, "EAP-MD5"},
                   {USER_AUTH_IKE_EAP_MSCHAPv2, "EAP-MSCHAPv2"},
                   {USER_AUTH_IKE_EAP_GTC, "EAP-GTC"}};
    for (const auto& c : methods) {
        // A new entry starts with the flag false, so each method in the table has to set it by
        // itself.
        HostProfile entry(true);
        entry.setAuthMethodDuringIKENegotiation(c.method);
        EXPECT_EQ(c.name, entry.getAuthMethodDuringIKENegotiation());
        EXPECT_TRUE(entry.getStandardAuthOnly());
    }

    CapturedLog log;
    HostProfile entry(true);
    entry.setAuthMethodDuringIKENegotiation(USER_AUTH_IKE_RSA);
    // The entry already holds IKE-RSA. Each of these four values must leave that name and the flag
    // as they are, so a bad call cannot undo an earlier good one.
    for (USER_AUTH_METHOD other : {USER_AUTH_IKE_PSK, USER_AUTH_UNKNOWN, USER_AUTH_SSL_MACHINE_STORE_CERT,
                                   static_cast<USER_AUTH_METHOD>(99)}) {
        entry.setAuthMethodDuringIKENegotiation(other);
        EXPECT_EQ("IKE-RSA", entry.getAuthMethodDuringIKENegotiation());
        EXPECT_TRUE(entry.getStandardAuthOnly());
    }
    EXPECT_TRUE(log.has("Unexpected auth method: 2."));
    EXPECT_TRUE(log.has("Unexpected auth method: 99."));

    // This value is not treated as unexpected: it empties the name and turns the flag off,
    // although IKE-RSA was set before.
    entry.setAuthMethodDuringIKENegotiation(USER_AUTH_IKE_EAP_GLIMMERWAY);
    EXPECT_EQ("", entry.getAuthMethodDuringIKENegotiation());
    EXPECT_FALSE(entry.getStandardAuthOnly());
}

// Ten elements and three setters fill the source, so that a field missing from the copy is one
// that was not carried over rather than one that was never set.
TEST(HostProfile, CopyThroughTheInterfaceTakesOnlyItsFields)
{
    HostProfile source(true);
    const struct {
        const char* element;
        const char* value;
    } values[] = {{"HostName", "Head office"}, {"UserGroup", "staff"},         {"BackupServerList", "b1"},
                  {"CertificatePinList", "p1"}, {"AutomaticSCEPHost", "h/g"}, {"CAURL", "http://ca"},
                  {"ConnectOnDemand", "true"}, {"ActivateOnImport", "true"},  {"PrimaryProtocol", "IPsec"},
                  {"IKEIdentity", "id-1"}};
    // The name call selects the element that the following value call writes to, so the two have
    // to come in this order.
    for (const auto& v : values) {
        source.setActiveElementName(v.element);
        source.setActiveElementValue(v.value);
    }
    source.setCertificatePolicy(CertAuth_Manual);
    source.setCertAuthHash("AABB");
    source.setAuthMethodDuringIKENegotiation(USER_AUTH_IKE_EAP_MD5);

    // The static type of the reference picks the constructor. Passing source itself would select
    // the memberwise copy, which takes every field.
    const IHostData& asInterface = source;
    HostProfile copy(asInterface);
    EXPECT_EQ("Head office", copy.getHostName());
    // The source has no address: the copy stores the name as its address.
    EXPECT_EQ("Head office", copy.getHostAddress());
    // The description prints the stored address. getHostAddress() alone would not prove that the
    // name was stored, because it also returns the name when the address is empty.
    EXPECT_NE(std::string::npos, copy.GetDescription().find("Host=Head office\n"));
    EXPECT_EQ("Manual", copy.getCertificatePolicy());
    EXPECT_EQ("AABB", copy.getCertAuthHash());
    EXPECT_EQ("IPsec", copy.getPrimaryProtocol());
    EXPECT_TRUE(copy.getStandardAuthOnly());
    EXPECT_EQ("EAP-MD5", copy.getAuthMethodDuringIKENegotiation());
    EXPECT_EQ("id-1", copy.getIKEIdentity());
    EXPECT_TRUE(copy.isHostInProfile());
    // From here on the fields are those the source had set but the interface copy leaves at their
    // defaults: seven of the ten elements filled above.
    EXPECT_EQ("", copy.getUserGroup());
    EXPECT_TRUE(copy.getBackupServerList().empty());
    EXPECT_TRUE(copy.getCertificatePinList().empty());
    EXPECT_EQ("", copy.getAutomaticSCEPHost());
    EXPECT_EQ("", copy.getCAURL());
    EXPECT_FALSE(copy.isConnectOnDemandEnabled());
    EXPECT_FALSE(copy.isActiveOnImportEnabled());
}

// The open element is part of an entry's state, and both copy construction and assignment between
// HostProfile objects carry it along with the lists.
TEST(HostProfile, MemberwiseCopyKeepsTheOpenElement)
{
    HostProfile entry(true);
    entry.setActiveElementName("BackupServerList");
    entry.setActiveElementValue("b1");
    entry.setActiveElementName("CAURL");
    HostProfile copy(entry);
    EXPECT_EQ("CAURL", copy.getActiveElementName());
    // The attribute is applied to the open element. It lands in the CA thumbprint because the copy
    // still has CAURL open, and the original entry stays untouched.
    copy.setAttribute("Thumbprint", "T1");
    EXPECT_EQ("T1", copy.getCAThumbprint());
    EXPECT_EQ("", entry.getCAThumbprint());
    EXPECT_EQ(1u, copy.getBackupServerList().size());

    HostProfile other(false);
    other = entry;
    EXPECT_EQ("CAURL", other.getActiveElementName());
    // Assigning an entry to itself must not empty its lists: the one backup server is still there
    // afterwards.
    other = *&other;
    EXPECT_EQ(1u, other.getBackupServerList().size());
}

TEST(HostProfile, DescriptionListsNineLines)
{
    HostProfile entry(false);
    entry.setHostName("Lab");
    entry.setCertAuthHash("0A1B");
    entry.setAuthMethodDuringIKENegotiation(USER_AUTH_IKE_ECDSA);
    entry.setIKEIdentity("ike");
    // Flags are printed as 0 or 1, an empty address still gets its line, and the last line also
    // ends in a newline.
    EXPECT_EQ("Name=Lab\n"
              "Host=\n"
              "CertPolicy=Auto\n"
              "CertHash=0A1B\n"
              "StandardAuthOnly=1\n"
              "IKEAuthMode=IKE-ECDSA\n"
              "IKEIdentity=ike\n"
              "ProtocolType=SSL\n"
              "HostinProfile=0\n",
              entry.GetDescription());
    // The getter falls back to the host name when no address is stored, while the description
    // above shows the address as empty.
    EXPECT_EQ("Lab", entry.getHostAddress());
}
