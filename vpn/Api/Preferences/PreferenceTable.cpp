// The built-in preference table, its value words, the look-ups over it and
// the making of a preference from its row.
#include "Api/Preferences/PreferenceBase.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "Api/Preferences/Preference.h"
#include "Common/i18n/MsgCatalog.h"

namespace {

// The value words as literals: the table refers to them while being
// constant-initialised, and the std::string statics below are made from them,
// so one text serves both.
constexpr const char kTrue[] = "true";
constexpr const char kFalse[] = "false";
constexpr const char kDisconnectOnSuspend[] = "DisconnectOnSuspend";
constexpr const char kReconnectAfterResume[] = "ReconnectAfterResume";
constexpr const char kAll[] = "All";
constexpr const char kMachine[] = "Machine";
constexpr const char kUser[] = "User";
constexpr const char kSystem[] = "System";
constexpr const char kLogin[] = "Login";
constexpr const char kUserFirefoxNSS[] = "UserFirefoxNSS";
constexpr const char kUserPEMFile[] = "UserPEMFile";
// This literal backs both Automatic and PPPExclusionAutomatic, and kOverride is shared by
// ProxyOverride and PPPExclusionOverride in the same way. Editing such a word changes the values
// of two unrelated preferences.
constexpr const char kAutomatic[] = "Automatic";
constexpr const char kSoftwareToken[] = "SoftwareToken";
constexpr const char kHardwareToken[] = "HardwareToken";
constexpr const char kSingleLogon[] = "SingleLogon";
constexpr const char kSingleLocalLogon[] = "SingleLocalLogon";
constexpr const char kSingleLogonNoRemote[] = "SingleLogonNoRemote";
constexpr const char kLocalUsersOnly[] = "LocalUsersOnly";
constexpr const char kAllowRemoteUsers[] = "AllowRemoteUsers";
constexpr const char kNative[] = "Native";
constexpr const char kIgnoreProxy[] = "IgnoreProxy";
constexpr const char kOverride[] = "Override";
constexpr const char kDisable[] = "Disable";
constexpr const char kConnect[] = "Connect";
constexpr const char kPause[] = "Pause";
constexpr const char kDisconnect[] = "Disconnect";
constexpr const char kDoNothing[] = "DoNothing";
constexpr const char kSameUserOnly[] = "SameUserOnly";
constexpr const char kAnyUser[] = "AnyUser";
constexpr const char kAlpha[] = "alpha";
constexpr const char kPin[] = "pin";
constexpr const char kStrong[] = "strong";
constexpr const char kOpen[] = "Open";
constexpr const char kClosed[] = "Closed";
constexpr const char kIPv4[] = "IPv4";
constexpr const char kIPv6[] = "IPv6";
// The comma is part of one single value, not a separator between two options: IPProtocolSupport
// offers IPv4,IPv6 and IPv6,IPv4 as separate choices that differ in order.
constexpr const char kIPv4_IPv6[] = "IPv4,IPv6";
constexpr const char kIPv6_IPv4[] = "IPv6,IPv4";

constexpr const char kUnknownPreferenceName[] = "UnknownPreference";
constexpr const char kUnknownAttributeName[] = "UnknownAttribute";

}  // namespace

