// Cost of a whole preference load, read as a ratio to libxml2's own parse of
// the same files: 50 realistic profiles, the global and the user preferences
// file in a temporary install root and home. Each load makes a fresh
// preference manager, so every profile is read again; the floor reads each
// file with xmlReadFile into a document and frees it. Repetitions of the two
// are interleaved and the best of each counts, so that a machine that slows
// down for a while weighs on both alike; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <libxml/parser.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Api/IProfilesCB.h"
#include "Api/PreferenceMgr.h"
#include "Common/Utility/CStoragePath.h"

namespace {

// Works in two modes that belong to separate runs. With --write-files it creates a tree of
// profiles and preference files and exits; otherwise it looks the files up through the storage
// paths and times two ways of reading them. The lookup is done once by files(), whose list serves
// both the check in main and the libxml2 benchmark, while the preference manager finds its files
// by itself. This constant governs only the writing: a measuring run takes whatever number of
// profiles the directory holds.
constexpr int kProfileCount = 50;

std::string profileText(int index)
{
    const std::string n = std::to_string(index);
    // The XML declaration follows the opening parenthesis directly because it must be the very
    // first thing in a document; a line break before it would make the parse fail.
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <UseStartBeforeLogon UserControllable="true">false</UseStartBeforeLogon>
    <AutomaticCertSelection UserControllable="true">true</AutomaticCertSelection>
    <ShowPreConnectMessage>false</ShowPreConnectMessage>
    <CertificateStoreLinux>All</CertificateStoreLinux>
    <CertificateStoreOverride>false</CertificateStoreOverride>
    <ProxySettings UserControllable="true">Native</ProxySettings>
    <AllowLocalProxyConnections>true</AllowLocalProxyConnections>
    <AuthenticationTimeout>30</AuthenticationTimeout>
    <AutoConnectOnStart UserControllable="true">false</AutoConnectOnStart>
    <MinimizeOnConnect UserControllable="true">true</MinimizeOnConnect>
    <LocalLanAccess UserControllable="true">false</LocalLanAccess>
    <DisableCaptivePortalDetection UserControllable="true">false</DisableCaptivePortalDetection>
    <ClearSmartcardPin UserControllable="false">true</ClearSmartcardPin>
    <IPProtocolSupport>IPv4,IPv6</IPProtocolSupport>
    <AutoReconnect UserControllable="false">true
      <AutoReconnectBehavior UserControllable="false">ReconnectAfterResume</AutoReconnectBehavior>
    </AutoReconnect>
    <SuspendOnConnectedStandby>false</SuspendOnConnectedStandby>
    <AutoUpdate UserControllable="false">true</AutoUpdate>
    <RSASecurIDIntegration UserControllable="false">Automatic</RSASecurIDIntegration>
    <LinuxLogonEnforcement>SingleLocalLogon</LinuxLogonEnforcement>
    <LinuxVPNEstablishment>LocalUsersOnly</LinuxVPNEstablishment>
    <AutomaticVPNPolicy>false</AutomaticVPNPolicy>
    <PPPExclusion UserControllable="false">Disable
      <PPPExclusionServerIP UserControllable="false"></PPPExclusionServerIP>
    </PPPExclusion>
    <EnableScripting UserControllable="false">false</EnableScripting>
    <EnableAutomaticServerSelection UserControllable="false">false
      <AutoServerSelectionImprovement>20</AutoServerSelectionImprovement>
      <AutoServerSelectionSuspendTime>4</AutoServerSelectionSuspendTime>
    </EnableAutomaticServerSelection>
    <RetainVpnOnLogoff>false</RetainVpnOnLogoff>
    <CaptivePortalRemediationBrowserFailover>false</CaptivePortalRemediationBrowserFailover>
    <AllowManualHostInput>true</AllowManualHostInput>
    <CertificatePinning>true</CertificatePinning>
    <CertificatePinList>
      <Pin Subject="Example Root CA" Issuer="Example Root CA">4Q2XcF9ZmI3kP8Lw0Vn6sYt1Hq5Rj7Ub2Ea9Od3Gc4M=</Pin>
    </CertificatePinList>
    <CertificateMatch>
      <MatchKey>Digital_Signature</MatchKey>
      <ExtendedMatchKey>ClientAuth</ExtendedMatchKey>
      <DistinguishedName>
        <DistinguishedNameDefinition Wildcard="Enabled" Operator="Equal" MatchCase="Enabled">
          <Name>CN</Name>
          <Pattern>.site@N.example.com</Pattern>
        </DistinguishedNameDefinition>
      </DistinguishedName>
    </CertificateMatch>
    <CertificateEnrollment>
      <CertificateExpirationThreshold>14</CertificateExpirationThreshold>
      <AutomaticSCEPHost>vpn@N.example.com/enroll</AutomaticSCEPHost>
      <CAURL PromptForChallengePW="false">http://ca@N.example.com/scep</CAURL>
      <CertificateSCEP>
        <Name_CN>%USER%</Name_CN>
        <Company_O>Example</Company_O>
        <KeySize>2048</KeySize>
      </CertificateSCEP>
    </CertificateEnrollment>
  </ClientInitialization>
  <ServerList>
    <HostEntry>
      <HostName>Site @N</HostName>
      <HostAddress>vpn@N.example.com</HostAddress>
      <UserGroup>staff</UserGroup>
      <BackupServerList>
        <HostAddress>vpn@N-b.example.com</HostAddress>
      </BackupServerList>
      <CertificatePinList>
        <Pin Subject="vpn@N.example.com" Issuer="Example Issuing CA">Zk3Lq8Wn2Yb5Tc9Rv1Xs6Ud4Pe7Mf0Gh3Ji8Ka2Ob5N=</Pin>
      </CertificatePinList>
    </HostEntry>
    <HostEntry>
      <HostName>Site @N IPsec</HostName>
      <HostAddress>ike@N.example.com</HostAddress>
      <PrimaryProtocol>IPsec
        <StandardAuthenticationOnly>true
          <AuthMethodDuringIKENegotiation>EAP-MSCHAPv2</AuthMethodDuringIKENegotiation>
        </StandardAuthenticationOnly>
      </PrimaryProtocol>
    </HostEntry>
  </ServerList>
</QuillonProfile>
)";
    // The search resumes at the place just replaced. The inserted text is only digits and cannot
    // form a new marker, so the loop ends after the last one.
    for (size_t at = text.find("@N"); at != std::string::npos; at = text.find("@N", at)) {
        text.replace(at, 2, n);
    }
    return text;
}

