// Browser single sign-on in the connection manager of a client attached to
// agent-sim: the session id and its hash checked against digests and base64
// computed here with OpenSSL, the login and logout addresses, what reaches
// the browser opener (a stand-in first on PATH, so no browser runs) and the
// single-logout prompt after the agent reported a logout address.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "PublicClientFixture.h"
#include "errors/CONNECTMGRErrors.h"
#include "support/ConnectMgrInspector.h"
#include "support/HexDigest.h"

namespace {

// Records the single-sign-on attributes of each prompt set it is shown.
class SsoApp : public publicclient::SeenApp {
public:
    std::vector<std::string> ssoPrompts()
    {
        std::lock_guard<std::mutex> guard(m_ssoMutex);
        return m_ssoPrompts;
    }

protected:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        publicclient::SeenApp::UserPromptCB(prompt);
        std::lock_guard<std::mutex> guard(m_ssoMutex);
        for (const PromptEntry* e : prompt.getListPromptEntry()) {
            const PromptEntryBase::SingleAttributes& s = e->getSingleAttributes();
            m_ssoPrompts.push_back(std::to_string(prompt.getConnectPromptType()) + "|" + e->getPromptName() + "|" +
                                   e->getPromptLabel() + "|" + s.SSOURL + "|" + s.SSOFinalURL + "|" +
                                   std::to_string(s.SSOTimeoutSeconds) + "|" + (s.SSOIsExternalBrowser ? "ext" : "emb"));
        }
    }

private:
    std::mutex m_ssoMutex;
    std::vector<std::string> m_ssoPrompts;
};

std::string encode64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string decode64(const std::string& text)
{
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return std::string();
    }
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++padding;
    }
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

bool isUpperHex(const std::string& text)
{
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) {
            return false;
        }
    }
    return true;
}

class ConnectMgrSso : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        // The stand-in opener, in the test build's "/usr/bin", records its
        // arguments (each followed by a NUL) and moves the record into place
        // whole.
        ::setenv("QUILLON_TEST_USR_ROOT", (root.path() + "/usr").c_str(), 1);
        // The single-sign-on trace lines are written, to be read.
        root.write("debuglogconfig.json", "{\"vpn_saml\": 1}");
        PublicClientTest::SetUp();
        const std::string script = "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '" + record +
                                   ".tmp' && mv '" + record + ".tmp' '" + record + "'\n";
        ::chmod(root.write("usr/bin/xdg-open", script).c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(attachToIdleAgent(app));
    }
    void TearDown() override
    {
        app.reset();
        ::unsetenv("QUILLON_TEST_USR_ROOT");
        PublicClientTest::TearDown();
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }
    ConnectIfcData& data() { return ConnectMgrInspector::data(mgr()); }

    // The opener's arguments once it has run; empty when it has not run
    // within the wait.
    std::string openerArgs()
    {
        for (int i = 0; i < 1000 && ::access(record.c_str(), F_OK) != 0; ++i) {
            ::usleep(5000);
        }
        return ::access(record.c_str(), F_OK) == 0 ? TempDir::read(record) : std::string();
    }
    bool openerRan() const { return ::access(record.c_str(), F_OK) == 0; }
    // Whether a wait for the user's answer ended by itself within the wait
    // limit; one that did not is ended here, so a failure never hangs.
    bool endsOrIsReleased(const std::atomic<bool>& ended)
    {
        if (app->pumpUntil([&] { return ended.load(); })) {
            return true;
        }
        while (!ended) {
            mgr().activateUserResponseEvent();
            ::usleep(10000);
        }
        return false;
    }

    std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    std::string record = root.path() + "/opener.args";
    publicclient::AppPtr<SsoApp> app;
};

