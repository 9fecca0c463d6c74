#pragma once
// Identifiers of the client's preferences, shared by the preference model,
// the preference files and the agent messages that carry preference values.
// They are 32-bit values on the wire; the built-in preference table
// (Api/Preferences/PreferenceBase.h) describes each PreferenceId.

// One row of the built-in table each; row i has id i. UnknownPreference means
// no preference: a name not in the table, no parent, an id not valid here.
enum PreferenceId : int {
    ServiceDisable = 0,
    CertificateStoreOverride = 1,
    CertificateStore = 2,
    CertificateStoreMac = 3,
    CertificateStoreLinux = 4,
    ShowPreConnectMessage = 5,
    AutoConnectOnStart = 6,
    MinimizeOnConnect = 7,
    LocalLanAccess = 8,
    DisableCaptivePortalDetection = 9,
    AutoReconnect = 10,
    AutoReconnectBehavior = 11,
    SuspendOnConnectedStandby = 12,
    UseStartBeforeLogon = 13,
    AutoUpdate = 14,
    RSASecurIDIntegration = 15,
    WindowsLogonEnforcement = 16,
    WindowsVPNEstablishment = 17,
    LinuxLogonEnforcement = 18,
    LinuxVPNEstablishment = 19,
    ProxySettings = 20,
    AllowLocalProxyConnections = 21,
    PPPExclusion = 22,
    PPPExclusionServerIP = 23,
    AutomaticVPNPolicy = 24,
    TrustedNetworkPolicy = 25,
    UntrustedNetworkPolicy = 26,
    BypassConnectUponSessionTimeout = 27,
    TrustedDNSDomains = 28,
    TrustedDNSServers = 29,
    TrustedHttpsServerList = 30,
    DisableUntrustedInterfaces = 31,
    AlwaysOn = 32,
    ConnectFailurePolicy = 33,
    AllowCaptivePortalRemediation = 34,
    CaptivePortalRemediationTimeout = 35,
    ApplyLastVPNLocalResourceRules = 36,
    AllowVPNDisconnect = 37,
    AllowedHosts = 38,
    EnableScripting = 39,
    TerminateScriptOnNextEvent = 40,
    EnablePostSBLOnConnectScript = 41,
    AutomaticCertSelection = 42,
    RetainVpnOnLogoff = 43,
    UserEnforcement = 44,
    DeviceLockRequired = 45,
    DeviceLockMaximumTimeoutMinutes = 46,
    DeviceLockMinimumPasswordLength = 47,
    DeviceLockPasswordComplexity = 48,
    EnableAutomaticServerSelection = 49,
    AutoServerSelectionImprovement = 50,
    AutoServerSelectionSuspendTime = 51,
    AuthenticationTimeout = 52,
    SafeWordSofTokenIntegration = 53,
    AllowIPsecOverSSL = 54,
    ClearSmartcardPin = 55,
    IPProtocolSupport = 56,
    CaptivePortalRemediationBrowserFailover = 57,
    AllowManualHostInput = 58,
    BlockUntrustedServers = 59,
    PublicProxyServerAddress = 60,
    CertificatePinning = 61,
    UnknownPreference = 62,
};

// Which preferences file stores a preference.
enum PreferenceScope : int {
    User = 0,           // the per-user file
    Global = 1,         // the global file
    UserAndGlobal = 2,  // both
};

// The four flags of a preference, in the order profiles and files name them.
enum PreferenceAttribute : int {
    Available = 0,
    UserControllable = 1,
    UserControlAllowed = 2,
    PostAuthVerification = 3,
    UnknownAttribute = 4,
};

// The remembered values of the preferences files (last user, host, group,
// proxy, thumbprints, the headend-selection cache).
enum AutoPreferenceId : int {
    HeadendSelectionCacheId = 0,
    DefaultUserId = 1,
    DefaultSecondUserId = 2,
    DefaultHostId = 3,
    DefaultGroupId = 4,
    ProxyHostId = 5,
    ProxyPortId = 6,
    SDITokenTypeId = 7,
    NoSDITokenId = 8,
    ClientCertThumbprintId = 9,
    ServerCertThumbprintId = 10,
    UnknownAutomaticPreference = 11,
};