// Names Site 7, which exists as long as more than seven profiles are written. The selection cache
// sits in a CDATA section, so an XML parser sees it as one piece of text and not as nested
// elements.
const char kGlobalFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayPreferences>
<DefaultHostName>Site 7</DefaultHostName>
<DefaultHostAddress>vpn7.example.com</DefaultHostAddress>
<ProxyHost></ProxyHost>
<ProxyPort></ProxyPort>
<SDITokenType>none</SDITokenType>
<HeadendSelectionCache><![CDATA[<SelectionEntry><Host>vpn7.example.com</Host><Rtt>12</Rtt></SelectionEntry><SelectionEntry><Host>vpn8.example.com</Host><Rtt>30</Rtt></SelectionEntry>]]></HeadendSelectionCache>
<ControllablePreferences><AutoConnectOnStart>true</AutoConnectOnStart><LocalLanAccess>true</LocalLanAccess><ProxySettings>IgnoreProxy</ProxySettings></ControllablePreferences>
</GlimmerwayPreferences>
)";

// Overlaps the global file on purpose of content: AutoConnectOnStart is false here and true there,
// so a load meets the same preference with two values. BlockUntrustedServers is set in this file
// alone.
const char kUserFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayPreferences>
<DefaultUser>alice</DefaultUser>
<DefaultSecondUser></DefaultSecondUser>
<ClientCertificateThumbprint>3C5A910E7BD248F6A1096CE32B7D5F8014C9A63E</ClientCertificateThumbprint>
<MultipleClientCertificateThumbprints><Thumbprint>3C5A910E7BD248F6A1096CE32B7D5F8014C9A63E</Thumbprint></MultipleClientCertificateThumbprints>
<ServerCertificateThumbprint></ServerCertificateThumbprint>
<DefaultHostName>Site 7</DefaultHostName>
<DefaultHostAddress>vpn7.example.com</DefaultHostAddress>
<DefaultGroup>staff</DefaultGroup>
<ProxyHost></ProxyHost>
<ProxyPort></ProxyPort>
<SDITokenType>none</SDITokenType>
<ControllablePreferences><AutoConnectOnStart>false</AutoConnectOnStart><MinimizeOnConnect>false</MinimizeOnConnect><BlockUntrustedServers>true</BlockUntrustedServers></ControllablePreferences>
</GlimmerwayPreferences>
)";

// Truncates an existing file, so a second run replaces the contents. The stream is flushed and
// closed when it goes out of scope.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Writes the benchmark's files: the profiles below ROOT/vpn/profile, the
// global preferences in ROOT/vpn and the user's in HOME/.vpn.
int writeFiles(const std::string& root, const std::string& home)
{
    std::error_code error;
    // Creates missing parents as well and accepts directories that are already there, so the files
    // can be written again into the same root.
    std::filesystem::create_directories(root + "/vpn/profile", error);
    std::filesystem::create_directories(home + "/.vpn", error);
    if (error) {
        std::fprintf(stderr, "cannot make the directories: %s\n", error.message().c_str());
        return 1;
    }
    for (int i = 0; i < kProfileCount; ++i) {
        // The names run from site0.xml to site49.xml; the load benchmark asks for site7.xml, so at
        // least eight must be written.
        writeFile(root + "/vpn/profile/site" + std::to_string(i) + ".xml", profileText(i));
    }
    writeFile(root + "/vpn/.glimmerway_global", kGlobalFile);
    writeFile(home + "/.vpn/.glimmerway", kUserFile);
    return 0;
}