TEST_F(ConnectMgrSso, SessionIdAndHashForEachAlgorithm)
{
    struct Case {
        eHashAlg alg;
        const char* name;
        size_t hexLength;
        size_t base64Length;
        const char* ending;
    };
    const Case cases[] = {
        {HASH_SHA256, "sha256", 64, 88, "=="},
        {HASH_SHA384, "sha384", 96, 128, "w"},  // no padding: the last character is data
        {HASH_SHA512, "sha512", 128, 172, "="},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data().setHashAlgorithm(c.alg);
        ASSERT_EQ(0, mgr().generateSsoSessionId());
        const std::string idBase64 = data().getSsoSessionIdBase64();
        ASSERT_EQ(88u, idBase64.size());
        EXPECT_EQ("==", idBase64.substr(86));
        const std::string id = decode64(idBase64);
        ASSERT_EQ(64u, id.size());
        EXPECT_TRUE(isUpperHex(id)) << id;
        EXPECT_EQ(id, data().getSsoSessionId());

        ASSERT_EQ(0, mgr().generateSsoSessionIdHash());
        EXPECT_FALSE(data().hasSsoSessionId()) << "the plain id stays after hashing";
        const std::string hash = data().getSsoSessionIdHash();
        EXPECT_EQ(c.hexLength, hash.size());
        EXPECT_EQ(testsupport::digestHex(EVP_get_digestbyname(c.name), id), hash);
        const std::string hash64 = data().getSsoSessionIdHashBase64();
        EXPECT_EQ(c.base64Length, hash64.size());
        EXPECT_EQ(encode64(hash), hash64);
        EXPECT_EQ(std::string::npos, hash64.find('\n'));
        if (std::string(c.ending) != "w") {
            EXPECT_EQ(c.ending, hash64.substr(hash64.size() - std::string(c.ending).size()));
        } else {
            EXPECT_NE('=', hash64.back());
        }
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
}

TEST_F(ConnectMgrSso, HashWithoutIdOrAlgorithmFails)
{
    EXPECT_EQ(CONNECTMGR_ERROR_BAD_PARAMETER, mgr().generateSsoSessionIdHash());

    data().setHashAlgorithm(HASH_NONE);
    ASSERT_EQ(0, mgr().generateSsoSessionId());
    EXPECT_NE(0, mgr().generateSsoSessionIdHash());
    EXPECT_TRUE(logged("Hash algorithm not set"));
    EXPECT_FALSE(data().hasSsoSessionId()) << "a failed hash leaves the plain id behind";
    EXPECT_FALSE(data().hasSsoSessionIdHashBase64());
}

TEST_F(ConnectMgrSso, LoginUrls)
{
    struct Case {
        const char* what;
        const char* url;
        eHashAlg alg;
        const char* before;  // expected: before + hash + after, or empty
        const char* after;
        bool stateKept;
    };
    const Case cases[] = {
        {"one placeholder", "https://idp.example.com/login?s={session}", HASH_SHA256, "https://idp.example.com/login?s=",
         "", true},
        {"only the first of two", "https://idp.example.com/{session}/x?s={session}", HASH_SHA512,
         "https://idp.example.com/", "/x?s={session}", true},
        {"no placeholder", "https://idp.example.com/login", HASH_SHA256, nullptr, nullptr, true},
        {"no algorithm", "https://idp.example.com/login?s={session}", HASH_NONE, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data().setSsoLoginUrl(c.url);
        data().setSsoLogoutUrl("https://idp.example.com/logout");
        data().setHashAlgorithm(c.alg);
        ConnectPromptInfo unused{std::string()};
        const std::string url = mgr().getSsoLoginUrl(unused);
        if (c.before == nullptr) {
            EXPECT_EQ("", url);
        } else {
            EXPECT_EQ(std::string(c.before) + data().getSsoSessionIdHashBase64() + c.after, url);
        }
        EXPECT_EQ(c.stateKept, !data().getSsoLogoutUrl().empty());
    }
    EXPECT_TRUE(logged("Invalid format of the single sign-on login url."));
}

TEST_F(ConnectMgrSso, OnlyWebAddressesReachTheOpenerAsItsOneArgument)
{
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"myapp://login", false},
        {"-https://idp.example.com/", false},
        {"https://idp.example.com/login?s=QUJD&next=$(id)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const long status = mgr().launchDefaultBrowser(c.url);
        if (c.opened) {
            EXPECT_EQ(0, status);
            EXPECT_EQ(std::string(c.url) + '\0', openerArgs());
        } else {
            EXPECT_NE(0, status);
            EXPECT_FALSE(openerRan());
        }
    }
    EXPECT_EQ(CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL, mgr().launchDefaultBrowser(""));
}

TEST_F(ConnectMgrSso, NoBrowserOnTheLogonScreen)
{
    const std::string text = "Web browser is needed for SSO logon but cannot be launched on logon screen. Please "
                             "select a different tunnel group.";
    app->setOperatingMode(StartBeforeLogon);
    EXPECT_EQ(CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN,
              mgr().launchDefaultBrowser("https://idp.example.com/login"));
    EXPECT_TRUE(app->pumpUntil("notice " + std::to_string(MsgType_Info) + " " + text));
    EXPECT_NE(std::string::npos, app->indexOf("notice " + std::to_string(MsgType_Error) + " " + text));
    EXPECT_FALSE(openerRan());
}

// An answer the poll cannot carry (an escape character) refuses the poll
// where it is made: the user is told which field, and no polling starts.
TEST_F(ConnectMgrSso, APollThatCannotCarryAnAnswerIsRefusedBeforeThePollingStarts)
{
    const std::string refused = "notice " + std::to_string(MsgType_Error) +
                                " The value of \"username\" holds a character that cannot be sent to the secure "
                                "gateway.";
    data().setHashAlgorithm(HASH_SHA256);
    data().setSsoLoginUrl("https://idp.example.com/login?s={session}");
    ConnectPromptInfo prompt{std::string()};
    CredentialList answers;
    answers.emplace_back("username", "al\x1bice");
    ConnectMgrInspector::startSsoBrowserLogin(mgr(), prompt, answers);
    EXPECT_TRUE(app->pumpUntil(refused)) << testing::PrintToString(app->seen());
    const std::vector<std::string> seen = app->seen();
    for (const std::string& event : seen) {
        EXPECT_NE(0u, event.find("state " + std::to_string(SSOPOLLING) + " ")) << testing::PrintToString(seen);
        EXPECT_EQ(std::string::npos, event.find("Checking status of browser based authentication"))
            << testing::PrintToString(seen);
    }
    EXPECT_EQ(std::string::npos, data().getAggAuthRequest().find("auth-poll"));
}

TEST_F(ConnectMgrSso, AgentLogoutUrlGivesTheSingleLogoutPromptThenNothingIsLeft)
{
    const std::string url = "https://idp.example.com/slo";
    mgr().setExternalSSOLogoutUrlFromAgent(url);
    // The logout waits for the application's answer to its prompt, so it
    // runs beside the application's thread.
    std::atomic<bool> ended{false};
    std::thread logout([&] {
        mgr().handleSsoLogout();
        ended = true;
    });
    const std::string expected = std::to_string(SINGLELOGOUT) + "|sso-token|Single Sign-on Token:|" + url + "|" + url +
                                 "|5|ext";
    EXPECT_TRUE(app->pumpUntil([&] { return !app->ssoPrompts().empty(); }));
    app->UserSubmit();
    EXPECT_TRUE(endsOrIsReleased(ended));
    logout.join();
    EXPECT_EQ(std::vector<std::string>{expected}, app->ssoPrompts());
    EXPECT_EQ("", data().getSsoLogoutUrl());
    EXPECT_EQ("", data().getSsoLogoutFinalUrl());
    EXPECT_EQ("", data().getSsoBrowserMode());

    // A second logout has nothing to end.
    mgr().handleSsoLogout();
    EXPECT_FALSE(openerRan());
}

// The logout addresses in the trace lines carry no user information, query
// or fragment, where a token may travel.
TEST_F(ConnectMgrSso, TraceLinesShowLogoutAddressesWithoutTheirSecrets)
{
    data().setSsoLogoutUrl("https://user:pa55@idp.example.com/logout#t0ken");
    mgr().handleSsoLogout();
    mgr().setExternalSSOLogoutUrlFromAgent("https://agent:pa55@idp.example.com/slo#t0ken");
    size_t logout = 0;
    for (const std::string& text : store->texts()) {
        const size_t at = text.find("handleSsoLogout ");
        const std::string address = " https://idp.example.com/logout";
        logout += at != std::string::npos && text.size() > address.size() &&
                          text.compare(text.size() - address.size(), address.size(), address) == 0
                      ? 1
                      : 0;
    }
    EXPECT_EQ(1u, logout) << testing::PrintToString(store->texts());
    EXPECT_TRUE(logged("setExternalSSOLogoutUrlFromAgent https://idp.example.com/slo data="));
    EXPECT_FALSE(logged("pa55"));
    EXPECT_FALSE(logged("t0ken"));
}

// The logout shows its prompt and only then waits for the answer: an answer
// the application gives in between still ends the wait. The two steps run
// here in that order, on the test's thread, with the answer between them.
TEST_F(ConnectMgrSso, ALogoutAnswerGivenBeforeTheWaitBeganEndsIt)
{
    ConnectPromptInfo prompt{std::string()};
    prompt.setConnectPromptType(SINGLELOGOUT);
    prompt.addPromptEntry(
        new PromptEntry("sso-token", "Single Sign-on Token:", Prompt_SSO, std::string(), ApiStringMap()));
    app->sendSSoLogoutPrompt(prompt);
    ASSERT_TRUE(app->pumpUntil([&] { return !app->ssoPrompts().empty(); }));
    app->UserSubmit();
    std::atomic<bool> ended{false};
    std::thread wait([&] {
        EXPECT_EQ(0, mgr().waitForUserResponse());
        ended = true;
    });
    EXPECT_TRUE(endsOrIsReleased(ended));
    wait.join();
}

TEST_F(ConnectMgrSso, ExternalLogoutOpensTheLogoutAddressWithTheCurrentHash)
{
    data().setHashAlgorithm(HASH_SHA256);
    data().setSsoLoginUrl("https://idp.example.com/login?s={session}");
    ConnectPromptInfo unused{std::string()};
    ASSERT_NE("", mgr().getSsoLoginUrl(unused));
    const std::string hash64 = data().getSsoSessionIdHashBase64();
    data().setSsoLogoutUrl("https://idp.example.com/logout?s={session}");
    mgr().handleSsoLogout();
    EXPECT_EQ("https://idp.example.com/logout?s=" + hash64 + '\0', openerArgs());
    EXPECT_FALSE(data().hasSsoSessionIdHashBase64());

    // With the state already gone, the placeholder is replaced by nothing.
    ::unlink(record.c_str());
    data().setSsoLogoutUrl("https://idp.example.com/logout?s={session}");
    mgr().handleSsoLogout();
    EXPECT_EQ(std::string("https://idp.example.com/logout?s=") + '\0', openerArgs());
}

TEST_F(ConnectMgrSso, SchemesOtherThanWebAreRefusedForTheLogoutWithALogLine)
{
    data().setSsoLogoutUrl("file:///tmp/x");
    mgr().handleSsoLogout();
    EXPECT_FALSE(openerRan());
    EXPECT_TRUE(logged("ConnectMgr::launchDefaultBrowser"));
    EXPECT_EQ("", data().getSsoLogoutUrl());
}

}  // namespace
