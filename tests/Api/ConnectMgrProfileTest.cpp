// The profile the gateway assigns and the check of the local copy, on the
// connection manager of a client attached to agent-sim: the configuration of
// a complete reply or the configuration cookie, both written by hand, and
// real profile files in the test's profile directory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "PublicClientFixture.h"
#include "errors/CONNECTMGRErrors.h"
#include "support/ConnectMgrInspector.h"

namespace {

// Tests here put a ConnectMgr into the state that a gateway reply, a configuration cookie or a
// profile on disk would leave it in, then compare the status and strings its methods return.
// ConnectMgrInspector reaches the manager and the members that hold this state. One flag decides
// whether the assigned profile is read from the parsed reply or from the cookie, so a test sets it
// before asking. The client must be attached before a helper runs, because both the manager and
// the profile directory are obtained through it.
class ConnectMgrProfile : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        // If attaching fails fatally, gtest skips the test body but still runs TearDown, so the
        // tests use the client without checking it.
        ASSERT_NO_FATAL_FAILURE(attachToIdleAgent(app));
    }
    void TearDown() override
    {
        // Left to the member's destructor, the client would outlive the base fixture's teardown.
        app.reset();
        PublicClientTest::TearDown();
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }

    // A complete reply whose configuration holds `config`, read as the reply
    // handling reads it.
    void completeWithConfig(const std::string& config)
    {
        // The text is pasted in unescaped, so it must be well-formed XML; a special character has
        // to be written as a reference, as the tab in "a&#x9;b.xml" is.
        const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">"
                                "<session-token>t</session-token><auth id=\"success\"></auth>"
                                "<config client=\"vpn\" type=\"private\">" +
                                config + "</config></config-auth>";
        XmlAggAuthMgr parsed;
        ASSERT_EQ(0, ConnectMgrInspector::aggAuth(mgr()).processXML(doc, parsed, true)) << doc;
        // Makes getProfileConfiguredOnSG answer from the reply just parsed; the cookie test clears
        // the same flag.
        ConnectMgrInspector::setAggAuthInUse(mgr(), true);
    }

    void writeProfile(const std::string& name, const std::string& text)
    {
        // The file name is appended to this path with no separator, so the path has to end in a
        // slash.
        const std::string dir = ProfileMgr::getProfileDir(app->getVpnTunnelScope());
        ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
        // Mode "wb" replaces an earlier file and writes the text unchanged, which matters where
        // the digest of the file is compared.
        FILE* f = fopen((dir + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    publicclient::AppPtr<publicclient::SeenApp> app;
};

struct ManifestCase {
    const char* what;
    const char* config;  // the configuration element's content
    long status;
    const char* profile;
    const char* hash;
};

// The name is what follows the last slash, and it is checked after the cut: "../x.xml" becomes
// "x.xml" and is accepted, while "/a/.." becomes ".." and is refused. The file element is found
// both inside a vpn element and directly under the manifest, and a missing hash gives an empty
// string, not an error.
TEST_F(ConnectMgrProfile, TheAssignedProfileComesFromTheManifest)
{
    const std::vector<ManifestCase> cases = {
        {"user file", "<vpn-profile-manifest><vpn><file service-type=\"user\"><uri>/CACHE/profiles/corp.xml</uri>"
                      "<hash>ABCD</hash></file></vpn></vpn-profile-manifest>",
         0, "corp.xml", "ABCD"},
        {"the name is cut at its last slash", "<vpn-profile-manifest><file service-type=\"user\"><uri>../x.xml</uri>"
                                              "</file></vpn-profile-manifest>",
         0, "x.xml", ""},
        {"only a management file", "<vpn-profile-manifest><file service-type=\"vpn-mgmt\"><uri>m.xml</uri></file>"
                                   "</vpn-profile-manifest>",
         CONNECTMGR_ERROR_UNEXPECTED, "", ""},
        {"no manifest", "<vpn-base-config/>", CONNECTMGR_ERROR_UNEXPECTED, "", ""},
        {"a name that is a directory", "<vpn-profile-manifest><file service-type=\"user\"><uri>/a/..</uri></file>"
                                       "</vpn-profile-manifest>",
         CONNECTMGR_ERROR_UNEXPECTED, "", ""},
        {"a name that is the directory itself", "<vpn-profile-manifest><file service-type=\"user\"><uri>.</uri>"
                                                "</file></vpn-profile-manifest>",
         CONNECTMGR_ERROR_UNEXPECTED, "", ""},
        {"a control character", "<vpn-profile-manifest><file service-type=\"user\"><uri>a&#x9;b.xml</uri></file>"
                                "</vpn-profile-manifest>",
         CONNECTMGR_ERROR_UNEXPECTED, "", ""},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.what);
        completeWithConfig(c.config);
        // The non-empty start values prove that the call overwrites its outputs: on an error the
        // profile and hash must come back empty, not "stale".
        std::string profile = "stale", hash = "stale", uri = "stale";
        EXPECT_EQ(c.status, mgr().getProfileConfiguredOnSG(profile, hash, uri));
        EXPECT_EQ(c.profile, profile);
        EXPECT_EQ(c.hash, hash);
    }
}

TEST_F(ConnectMgrProfile, TheConfigurationCookieNamesProfileAndDownloadLocation)
{
    struct CookieCase {
        const char* cookie;
        const char* uri;
        const char* profile;
    };
    const std::vector<CookieCase> cases = {
        {"bu:https%3A%2F%2Fgw&fu:profiles%2Fcorp.xml&fh:AB", "https://gw/profiles/corp.xml", "corp.xml"},
        {"bu:https%3A%2F%2Fgw%2F&fu:profiles%2Fcorp.xml&fh:AB", "https://gw/profiles/corp.xml", "corp.xml"},
        {"fu:corp.xml", "/corp.xml", "corp.xml"},
    };
    ConnectMgrInspector::setAggAuthInUse(mgr(), false);
    for (const CookieCase& c : cases) {
        SCOPED_TRACE(c.cookie);
        ConnectMgrInspector::data(mgr()).setConfigCookie(c.cookie);
        std::string profile, hash, uri;
        EXPECT_EQ(0, mgr().getProfileConfiguredOnSG(profile, hash, uri));
        EXPECT_EQ(c.uri, uri);
        EXPECT_EQ(c.profile, profile);
    }
}

TEST_F(ConnectMgrProfile, TheLocalProfileMustMatchTheGatewaysHashByteForByte)
{
    writeProfile("corp.xml", "<Profile/>");
    std::string local;
    {
        // The digest comes from sha1sum, not from the client's own hashing.
        FILE* p = popen(("sha1sum '" + ProfileMgr::getProfileDir(app->getVpnTunnelScope()) + "corp.xml'").c_str(),
                        "r");
        ASSERT_NE(nullptr, p);
        char line[128] = {};
        // A sha1sum that cannot run still yields a pipe from popen, so it shows up here as no
        // output.
        ASSERT_NE(nullptr, fgets(line, sizeof line, p));
        pclose(p);
        // sha1sum prints the 40 hex digits first and the path after them, so a long path cut off
        // by the buffer does no harm.
        local = std::string(line).substr(0, 40);
        for (char& ch : local) {
            // Upper case is the form the comparison accepts, while sha1sum prints lower case. The
            // inner cast is needed because toupper is undefined for negative char values.
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        }
    }
    std::string lower = local;
    for (char& ch : lower) {
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    }
    struct HashCase {
        const char* what;
        std::string name;
        std::string expected;
        long status;
    };
    // An empty digest skips the comparison but not the need for the file: "corp.xml" passes and
    // "absent.xml" is still a mismatch. An empty name passes even with a digest.
    const std::vector<HashCase> cases = {
        {"same digest", "corp.xml", local, 0},
        {"lower-case digest", "corp.xml", lower, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"other digest", "corp.xml", std::string(40, 'A'), CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"no expected digest", "corp.xml", "", 0},
        {"missing file with a digest", "absent.xml", local, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"missing file without a digest", "absent.xml", "", CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"no profile", "", local, 0},
    };
    for (const HashCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, mgr().verifyProfileHash(c.name, c.expected));
    }
}

