// The built-in preference table against the rows typed out by hand, and the
// look-ups over it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Api/Preferences/PreferenceBase.h"

namespace {

// One selectable option of a combo row: the label goes against optionLabels and the value against
// optionValues at the same index. The two can differ, as in "Do not reconnect" with the value
// "DisconnectOnSuspend". Both pointers refer to string literals, so nothing here is freed.
struct Choice {
    const char* label;
    const char* value;
};

// Expected contents of one table entry, filled by position from brace lists, so the order of the
// fields matters: swapping two of the same type would still compile and silently shift the
// expectations. Ids are kept as plain numbers and the tests cast the enum to int, so renumbering
// an enum constant shows up as a mismatch.
struct Row {
    // Doubles as the index into sm_defaultPreferences, and the rows below run from 0 to 62 without
    // gaps.
    int id;
    const char* name;
    PromptType type;
    // For a combo this holds one of the choice values, not its label: row 11 has
    // "ReconnectAfterResume" rather than "Reconnect". Row 48 is the exception, with an empty
    // default that matches none of its choices.
    const char* defaultValue;
    PreferenceScope scope;
    // One character per attribute, '1' for set, read by position. "0011" on AutoReconnect means
    // UserControlAllowed and PostAuthVerification are expected true and the first two false.
    const char* flags;  // Available, UserControllable, UserControlAllowed, PostAuthVerification
    int parent;         // 62: top-level
    // Bit mask compared as a whole with supportedPlatform. The tests never work out validity from
    // it; that comes from the separate kValidIds list.
    unsigned platforms;
    const char* label;
    // Empty for every row that is not a combo, in which case the table entry must report an option
    // count of zero.
    std::vector<Choice> choices;
};

// Returns a reference to one shared list, so the tests that loop over it see the same rows and
// copy nothing.
const std::vector<Row>& expectedRows()
{
    // Built on the first call and kept until the program ends. Parents can nest: 35 sits under 34,
    // then 33, 32 and 24, whose parent is 62. The last row, 62, is the placeholder for "no such
    // preference" and names itself as parent, so a walk up the parents has to stop there.
    static const std::vector<Row> rows = {
        {0, "ServiceDisable", Prompt_CheckBox, "false", User, "0000", 62, 0x77, "Disable VPN service", {}},
        {1, "CertificateStoreOverride", Prompt_CheckBox, "false", User, "0000", 62, 0x7, "Overrides certificate store",
         {}},
        {2, "CertificateStore", Prompt_Combo, "All", User, "0000", 62, 0x7, "Default cert store",
         {{"All", "All"}, {"Machine", "Machine"}, {"User", "User"}}},
        {3, "CertificateStoreMac", Prompt_Combo, "All", User, "0000", 62, 0x60, "Default keychain",
         {{"All", "All"}, {"System", "System"}, {"Login", "Login"}}},
        {4, "CertificateStoreLinux", Prompt_Combo, "All", User, "0000", 62, 0x10, "Default cert store",
         {{"All", "All"}, {"Machine", "Machine"}, {"User", "User"}}},
        {5, "ShowPreConnectMessage", Prompt_CheckBox, "false", User, "0000", 62, 0x27F, "Show pre-connect message", {}},
        {6, "AutoConnectOnStart", Prompt_CheckBox, "false", UserAndGlobal, "1110", 62, 0x27F,
         "Start VPN when Tavik Quillon is started", {}},
        {7, "MinimizeOnConnect", Prompt_CheckBox, "true", User, "1110", 62, 0x27F,
         "Minimize Tavik Quillon on VPN connect", {}},
        {8, "LocalLanAccess", Prompt_CheckBox, "false", UserAndGlobal, "1110", 62, 0x37F,
         "Allow local (LAN) access when using VPN (if configured)", {}},
        {9, "DisableCaptivePortalDetection", Prompt_CheckBox, "false", UserAndGlobal, "1110", 62, 0x77,
         "Disable Captive Portal Detection", {}},
        {10, "AutoReconnect", Prompt_CheckBox, "true", User, "0011", 62, 0x3FF, "Enable automatic VPN reconnect", {}},
        {11, "AutoReconnectBehavior", Prompt_Combo, "ReconnectAfterResume", User, "0011", 10, 0x3EF,
         "Upon waking from sleep mode:",
         {{"Do not reconnect", "DisconnectOnSuspend"}, {"Reconnect", "ReconnectAfterResume"}}},
        {12, "SuspendOnConnectedStandby", Prompt_CheckBox, "false", Global, "0001", 62, 0x7,
         "Suspend VPN during Connected Standby", {}},
        {13, "UseStartBeforeLogon", Prompt_CheckBox, "true", Global, "0110", 62, 0x7,
         "Start VPN before user logon to computer", {}},
        {14, "AutoUpdate", Prompt_CheckBox, "true", UserAndGlobal, "0011", 62, 0x27F,
         "Check for updates on VPN connect", {}},
        {15, "RSASecurIDIntegration", Prompt_Combo, "Automatic", UserAndGlobal, "0010", 62, 0xF,
         "RSA SecurID Behavior:",
         {{"Automatic", "Automatic"}, {"Software Token", "SoftwareToken"}, {"Hardware Token", "HardwareToken"}}},
        {16, "WindowsLogonEnforcement", Prompt_Combo, "SingleLocalLogon", Global, "0001", 62, 0x7,
         "Windows Logon Enforcement",
         {{"Single Logon", "SingleLogon"},
          {"Single Local Logon", "SingleLocalLogon"},
          {"Single Logon No Remote", "SingleLogonNoRemote"}}},
        {17, "WindowsVPNEstablishment", Prompt_Combo, "LocalUsersOnly", Global, "0001", 62, 0x7,
         "Windows VPN Establishment", {{"Local Users Only", "LocalUsersOnly"}, {"Allow Remote Users", "AllowRemoteUsers"}}},
        {18, "LinuxLogonEnforcement", Prompt_Combo, "SingleLocalLogon", Global, "0001", 62, 0x10,
         "Linux Logon Enforcement",
         {{"Single Logon", "SingleLogon"},
          {"Single Local Logon", "SingleLocalLogon"},
          {"Single Logon No Remote", "SingleLogonNoRemote"}}},
        {19, "LinuxVPNEstablishment", Prompt_Combo, "LocalUsersOnly", Global, "0001", 62, 0x10,
         "Linux VPN Establishment", {{"Local Users Only", "LocalUsersOnly"}, {"Allow Remote Users", "AllowRemoteUsers"}}},
        {20, "ProxySettings", Prompt_Combo, "Native", UserAndGlobal, "1110", 62, 0x27F, "Proxy Settings",
         {{"Native", "Native"}, {"Ignore Proxy", "IgnoreProxy"}, {"Override", "Override"}}},
        {21, "AllowLocalProxyConnections", Prompt_CheckBox, "true", UserAndGlobal, "0000", 62, 0x37F,
         "Allow local proxy connections", {}},
        {22, "PPPExclusion", Prompt_Combo, "Disable", UserAndGlobal, "0010", 62, 0x27F, "PPP Exclusion:",
         {{"Automatic", "Automatic"}, {"Disable", "Disable"}, {"Override", "Override"}}},
        {23, "PPPExclusionServerIP", Prompt_Input, "", UserAndGlobal, "0010", 22, 0x27F, "PPP Exclusion Server IP:", {}},
        {24, "AutomaticVPNPolicy", Prompt_CheckBox, "false", Global, "0001", 62, 0x177, "Automatic VPN policy", {}},
        {25, "TrustedNetworkPolicy", Prompt_Combo, "Disconnect", Global, "0001", 24, 0x177, "Trusted network policy",
         {{"Connect", "Connect"}, {"Pause", "Pause"}, {"Disconnect", "Disconnect"}, {"Do nothing", "DoNothing"}}},
        {26, "UntrustedNetworkPolicy", Prompt_Combo, "Connect", Global, "0001", 24, 0x177, "Untrusted network policy",
         {{"Connect", "Connect"}, {"Do nothing", "DoNothing"}}},
        {27, "BypassConnectUponSessionTimeout", Prompt_CheckBox, "false", Global, "0001", 24, 0x177,
         "Bypass connect upon VPN session timeout", {}},
        {28, "TrustedDNSDomains", Prompt_Input, "", Global, "0001", 24, 0x177, "Trusted DNS domains", {}},
        {29, "TrustedDNSServers", Prompt_Input, "", Global, "0001", 24, 0x177, "Trusted DNS Servers", {}},
        {30, "TrustedHttpsServerList", Prompt_Input, "", Global, "0001", 24, 0x177,
         "Trusted Servers @ https://<server>[:<port>]", {}},
        {31, "DisableUntrustedInterfaces", Prompt_CheckBox, "false", Global, "0001", 24, 0x77,
         "Disable interfaces without trusted server connectivity while in trusted network", {}},
        {32, "AlwaysOn", Prompt_CheckBox, "false", Global, "0001", 24, 0x67, "Always on", {}},
        {33, "ConnectFailurePolicy", Prompt_Combo, "Closed", Global, "0001", 32, 0x67, "Connect failure policy",
         {{"Open", "Open"}, {"Closed", "Closed"}}},
        {34, "AllowCaptivePortalRemediation", Prompt_CheckBox, "false", Global, "0001", 33, 0x67,
         "Allow captive portal remediation", {}},
        {35, "CaptivePortalRemediationTimeout", Prompt_Input, "5", Global, "0001", 34, 0x67,
         "Captive portal remediation timeout", {}},
        {36, "ApplyLastVPNLocalResourceRules", Prompt_CheckBox, "false", Global, "0001", 33, 0x67,
         "Apply last VPN local resource rules", {}},
        {37, "AllowVPNDisconnect", Prompt_CheckBox, "true", Global, "0001", 32, 0x67, "Allow VPN disconnect", {}},
        {38, "AllowedHosts", Prompt_Input, "", Global, "0001", 32, 0x67,
         "Allowed hosts with VPN disconnected during Always On", {}},
        {39, "EnableScripting", Prompt_CheckBox, "false", User, "0011", 62, 0x27F, "Enable scripting", {}},
        {40, "TerminateScriptOnNextEvent", Prompt_CheckBox, "false", User, "0001", 39, 0x27F,
         "TerminateScriptOnNextEvent", {}},
        {41, "EnablePostSBLOnConnectScript", Prompt_CheckBox, "true", User, "0001", 39, 0x7,
         "EnablePostSBLOnConnectScript", {}},
        {42, "AutomaticCertSelection", Prompt_CheckBox, "true", User, "0010", 62, 0x7,
         "Enable automatic certificate selection", {}},
        {43, "RetainVpnOnLogoff", Prompt_CheckBox, "false", Global, "0001", 62, 0x67, "Retain VPN on logoff", {}},
        {44, "UserEnforcement", Prompt_Combo, "SameUserOnly", Global, "0001", 43, 0x67, "User Enforcement",
         {{"Same user only", "SameUserOnly"}, {"Any user", "AnyUser"}}},
        {45, "DeviceLockRequired", Prompt_CheckBox, "false", Global, "0001", 62, 0x8, "Device Lock Required", {}},
        {46, "DeviceLockMaximumTimeoutMinutes", Prompt_Input, "0", Global, "0001", 45, 0x8, "Maximum Timeout Minutes",
         {}},
        {47, "DeviceLockMinimumPasswordLength", Prompt_Input, "0", Global, "0001", 45, 0x8, "Minimum Password Length",
         {}},
        {48, "DeviceLockPasswordComplexity", Prompt_Combo, "", Global, "0001", 45, 0x8, "Password Complexity",
         {{"alpha", "alpha"}, {"PIN", "pin"}, {"strong", "strong"}}},
        {49, "EnableAutomaticServerSelection", Prompt_CheckBox, "false", UserAndGlobal, "0011", 62, 0x77,
         "Enable automatic VPN server selection", {}},
        {50, "AutoServerSelectionImprovement", Prompt_Input, "20", Global, "0001", 49, 0x67,
         "Performance Improvement Threshold", {}},
        {51, "AutoServerSelectionSuspendTime", Prompt_Input, "4", Global, "0001", 49, 0x67, "Suspension Time Threshold",
         {}},
        {52, "AuthenticationTimeout", Prompt_Input, "30", Global, "0000", 62, 0x3FF, "Authentication Timeout", {}},
        {53, "SafeWordSofTokenIntegration", Prompt_CheckBox, "false", UserAndGlobal, "0010", 62, 0x7,
         "Use SafeWord SofToken PIN to get password", {}},
        {54, "AllowIPsecOverSSL", Prompt_CheckBox, "false", Global, "0001", 62, 0x7, "Allow IPsec over SSL", {}},
        {55, "ClearSmartcardPin", Prompt_CheckBox, "true", Global, "0011", 62, 0x7, "Do not remember SmartCard PIN",
         {}},
        {56, "IPProtocolSupport", Prompt_Combo, "IPv4,IPv6", Global, "0000", 62, 0x3FF, "Supported IP Protocols",
         {{"IPv4", "IPv4"}, {"IPv6", "IPv6"}, {"IPv4,IPv6", "IPv4,IPv6"}, {"IPv6,IPv4", "IPv6,IPv4"}}},
        {57, "CaptivePortalRemediationBrowserFailover", Prompt_CheckBox, "false", Global, "0000", 62, 0x67,
         "Allow user to remediate captive portal via external browser", {}},
        {58, "AllowManualHostInput", Prompt_CheckBox, "true", Global, "0000", 62, 0x3FF, "Allow user to add VPN host",
         {}},
        {59, "BlockUntrustedServers", Prompt_CheckBox, "true", User, "1110", 62, 0x3FF,
         "Block connections to untrusted servers", {}},
        {60, "PublicProxyServerAddress", Prompt_Input, "", Global, "1110", 20, 0x27F, "Public Proxy Server Address", {}},
        {61, "CertificatePinning", Prompt_CheckBox, "false", Global, "0001", 62, 0x77, "Certificate Pinning", {}},
        {62, "UnknownPreference", Prompt_Hidden, "", UserAndGlobal, "0010", 62, 0x3FF, "", {}},
    };
    return rows;
}

// The ids valid on this system, as listed for the table.
const std::vector<int> kValidIds = {0,  4,  5,  6,  7,  8,  9,  10, 14, 18, 19, 20, 21, 22, 23, 24,
                                    25, 26, 27, 28, 29, 30, 31, 39, 40, 49, 52, 56, 58, 59, 60, 61};

// Plain linear scan of kValidIds. The listed ids are exactly the rows whose platform mask contains
// 0x10, apart from 62: row 10 with 0x3FF is in, row 11 with 0x3EF is out. When a row or its mask
// changes, both lists have to be kept in step by hand.
bool isListedValid(int id)
{
    for (int v : kValidIds) {
        if (v == id) {
            return true;
        }
    }
    // Reached for 62 as well: its mask has every bit the other rows use, yet it is not in the
    // list, so the placeholder counts as not valid.
    return false;
}

}  // namespace