// These objects may be filled at run time, in an order relative to other source files that the
// language leaves open, so a static initialiser elsewhere can't count on them. The table doesn't
// use them, so look-ups over it don't have that limit.
const std::string PreferenceBase::PreferenceEnabled = kTrue;
const std::string PreferenceBase::PreferenceDisabled = kFalse;
const std::string PreferenceBase::DisconnectOnSuspend = kDisconnectOnSuspend;
const std::string PreferenceBase::ReconnectAfterResume = kReconnectAfterResume;
const std::string PreferenceBase::AllStores = kAll;
const std::string PreferenceBase::MachineStore = kMachine;
const std::string PreferenceBase::UserStore = kUser;
const std::string PreferenceBase::SystemStore = kSystem;
const std::string PreferenceBase::LoginStore = kLogin;
const std::string PreferenceBase::UserFirefoxNSS = kUserFirefoxNSS;
const std::string PreferenceBase::UserPEMFile = kUserPEMFile;
const std::string PreferenceBase::Automatic = kAutomatic;
const std::string PreferenceBase::SoftwareToken = kSoftwareToken;
const std::string PreferenceBase::HardwareToken = kHardwareToken;
const std::string PreferenceBase::SingleLogon = kSingleLogon;
const std::string PreferenceBase::SingleLocalLogon = kSingleLocalLogon;
const std::string PreferenceBase::SingleLogonNoRemote = kSingleLogonNoRemote;
const std::string PreferenceBase::LocalUsersOnly = kLocalUsersOnly;
const std::string PreferenceBase::AllowRemoteUsers = kAllowRemoteUsers;
const std::string PreferenceBase::ProxyNative = kNative;
const std::string PreferenceBase::ProxyIgnoreProxy = kIgnoreProxy;
const std::string PreferenceBase::ProxyOverride = kOverride;
const std::string PreferenceBase::PPPExclusionAutomatic = kAutomatic;
const std::string PreferenceBase::PPPExclusionDisable = kDisable;
const std::string PreferenceBase::PPPExclusionOverride = kOverride;
const std::string PreferenceBase::Connect = kConnect;
const std::string PreferenceBase::Pause = kPause;
const std::string PreferenceBase::Disconnect = kDisconnect;
const std::string PreferenceBase::DoNothing = kDoNothing;
const std::string PreferenceBase::SameUserOnly = kSameUserOnly;
const std::string PreferenceBase::AnyUser = kAnyUser;
const std::string PreferenceBase::PasswordComplexityAlpha = kAlpha;
const std::string PreferenceBase::PasswordComplexityPin = kPin;
const std::string PreferenceBase::PasswordComplexityStrong = kStrong;
const std::string PreferenceBase::Open = kOpen;
const std::string PreferenceBase::Closed = kClosed;
const std::string PreferenceBase::IPv4 = kIPv4;
const std::string PreferenceBase::IPv6 = kIPv6;
const std::string PreferenceBase::IPv4_IPv6 = kIPv4_IPv6;
const std::string PreferenceBase::IPv6_IPv4 = kIPv6_IPv4;

// The position in this list is the attribute's number: getAttributeIdFromName casts the index to
// PreferenceAttribute, and createPreferenceFromId reads bAttributes with the same number. Names,
// enumeration and flag digits have to be reordered together, or a flag would be set under another
// attribute's name.
const char* const PreferenceBase::sm_attributeStrs[PREFERENCE_ATTRIBUTE_COUNT] = {
    "Available", "UserControllable", "UserControlAllowed", "PostAuthVerification"};

// Flag digits in attribute order: Available, UserControllable,
// UserControlAllowed, PostAuthVerification.
#define F0000 {false, false, false, false}
// AutoReconnect with F0011, for instance, starts with UserControlAllowed and PostAuthVerification
// on and the other two off. A combination missing from this set needs its own macro here and its
// #undef after the table.
#define F0001 {false, false, false, true}
#define F0010 {false, false, true, false}
#define F0011 {false, false, true, true}
#define F0110 {false, true, true, false}
#define F1110 {true, true, true, false}
// Fills three columns at once: an option count of 0 and empty label and value lists.
// createPreferenceFromId goes by the count, so such a row gets no option map; check boxes, text
// inputs and the hidden last row use it.
#define NO_OPTIONS 0, {}, {}