// After the reload the default host is the first candidate the profiles
// know: the headend, else the host entry's name, else the profile name of
// the entry's address; none leaves the default as it was. Each case is one
// that a later candidate would answer differently.
TEST_F(ConnectMgrProfile, TheDefaultHostIsTheFirstCandidateTheProfilesKnow)
{
    // Two entries with distinct names and addresses let the resulting default show which candidate
    // was used.
    writeProfile("corp.xml", "<?xml version=\"1.0\"?>\n<QuillonProfile><ServerList>"
                             "<HostEntry><HostName>Alpha</HostName><HostAddress>alpha.example.com</HostAddress></HostEntry>"
                             "<HostEntry><HostName>Beta</HostName><HostAddress>beta.example.com</HostAddress></HostEntry>"
                             "</ServerList></QuillonProfile>\n");
    struct Case {
        const char* what;
        const char* headend;
        const char* entryName;
        const char* entryAddress;
        const char* defaultHost;
    };
    // In the first case the headend gives Beta where both entry fields would give Alpha. In the
    // second the headend is unknown, and the entry's name, here an address, resolves to Alpha
    // before the entry's address could give Beta.
    const Case cases[] = {
        {"the headend", "beta.example.com", "alpha.example.com", "alpha.example.com", "Beta"},
        {"the entry's name", "192.0.2.7", "alpha.example.com", "beta.example.com", "Alpha"},
        {"the name of the entry's address", "192.0.2.7", "Nowhere", "beta.example.com", "Beta"},
        {"none", "192.0.2.7", "Nowhere", "192.0.2.8", "Kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the default for every case; otherwise the last one would find "Beta" left by the
        // case before it.
        ASSERT_TRUE(mgr().changeUserPreferences([](UserPreferences& user) { user.setDefaultHostName("Kept"); }));
        HostProfile entry(false);
        entry.setHostName(c.entryName);
        entry.setHostAddress(c.entryAddress);
        // The status is 0 even when no candidate is known.
        EXPECT_EQ(0, mgr().reloadPreferencesAfterUpdates("corp.xml", c.headend, entry));
        const auto after = mgr().getUserPreferences();
        ASSERT_NE(nullptr, after);
        EXPECT_EQ(c.defaultHost, after->getDefaultHostName());
    }
    EXPECT_TRUE(logged("Secure gateway (192.0.2.8) was not found in profile corp.xml."));
}

}  // namespace