// Walks the expected rows and compares each field of the built-in entry at the same index,
// including rows that are not valid on this system, because it reads the array directly instead of
// going through the look-ups.
TEST(PreferenceTableTest, EveryRowMatchesTheTableTypedByHand)
{
    const std::vector<Row>& rows = expectedRows();
    // The loop is driven by the expected rows, so a row dropped from the hand-typed list would
    // simply go unchecked. This count catches that before any comparison is made.
    ASSERT_EQ(rows.size(), 63u);
    for (const Row& want : rows) {
        // Adds the preference name to each failure reported during this pass; without it a
        // mismatch in, say, the scope would not tell which row it belongs to.
        SCOPED_TRACE(want.name);
        const DEFAULT_PREFERENCE& row = PreferenceBase::sm_defaultPreferences[want.id];
        // The entry was fetched by position, so this proves that the table is ordered by id and
        // that indexing it with an id finds the right row.
        EXPECT_EQ(static_cast<int>(row.id), want.id);
        EXPECT_STREQ(row.pszPrefName, want.name);
        EXPECT_STREQ(row.pszLabel, want.label);
        EXPECT_EQ(row.type, want.type);
        // Compares text, not addresses, and treats a null pointer as different from an empty
        // string. Rows such as 23 therefore need a real empty default in the table, not a null
        // one.
        EXPECT_STREQ(row.pszDefaultValue, want.defaultValue);
        EXPECT_EQ(row.scope, want.scope);
        for (int a = 0; a < 4; ++a) {
            // Turns the character into a bool before comparing. For "1110" the passes expect true,
            // true, true, false, and the index is printed because the trace only names the row.
            EXPECT_EQ(row.bAttributes[a], want.flags[a] == '1') << "attribute " << a;
        }
        EXPECT_EQ(static_cast<int>(row.parentId), want.parent);
        EXPECT_EQ(row.supportedPlatform, want.platforms);
        // Fatal, unlike the checks above: a wrong count ends the whole test, so later rows are not
        // looked at until it is fixed. It also means the loops below run only when both sides
        // agree on how many slots are in use.
        ASSERT_EQ(row.optionCount, want.choices.size());
        for (size_t c = 0; c < want.choices.size(); ++c) {
            EXPECT_STREQ(row.optionLabels[c], want.choices[c].label);
            EXPECT_STREQ(row.optionValues[c], want.choices[c].value);
        }
        // Slots beyond the count are empty.
        for (size_t c = want.choices.size(); c < 10; ++c) {
            // A row without choices starts this loop at 0 and needs all ten slots null in both
            // arrays; one with three choices starts at slot 3.
            EXPECT_EQ(row.optionLabels[c], nullptr);
            EXPECT_EQ(row.optionValues[c], nullptr);
        }
    }
}