// The files a load reads, where this build looks for them: the install root
// and the user's home as the storage paths answer (the optimised build has no
// way to point them elsewhere, so bench/preference_load.sh mounts the files
// there in a private mount namespace).
struct Files {
    // Profiles come first, then the global file, then the user's, as far as each was found.
    std::vector<std::string> paths;
    // How many entries at the front of paths are profiles. main compares it with the size of paths
    // to learn whether both preference files were found.
    size_t profiles = 0;
    // Held from construction to destruction, and null when the instance could not be made.
    CStoragePath* pStoragePath = nullptr;

    // Reports no error of its own: whatever is not found is simply absent from paths, and main
    // refuses to measure an incomplete set.
    Files()
    {
        CStoragePath::CreateSingletonInstance(pStoragePath, "");
        if (pStoragePath == nullptr) {
            return;
        }
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(pStoragePath->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER), error)) {
            // Skips other files that may lie beside the profiles, such as a schema ending in .xsd.
            if (entry.path().extension() == ".xml") {
                paths.push_back(entry.path().string());
            }
        }
        // Has to be taken before the preference files are appended, or they would be counted as
        // profiles.
        profiles = paths.size();
        for (const bool user : {false, true}) {
            std::string dir;
            if (pStoragePath->GetPreferencePath(user, CStoragePath::Vpn, "", false, dir) == 0) {
                // The file name is appended without a separator, so this relies on
                // GetPreferencePath returning a directory that ends in a slash.
                const std::string path = dir + (user ? ".glimmerway" : ".glimmerway_global");
                if (std::filesystem::exists(path, error)) {
                    paths.push_back(path);
                }
            }
        }
    }
    ~Files()
    {
        if (pStoragePath != nullptr) {
            pStoragePath->releaseInstance();
        }
    }
};

Files& files()
{
    // Built on the first call, which main makes before any benchmark runs, so the directory scan
    // is never part of a timing.
    static Files instance;
    return instance;
}

void BM_Libxml2ParseOnly(benchmark::State& state)
{
    const std::vector<std::string>& paths = files().paths;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            // XML_PARSE_NONET forbids network access, so the time covers only local reading and
            // parsing. Each file is opened anew in every pass, as the manager's load does.
            xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
            if (doc == nullptr) {
                state.SkipWithError("libxml2 failed to parse a file");
                return;
            }
            xmlFreeDoc(doc);
        }
    }
}
BENCHMARK(BM_Libxml2ParseOnly)->Unit(benchmark::kMillisecond);

void BM_PreferenceManagerLoad(benchmark::State& state)
{
    // Called only for its effect, that the lookup is done before timing starts; the manager is not
    // given the list.
    files();
    for (auto _ : state) {
        PreferenceMgr* pMgr = nullptr;
        // Creation comes first in the condition, so pMgr is used only after it succeeded.
        if (PreferenceMgr::createSingletonInstance(pMgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                   std::weak_ptr<IProfilesCB>()) != 0 ||
            pMgr->loadPreferences("", "site7.xml", false, VPN_TUNNEL_SCOPE_USER) != 0) {
            state.SkipWithError("preference load failed");
            // Either call may have failed. If the load did, the manager exists and must be
            // released; if creation did, the pointer may still be null.
            if (pMgr != nullptr) {
                pMgr->releaseInstance();
            }
            return;
        }
        std::string value;
        // Reads back a preference that the profiles set to Native and the global file to
        // IgnoreProxy, so the load has a visible result that the compiler must keep.
        pMgr->getPreferenceValue(ProxySettings, value);
        benchmark::DoNotOptimize(value);
        // Belongs inside the timed loop: while an instance is still held, the next pass would not
        // start from a fresh manager.
        pMgr->releaseInstance();
    }
}
BENCHMARK(BM_PreferenceManagerLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Handled before the check below, since the files need not exist yet in this mode. It needs
    // exactly two arguments after the option; with any other number the program goes on as a
    // measuring run.
    if (argc == 4 && std::string(argv[1]) == "--write-files") {
        return writeFiles(argv[2], argv[3]);
    }
    // A load of nothing measures nothing: refuse instead of printing a ratio.
    if (files().profiles == 0 || files().paths.size() != files().profiles + 2) {
        std::fprintf(stderr,
                     "preference_load_bench: no profiles or preference files where this build reads them; "
                     "run bench/preference_load.sh, or write them with --write-files ROOT HOME\n");
        return 2;
    }
    return benchratio::run(argc, argv, [](const benchratio::Times& times) {
        // Prints the number of profiles actually found, which may differ from kProfileCount.
        std::printf("preference load of %d profiles and 2 files:\n", static_cast<int>(files().profiles));
        benchratio::printRatio(times, "BM_PreferenceManagerLoad", "BM_Libxml2ParseOnly", 2.0);
    });
}