// The look-ups index this array with the id and don't read the id column, so a row's position must
// equal its enumerator. A parent's row has to come before its children's, because
// buildDefaultPreferenceInfo walks upwards and finds a parent only once it has been added:
// AlwaysOn precedes ConnectFailurePolicy, which precedes AllowCaptivePortalRemediation. The last
// two columns are the parent, with UnknownPreference for none, and the platform bit mask. The
// extra last row answers for unknown ids.
const DEFAULT_PREFERENCE PreferenceBase::sm_defaultPreferences[UnknownPreference + 1] = {
    {ServiceDisable, "ServiceDisable", "Disable VPN service", Prompt_CheckBox, kFalse, User, F0000, NO_OPTIONS,
     UnknownPreference, 0x77},
    {CertificateStoreOverride, "CertificateStoreOverride", "Overrides certificate store", Prompt_CheckBox, kFalse,
     User, F0000, NO_OPTIONS, UnknownPreference, 0x7},
    {CertificateStore, "CertificateStore", "Default cert store", Prompt_Combo, kAll, User, F0000, 3,
     {"All", "Machine", "User"}, {kAll, kMachine, kUser}, UnknownPreference, 0x7},
    {CertificateStoreMac, "CertificateStoreMac", "Default keychain", Prompt_Combo, kAll, User, F0000, 3,
     {"All", "System", "Login"}, {kAll, kSystem, kLogin}, UnknownPreference, 0x60},
    {CertificateStoreLinux, "CertificateStoreLinux", "Default cert store", Prompt_Combo, kAll, User, F0000, 3,
     {"All", "Machine", "User"}, {kAll, kMachine, kUser}, UnknownPreference, 0x10},
    {ShowPreConnectMessage, "ShowPreConnectMessage", "Show pre-connect message", Prompt_CheckBox, kFalse, User, F0000,
     NO_OPTIONS, UnknownPreference, 0x27F},
    {AutoConnectOnStart, "AutoConnectOnStart", "Start VPN when Tavik Quillon is started", Prompt_CheckBox, kFalse,
     UserAndGlobal, F1110, NO_OPTIONS, UnknownPreference, 0x27F},
    {MinimizeOnConnect, "MinimizeOnConnect", "Minimize Tavik Quillon on VPN connect", Prompt_CheckBox, kTrue, User,
     F1110, NO_OPTIONS, UnknownPreference, 0x27F},
    {LocalLanAccess, "LocalLanAccess", "Allow local (LAN) access when using VPN (if configured)", Prompt_CheckBox,
     kFalse, UserAndGlobal, F1110, NO_OPTIONS, UnknownPreference, 0x37F},
    {DisableCaptivePortalDetection, "DisableCaptivePortalDetection", "Disable Captive Portal Detection",
     Prompt_CheckBox, kFalse, UserAndGlobal, F1110, NO_OPTIONS, UnknownPreference, 0x77},
    {AutoReconnect, "AutoReconnect", "Enable automatic VPN reconnect", Prompt_CheckBox, kTrue, User, F0011, NO_OPTIONS,
     UnknownPreference, 0x3FF},
    {AutoReconnectBehavior, "AutoReconnectBehavior", "Upon waking from sleep mode:", Prompt_Combo,
     kReconnectAfterResume, User, F0011, 2, {"Do not reconnect", "Reconnect"},
     {kDisconnectOnSuspend, kReconnectAfterResume}, AutoReconnect, 0x3EF},
    {SuspendOnConnectedStandby, "SuspendOnConnectedStandby", "Suspend VPN during Connected Standby", Prompt_CheckBox,
     kFalse, Global, F0001, NO_OPTIONS, UnknownPreference, 0x7},
    {UseStartBeforeLogon, "UseStartBeforeLogon", "Start VPN before user logon to computer", Prompt_CheckBox, kTrue,
     Global, F0110, NO_OPTIONS, UnknownPreference, 0x7},
    {AutoUpdate, "AutoUpdate", "Check for updates on VPN connect", Prompt_CheckBox, kTrue, UserAndGlobal, F0011,
     NO_OPTIONS, UnknownPreference, 0x27F},
    {RSASecurIDIntegration, "RSASecurIDIntegration", "RSA SecurID Behavior:", Prompt_Combo, kAutomatic,
     UserAndGlobal, F0010, 3, {"Automatic", "Software Token", "Hardware Token"},
     {kAutomatic, kSoftwareToken, kHardwareToken}, UnknownPreference, 0xF},
    {WindowsLogonEnforcement, "WindowsLogonEnforcement", "Windows Logon Enforcement", Prompt_Combo, kSingleLocalLogon,
     Global, F0001, 3, {"Single Logon", "Single Local Logon", "Single Logon No Remote"},
     {kSingleLogon, kSingleLocalLogon, kSingleLogonNoRemote}, UnknownPreference, 0x7},
    {WindowsVPNEstablishment, "WindowsVPNEstablishment", "Windows VPN Establishment", Prompt_Combo, kLocalUsersOnly,
     Global, F0001, 2, {"Local Users Only", "Allow Remote Users"}, {kLocalUsersOnly, kAllowRemoteUsers},
     UnknownPreference, 0x7},
    {LinuxLogonEnforcement, "LinuxLogonEnforcement", "Linux Logon Enforcement", Prompt_Combo, kSingleLocalLogon, Global,
     F0001, 3, {"Single Logon", "Single Local Logon", "Single Logon No Remote"},
     {kSingleLogon, kSingleLocalLogon, kSingleLogonNoRemote}, UnknownPreference, 0x10},
    {LinuxVPNEstablishment, "LinuxVPNEstablishment", "Linux VPN Establishment", Prompt_Combo, kLocalUsersOnly, Global,
     F0001, 2, {"Local Users Only", "Allow Remote Users"}, {kLocalUsersOnly, kAllowRemoteUsers}, UnknownPreference,
     0x10},
    {ProxySettings, "ProxySettings", "Proxy Settings", Prompt_Combo, kNative, UserAndGlobal, F1110, 3,
     {"Native", "Ignore Proxy", "Override"}, {kNative, kIgnoreProxy, kOverride}, UnknownPreference, 0x27F},
    {AllowLocalProxyConnections, "AllowLocalProxyConnections", "Allow local proxy connections", Prompt_CheckBox, kTrue,
     UserAndGlobal, F0000, NO_OPTIONS, UnknownPreference, 0x37F},
    {PPPExclusion, "PPPExclusion", "PPP Exclusion:", Prompt_Combo, kDisable, UserAndGlobal, F0010, 3,
     {"Automatic", "Disable", "Override"}, {kAutomatic, kDisable, kOverride}, UnknownPreference, 0x27F},
    {PPPExclusionServerIP, "PPPExclusionServerIP", "PPP Exclusion Server IP:", Prompt_Input, "", UserAndGlobal, F0010,
     NO_OPTIONS, PPPExclusion, 0x27F},
    {AutomaticVPNPolicy, "AutomaticVPNPolicy", "Automatic VPN policy", Prompt_CheckBox, kFalse, Global, F0001,
     NO_OPTIONS, UnknownPreference, 0x177},
    {TrustedNetworkPolicy, "TrustedNetworkPolicy", "Trusted network policy", Prompt_Combo, kDisconnect, Global, F0001,
     4, {"Connect", "Pause", "Disconnect", "Do nothing"}, {kConnect, kPause, kDisconnect, kDoNothing},
     AutomaticVPNPolicy, 0x177},
    {UntrustedNetworkPolicy, "UntrustedNetworkPolicy", "Untrusted network policy", Prompt_Combo, kConnect, Global,
     F0001, 2, {"Connect", "Do nothing"}, {kConnect, kDoNothing}, AutomaticVPNPolicy, 0x177},
    {BypassConnectUponSessionTimeout, "BypassConnectUponSessionTimeout", "Bypass connect upon VPN session timeout",
     Prompt_CheckBox, kFalse, Global, F0001, NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {TrustedDNSDomains, "TrustedDNSDomains", "Trusted DNS domains", Prompt_Input, "", Global, F0001, NO_OPTIONS,
     AutomaticVPNPolicy, 0x177},
    {TrustedDNSServers, "TrustedDNSServers", "Trusted DNS Servers", Prompt_Input, "", Global, F0001, NO_OPTIONS,
     AutomaticVPNPolicy, 0x177},
    {TrustedHttpsServerList, "TrustedHttpsServerList", "Trusted Servers @ https://<server>[:<port>]", Prompt_Input, "",
     Global, F0001, NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {DisableUntrustedInterfaces, "DisableUntrustedInterfaces",
     "Disable interfaces without trusted server connectivity while in trusted network", Prompt_CheckBox, kFalse,
     Global, F0001, NO_OPTIONS, AutomaticVPNPolicy, 0x77},
    {AlwaysOn, "AlwaysOn", "Always on", Prompt_CheckBox, kFalse, Global, F0001, NO_OPTIONS, AutomaticVPNPolicy, 0x67},
    {ConnectFailurePolicy, "ConnectFailurePolicy", "Connect failure policy", Prompt_Combo, kClosed, Global, F0001, 2,
     {"Open", "Closed"}, {kOpen, kClosed}, AlwaysOn, 0x67},
    {AllowCaptivePortalRemediation, "AllowCaptivePortalRemediation", "Allow captive portal remediation",
     Prompt_CheckBox, kFalse, Global, F0001, NO_OPTIONS, ConnectFailurePolicy, 0x67},
    {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", "Captive portal remediation timeout",
     Prompt_Input, "5", Global, F0001, NO_OPTIONS, AllowCaptivePortalRemediation, 0x67},
    {ApplyLastVPNLocalResourceRules, "ApplyLastVPNLocalResourceRules", "Apply last VPN local resource rules",
     Prompt_CheckBox, kFalse, Global, F0001, NO_OPTIONS, ConnectFailurePolicy, 0x67},
    {AllowVPNDisconnect, "AllowVPNDisconnect", "Allow VPN disconnect", Prompt_CheckBox, kTrue, Global, F0001,
     NO_OPTIONS, AlwaysOn, 0x67},
    {AllowedHosts, "AllowedHosts", "Allowed hosts with VPN disconnected during Always On", Prompt_Input, "", Global,
     F0001, NO_OPTIONS, AlwaysOn, 0x67},
    {EnableScripting, "EnableScripting", "Enable scripting", Prompt_CheckBox, kFalse, User, F0011, NO_OPTIONS,
     UnknownPreference, 0x27F},
    {TerminateScriptOnNextEvent, "TerminateScriptOnNextEvent", "TerminateScriptOnNextEvent", Prompt_CheckBox, kFalse,
     User, F0001, NO_OPTIONS, EnableScripting, 0x27F},
    {EnablePostSBLOnConnectScript, "EnablePostSBLOnConnectScript", "EnablePostSBLOnConnectScript", Prompt_CheckBox,
     kTrue, User, F0001, NO_OPTIONS, EnableScripting, 0x7},
    {AutomaticCertSelection, "AutomaticCertSelection", "Enable automatic certificate selection", Prompt_CheckBox,
     kTrue, User, F0010, NO_OPTIONS, UnknownPreference, 0x7},
    {RetainVpnOnLogoff, "RetainVpnOnLogoff", "Retain VPN on logoff", Prompt_CheckBox, kFalse, Global, F0001,
     NO_OPTIONS, UnknownPreference, 0x67},
    {UserEnforcement, "UserEnforcement", "User Enforcement", Prompt_Combo, kSameUserOnly, Global, F0001, 2,
     {"Same user only", "Any user"}, {kSameUserOnly, kAnyUser}, RetainVpnOnLogoff, 0x67},
    {DeviceLockRequired, "DeviceLockRequired", "Device Lock Required", Prompt_CheckBox, kFalse, Global, F0001,
     NO_OPTIONS, UnknownPreference, 0x8},
    {DeviceLockMaximumTimeoutMinutes, "DeviceLockMaximumTimeoutMinutes", "Maximum Timeout Minutes", Prompt_Input,
     "0", Global, F0001, NO_OPTIONS, DeviceLockRequired, 0x8},
    {DeviceLockMinimumPasswordLength, "DeviceLockMinimumPasswordLength", "Minimum Password Length", Prompt_Input,
     "0", Global, F0001, NO_OPTIONS, DeviceLockRequired, 0x8},
    {DeviceLockPasswordComplexity, "DeviceLockPasswordComplexity", "Password Complexity", Prompt_Combo, "", Global,
     F0001, 3, {"alpha", "PIN", "strong"}, {kAlpha, kPin, kStrong}, DeviceLockRequired, 0x8},
    {EnableAutomaticServerSelection, "EnableAutomaticServerSelection", "Enable automatic VPN server selection",
     Prompt_CheckBox, kFalse, UserAndGlobal, F0011, NO_OPTIONS, UnknownPreference, 0x77},
    {AutoServerSelectionImprovement, "AutoServerSelectionImprovement", "Performance Improvement Threshold",
     Prompt_Input, "20", Global, F0001, NO_OPTIONS, EnableAutomaticServerSelection, 0x67},
    {AutoServerSelectionSuspendTime, "AutoServerSelectionSuspendTime", "Suspension Time Threshold", Prompt_Input, "4",
     Global, F0001, NO_OPTIONS, EnableAutomaticServerSelection, 0x67},
    {AuthenticationTimeout, "AuthenticationTimeout", "Authentication Timeout", Prompt_Input, "30", Global, F0000,
     NO_OPTIONS, UnknownPreference, 0x3FF},
    {SafeWordSofTokenIntegration, "SafeWordSofTokenIntegration", "Use SafeWord SofToken PIN to get password",
     Prompt_CheckBox, kFalse, UserAndGlobal, F0010, NO_OPTIONS, UnknownPreference, 0x7},
    {AllowIPsecOverSSL, "AllowIPsecOverSSL", "Allow IPsec over SSL", Prompt_CheckBox, kFalse, Global, F0001,
     NO_OPTIONS, UnknownPreference, 0x7},
    {ClearSmartcardPin, "ClearSmartcardPin", "Do not remember SmartCard PIN", Prompt_CheckBox, kTrue, Global, F0011,
     NO_OPTIONS, UnknownPreference, 0x7},
    {IPProtocolSupport, "IPProtocolSupport", "Supported IP Protocols", Prompt_Combo, kIPv4_IPv6, Global, F0000, 4,
     {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"}, {kIPv4, kIPv6, kIPv4_IPv6, kIPv6_IPv4}, UnknownPreference, 0x3FF},
    {CaptivePortalRemediationBrowserFailover, "CaptivePortalRemediationBrowserFailover",
     "Allow user to remediate captive portal via external browser", Prompt_CheckBox, kFalse, Global, F0000,
     NO_OPTIONS, UnknownPreference, 0x67},
    {AllowManualHostInput, "AllowManualHostInput", "Allow user to add VPN host", Prompt_CheckBox, kTrue, Global, F0000,
     NO_OPTIONS, UnknownPreference, 0x3FF},
    {BlockUntrustedServers, "BlockUntrustedServers", "Block connections to untrusted servers", Prompt_CheckBox, kTrue,
     User, F1110, NO_OPTIONS, UnknownPreference, 0x3FF},
    {PublicProxyServerAddress, "PublicProxyServerAddress", "Public Proxy Server Address", Prompt_Input, "", Global,
     F1110, NO_OPTIONS, ProxySettings, 0x27F},
    {CertificatePinning, "CertificatePinning", "Certificate Pinning", Prompt_CheckBox, kFalse, Global, F0001,
     NO_OPTIONS, UnknownPreference, 0x77},
    {UnknownPreference, kUnknownPreferenceName, "", Prompt_Hidden, "", UserAndGlobal, F0010, NO_OPTIONS,
     UnknownPreference, 0x3FF},
};

#undef F0000
#undef F0001
#undef F0010
#undef F0011
#undef F0110
#undef F1110
#undef NO_OPTIONS

// Covers the whole table whatever the platform, unlike isValidPreference: the row of a preference
// that doesn't apply here is returned as it stands. The reference points into static data, so it
// lasts as long as the program.
const DEFAULT_PREFERENCE& PreferenceBase::rowOf(PreferenceId preferenceId)
{
    // Ids arrive from files and agent messages as plain numbers: anything
    // outside the table reads as the UnknownPreference row.
    const int id = static_cast<int>(preferenceId);
    // Both bounds are needed: -1 would read in front of the table, a large number behind it.
    // UnknownPreference fails the second test and gets its own row through the other branch.
    return (id >= 0 && id < UnknownPreference) ? sm_defaultPreferences[id] : sm_defaultPreferences[UnknownPreference];
}

// Ignores the platform. UnknownPreference gives false although the table has a row for it, since
// that row describes no real preference.
bool PreferenceBase::isPreferenceDefined(PreferenceId preferenceId)
{
    const int id = static_cast<int>(preferenceId);
    return id >= 0 && id < UnknownPreference;
}

// Narrower than isPreferenceDefined: the row must also carry the Linux bit. The name, scope and
// parent look-ups by id and createPreferenceFromId go through this test, so for them a preference
// of another platform is the same as an unknown one.
bool PreferenceBase::isValidPreference(PreferenceId preferenceId)
{
    // The order matters: the range check ends the evaluation before an id outside the table is
    // used as an index. The mask is tested by bit, so one row can serve several platforms; 0x77,
    // for example, has six bits set.
    return isPreferenceDefined(preferenceId) &&
           (sm_defaultPreferences[preferenceId].supportedPlatform & PREFERENCE_PLATFORM_LINUX) != 0;
}

// The match is exact, including case: AlwaysOn is found, alwayson gives UnknownPreference. An id
// is returned even when the preference doesn't apply to this platform, so a caller that cares has
// to ask isValidPreference as well.
PreferenceId PreferenceBase::getPreferenceIdFromName(const std::string& name)
{
    // Asked several times for every element of every profile and
    // preferences file: one hash look-up instead of a walk over the table's
    // names. The hash reads a few bytes rather than the whole name (the
    // names differ in length and ends); the map still compares whole names.
    struct FewBytesHash {
        // Equal texts must give equal hashes, but different texts may share one. TrustedDNSDomains
        // and TrustedDNSServers both have 17 characters, start with T, have N at index 8 and end
        // with s, so they collide and the map's full comparison separates them.
        size_t operator()(std::string_view text) const
        {
            const size_t length = text.size();
            // Without this exit, length - 1 would wrap around to the largest size_t and the last
            // byte would be read far outside the text.
            if (length == 0) {
                return 0;
            }
            // Going through unsigned char keeps a byte in 0..255; a plain char can be negative for
            // non-ASCII text and would turn into a huge number.
            const auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(text[i])); };
            // The four numbers are mixed like digits in base 131. For AlwaysOn they are 8, A (65),
            // y (121) and n (110): 8 * 131 + 65 = 1113, then 1113 * 131 + 121 = 145924, then
            // 145924 * 131 + 110 = 19116154. In a one-character name the three positions fall on
            // the same byte, which does no harm.
            return ((length * 131 + at(0)) * 131 + at(length / 2)) * 131 + at(length - 1);
        }
    };
    // Filled by the first call; the language runs that initialisation once even with several
    // threads, and the map is const afterwards, so look-ups need no lock. The keys are views of
    // the names in the table, whose storage lasts as long as the program.
    static const std::unordered_map<std::string_view, PreferenceId, FewBytesHash> ids = [] {
        std::unordered_map<std::string_view, PreferenceId, FewBytesHash> byName;
        // The loop ends before the UnknownPreference row, so its name is no key. Asking for that
        // name still yields UnknownPreference, through the miss.
        for (int id = 0; id < UnknownPreference; ++id) {
            // emplace keeps the first entry for a repeated key, so a name used in two rows would
            // resolve to the lower id. Names have to be unique in the table.
            byName.emplace(sm_defaultPreferences[id].pszPrefName, static_cast<PreferenceId>(id));
        }
        return byName;
    }();
    const auto found = ids.find(std::string_view(name));
    return found != ids.end() ? found->second : UnknownPreference;
}

// Not the exact inverse of getPreferenceIdFromName: an id whose row lacks this platform's bit
// comes back as the unknown name, though the look-up by name would find it.
std::string PreferenceBase::getPreferenceNameFromId(PreferenceId preferenceId)
{
    return isValidPreference(preferenceId) ? sm_defaultPreferences[preferenceId].pszPrefName : kUnknownPreferenceName;
}

// Compares case-sensitively with the attribute names in order. Other texts, an empty one included,
// give UnknownAttribute, which callers have to test for before they use the result as an index.
PreferenceAttribute PreferenceBase::getAttributeIdFromName(const std::string& name)
{
    for (unsigned i = 0; i < PREFERENCE_ATTRIBUTE_COUNT; ++i) {
        if (name == sm_attributeStrs[i]) {
            return static_cast<PreferenceAttribute>(i);
        }
    }
    return UnknownAttribute;
}

std::string PreferenceBase::getAttributeNameFromId(PreferenceAttribute attribute)
{
    const int a = static_cast<int>(attribute);
    return (a >= 0 && a < static_cast<int>(PREFERENCE_ATTRIBUTE_COUNT)) ? sm_attributeStrs[a] : kUnknownAttributeName;
}

// An id that isn't valid here gets the scope of the table's last row, UserAndGlobal. The answer
// alone doesn't prove that the preference exists, since LocalLanAccess, for one, has the same
// scope.
PreferenceScope PreferenceBase::getPreferenceScopeFromId(PreferenceId preferenceId)
{
    return isValidPreference(preferenceId) ? sm_defaultPreferences[preferenceId].scope
                                           : sm_defaultPreferences[UnknownPreference].scope;
}

// UnknownPreference has two meanings as a result: the preference stands at the top level, or the
// id isn't valid on this platform. buildDefaultPreferenceInfo therefore asks isParentPreference
// first and uses this result as an index just for a real child.
PreferenceId PreferenceBase::getParentId(PreferenceId preferenceId)
{
    // This is the direct parent, not the top of the chain: the row of
    // CaptivePortalRemediationTimeout names AllowCaptivePortalRemediation, which hangs under
    // ConnectFailurePolicy, then AlwaysOn, then AutomaticVPNPolicy.
    return isValidPreference(preferenceId) ? sm_defaultPreferences[preferenceId].parentId : UnknownPreference;
}

// True means that a valid preference has no parent, not that it has children. The ServiceDisable
// row qualifies without having a child, while ConnectFailurePolicy doesn't, because it hangs under
// AlwaysOn even though two rows name it as their parent.
bool PreferenceBase::isParentPreference(PreferenceId preferenceId)
{
    return isValidPreference(preferenceId) && sm_defaultPreferences[preferenceId].parentId == UnknownPreference;
}

// Makes a free-standing preference from its row. The caller owns the object; linking it to its
// parent is left to buildDefaultPreferenceInfo. Option labels are translated during the call, so
// the result depends on the message catalogue in force at that moment. An id that isn't valid here
// gives null.
Preference* PreferenceBase::createPreferenceFromId(PreferenceId preferenceId)
{
    if (!isValidPreference(preferenceId)) {
        return nullptr;
    }
    const DEFAULT_PREFERENCE& row = sm_defaultPreferences[preferenceId];
    // Maps the translated label to the untranslated value: in the UserEnforcement row the label
    // "Same user only" leads to SameUserOnly. The translation is the key, so two labels of a row
    // that translate to the same text would share one entry and the later value would win.
    ApiStringMap options;
    // The count is capped at PREFERENCE_MAX_OPTIONS before it bounds the index into the label and
    // value lists.
    const uint32_t count = row.optionCount <= PREFERENCE_MAX_OPTIONS ? row.optionCount : PREFERENCE_MAX_OPTIONS;
    for (uint32_t i = 0; i < count; ++i) {
        std::string translatedLabel;
        MsgCatalog::getMessage(row.optionLabels[i], translatedLabel);
        options[translatedLabel] = row.optionValues[i];
    }
    // A null pointer, not an empty map, marks a preference without options. The row's own label is
    // passed as written in the table, while the option labels are already translations.
    Preference* pPreference = new Preference(preferenceId, row.pszLabel, row.type, row.pszDefaultValue,
                                             count != 0 ? &options : nullptr, nullptr);
    // Sets the false flags as well as the true ones, so the result doesn't depend on the
    // attributes a new Preference starts with.
    for (unsigned i = 0; i < PREFERENCE_ATTRIBUTE_COUNT; ++i) {
        pPreference->setPreferenceAttribute(static_cast<PreferenceAttribute>(i), row.bAttributes[i]);
    }
    return pPreference;
}