// Runs each look-up over all 63 rows and then over ids outside the table. Rows that are not valid
// here must give the same fallback answers as an unknown id: the name "UnknownPreference", scope
// UserAndGlobal and parent 62.
TEST(PreferenceTableTest, LookUpsByIdSeeOnlyTheRowsValidHere)
{
    for (const Row& want : expectedRows()) {
        SCOPED_TRACE(want.name);
        const PreferenceId id = static_cast<PreferenceId>(want.id);
        const bool valid = isListedValid(want.id);
        // Being defined depends only on the id range, not on the platform. Id 32 is defined but
        // not valid here, while 62 is neither, although it has a row.
        EXPECT_EQ(PreferenceBase::isPreferenceDefined(id), want.id < 62);
        EXPECT_EQ(PreferenceBase::isValidPreference(id), valid);
        // A name finds its row whether or not the row is valid here.
        EXPECT_EQ(static_cast<int>(PreferenceBase::getPreferenceIdFromName(want.name)), want.id);
        EXPECT_EQ(PreferenceBase::getPreferenceNameFromId(id), valid ? want.name : "UnknownPreference");
        EXPECT_EQ(PreferenceBase::getPreferenceScopeFromId(id), valid ? want.scope : UserAndGlobal);
        // The fallback hides the parent stored in the row: 11 has parent 10 in the table, but the
        // look-up must answer 62 because 11 is not valid here.
        EXPECT_EQ(static_cast<int>(PreferenceBase::getParentId(id)), valid ? want.parent : 62);
        // True means top-level, not that the preference has children: row 5 has none and still
        // counts. Validity is required too, so row 43 is rejected here even though 44 names it as
        // parent.
        EXPECT_EQ(PreferenceBase::isParentPreference(id), valid && want.parent == 62);
    }
    // Ids from outside (agent messages, files) beyond the table either way.
    for (int outside : {-1, 63, 1000, -2147483647 - 1}) {
        const PreferenceId id = static_cast<PreferenceId>(outside);
        EXPECT_FALSE(PreferenceBase::isPreferenceDefined(id)) << outside;
        EXPECT_FALSE(PreferenceBase::isValidPreference(id)) << outside;
        EXPECT_EQ(PreferenceBase::getPreferenceNameFromId(id), "UnknownPreference");
        EXPECT_EQ(PreferenceBase::getPreferenceScopeFromId(id), UserAndGlobal);
        EXPECT_EQ(PreferenceBase::getParentId(id), UnknownPreference);
        // Creation must refuse such an id by returning null, so there is no object to release.
        EXPECT_EQ(PreferenceBase::createPreferenceFromId(id), nullptr);
    }
}

// Spells out single cases with enum constants instead of numbers, which ties the names used in
// code to the rows, and adds inputs the loops above do not cover: near-miss names and the
// attribute look-ups.
TEST(PreferenceTableTest, NamedCases)
{
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("AutoReconnect"), AutoReconnect);
    // Names match exactly, including case; there is no folding or trimming, as the trailing space
    // further down also shows.
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("autoreconnect"), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(""), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("UnknownPreference"), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("AutoReconnect "), UnknownPreference);
    // The length is given explicitly: 13 letters, the zero byte and the x make 15. Without it the
    // string would end at the zero byte and equal "AutoReconnect". The look-up has to compare the
    // full length, since a C-style comparison would stop early and report a match.
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(std::string("AutoReconnect\0x", 15)), UnknownPreference);

    // "AlwaysOn" has an id but is not valid here.
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("AlwaysOn"), AlwaysOn);
    EXPECT_FALSE(PreferenceBase::isValidPreference(AlwaysOn));
    EXPECT_EQ(PreferenceBase::getPreferenceNameFromId(AlwaysOn), "UnknownPreference");
    // The row itself has scope User, so getting UserAndGlobal shows that the fallback was used and
    // not the table value.
    EXPECT_EQ(PreferenceBase::getPreferenceScopeFromId(CertificateStore), UserAndGlobal);

    EXPECT_TRUE(PreferenceBase::isParentPreference(AutoReconnect));
    EXPECT_FALSE(PreferenceBase::isParentPreference(PPPExclusionServerIP));
    // Both ids are valid here, so the real parent comes through: 23 answers 22.
    EXPECT_EQ(PreferenceBase::getParentId(PPPExclusionServerIP), PPPExclusion);
    // Its row names AutoReconnect as parent, but mask 0x3EF lacks 0x10, so the fallback answers
    // instead.
    EXPECT_EQ(PreferenceBase::getParentId(AutoReconnectBehavior), UnknownPreference);
    EXPECT_FALSE(PreferenceBase::isValidPreference(UnknownPreference));

    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("Available"), Available);
    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("UserControllable"), UserControllable);
    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("UserControlAllowed"), UserControlAllowed);
    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("PostAuthVerification"), PostAuthVerification);
    // Attribute names are case-sensitive as well, with UnknownAttribute as the result for no
    // match.
    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("usercontrollable"), UnknownAttribute);
    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("UnknownAttribute"), UnknownAttribute);
    EXPECT_EQ(PreferenceBase::getAttributeNameFromId(PostAuthVerification), "PostAuthVerification");
    EXPECT_EQ(PreferenceBase::getAttributeNameFromId(UnknownAttribute), "UnknownAttribute");
    // The cast makes a value below the first attribute; the look-up has to check the range before
    // using it as an index.
    EXPECT_EQ(PreferenceBase::getAttributeNameFromId(static_cast<PreferenceAttribute>(-1)), "UnknownAttribute");
}

// Pins the text of the shared value constants. Many of them are the same words the table uses as
// choice values or defaults, so changing one without the other would leave the two disagreeing.
TEST(PreferenceTableTest, ValueWords)
{
    // Holds pointers to the constants, so the strings themselves are not copied. Some words occur
    // under two names, such as Automatic and PPPExclusionAutomatic, and each needs its own entry
    // because they are separate members.
    const std::pair<const std::string*, const char*> words[] = {
        {&PreferenceBase::PreferenceEnabled, "true"},
        {&PreferenceBase::PreferenceDisabled, "false"},
        {&PreferenceBase::DisconnectOnSuspend, "DisconnectOnSuspend"},
        {&PreferenceBase::ReconnectAfterResume, "ReconnectAfterResume"},
        {&PreferenceBase::AllStores, "All"},
        {&PreferenceBase::MachineStore, "Machine"},
        {&PreferenceBase::UserStore, "User"},
        {&PreferenceBase::SystemStore, "System"},
        {&PreferenceBase::LoginStore, "Login"},
        {&PreferenceBase::UserFirefoxNSS, "UserFirefoxNSS"},
        {&PreferenceBase::UserPEMFile, "UserPEMFile"},
        {&PreferenceBase::Automatic, "Automatic"},
        {&PreferenceBase::SoftwareToken, "SoftwareToken"},
        {&PreferenceBase::HardwareToken, "HardwareToken"},
        {&PreferenceBase::SingleLogon, "SingleLogon"},
        {&PreferenceBase::SingleLocalLogon, "SingleLocalLogon"},
        {&PreferenceBase::SingleLogonNoRemote, "SingleLogonNoRemote"},
        {&PreferenceBase::LocalUsersOnly, "LocalUsersOnly"},
        {&PreferenceBase::AllowRemoteUsers, "AllowRemoteUsers"},
        {&PreferenceBase::ProxyNative, "Native"},
        {&PreferenceBase::ProxyIgnoreProxy, "IgnoreProxy"},
        {&PreferenceBase::ProxyOverride, "Override"},
        {&PreferenceBase::PPPExclusionAutomatic, "Automatic"},
        {&PreferenceBase::PPPExclusionDisable, "Disable"},
        {&PreferenceBase::PPPExclusionOverride, "Override"},
        {&PreferenceBase::Connect, "Connect"},
        {&PreferenceBase::Pause, "Pause"},
        {&PreferenceBase::Disconnect, "Disconnect"},
        {&PreferenceBase::DoNothing, "DoNothing"},
        {&PreferenceBase::SameUserOnly, "SameUserOnly"},
        {&PreferenceBase::AnyUser, "AnyUser"},
        {&PreferenceBase::PasswordComplexityAlpha, "alpha"},
        {&PreferenceBase::PasswordComplexityPin, "pin"},
        {&PreferenceBase::PasswordComplexityStrong, "strong"},
        {&PreferenceBase::Open, "Open"},
        {&PreferenceBase::Closed, "Closed"},
        {&PreferenceBase::IPv4, "IPv4"},
        {&PreferenceBase::IPv6, "IPv6"},
        {&PreferenceBase::IPv4_IPv6, "IPv4,IPv6"},
        {&PreferenceBase::IPv6_IPv4, "IPv6,IPv4"},
    };
    for (const auto& word : words) {
        // Dereferencing gives a std::string, so this compares characters and case counts:
        // PasswordComplexityPin must be "pin", although the label shown for that choice is "PIN".
        EXPECT_EQ(*word.first, word.second);
    }
}
