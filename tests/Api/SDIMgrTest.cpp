// The token manager over hand-written token pages: labels, messages, pages it
// answers by itself and the stored token type, per profile mode, stored type
// and token-software availability, against a real preference manager on
// files in a temporary home.
#include "Api/SDIMgr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Api/PreferenceSetup.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/VPNStats.h"
#include "support/RecordingClientHub.h"
#include "support/SDIMgrInspector.h"
#include "support/TokenServiceBinding.h"

using namespace prefsetup;

namespace {

const char* const kAutomatic = "Automatic";
const char* const kSoftware = "SoftwareToken";
const char* const kHardware = "HardwareToken";
const char* const kNoProfile = nullptr;  // the preference's default: automatic

std::string profileWithMode(const char* mode)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n<ClientInitialization>\n"
                       "<RSASecurIDIntegration UserControllable=\"false\">") +
           mode +
           "</RSASecurIDIntegration>\n</ClientInitialization>\n<ServerList>\n<HostEntry><HostName>Token</HostName>"
           "<HostAddress>token.example.com</HostAddress></HostEntry>\n</ServerList>\n</QuillonProfile>\n";
}

std::string userFileWithType(const char* stored)
{
    std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>\n"
                       "<DefaultUser>alice</DefaultUser>\n";
    if (stored != nullptr) {
        file += std::string("<SDITokenType>") + stored + "</SDITokenType>\n";
    }
    return file + "</GlimmerwayPreferences>\n";
}

const char* typeName(SDITokenType type)
{
    switch (type) {
    case SDITT_NONE: return "none";
    case SDITT_HARDWARE: return "hardware";
    case SDITT_SOFTWARE: return "software";
    }
    return "?";
}

// One token manager with its preferences, its client and, when asked, the
// stand-in token service bound in.
struct TokenSetup {
    TokenSetup(const char* mode, const char* stored, bool available) : m_mode(mode)
    {
        TokenServiceBinding::reset();
        if (mode != nullptr) {
            env.profile("token.xml", profileWithMode(mode));
        }
        env.userFile(userFileWithType(stored));
        prefs = std::make_unique<Manager>();
        EXPECT_EQ((*prefs)->loadPreferences("", mode != nullptr ? "token.xml" : "", false, VPN_TUNNEL_SCOPE_USER), 0);
        mgr = std::make_unique<SDIMgr>(client);
        if (available) {
            // Bound after construction: the stored type the construction
            // reset for lack of software is put back, as if the software had
            // been there from the start.
            TokenServiceBinding::bind(*SDIMgrInspector::rsaInterface(*mgr));
            if (stored != nullptr && std::string(stored) == "software") {
                changeFile(User, [](UserPreferences& user) { user.setSDITokenType(SDITT_SOFTWARE); });
                mgr->reset(SDIMgr::ResetAll);
            }
        }

        hidden.addPromptEntry(new PromptEntry("syspin", "syspin", Prompt_Hidden, "73910468", ApiStringMap()));
    }
    ~TokenSetup()
    {
        mgr.reset();
        prefs.reset();
    }

    std::shared_ptr<const UserPreferences> user()
    {
        std::shared_ptr<const UserPreferences> pUser;
        EXPECT_EQ((*prefs)->getParsedPreferenceFile(User, pUser), 0);
        return pUser;
    }
    std::string stored() { return typeName(user()->getSDITokenType()); }
    bool noticed(const std::string& text, MessageType type, bool sensitive = false) const
    {
        for (const auto& n : client.notices()) {
            if (n.text == text && n.type == type && n.sensitive == sensitive) {
                return true;
            }
        }
        return false;
    }

    // The main token page. The software and hardware modes come from a
    // preference this platform does not have, so they are set directly.
    long mainPage(bool failed = false)
    {
        if (m_mode == kSoftware || m_mode == kHardware) {
            message = failed ? "Login failed." : "Enter your token code.";
            return SDIMgrInspector::mainPage(*mgr, SDIMgrInspector::modeOf(m_mode), failed, password, message);
        }
        return page("main", failed);
    }

    // A token page as the manager hands it over: the form's own message, a
    // password field labelled by the form.
    long page(const std::string& id, bool failed = false, const std::string& type = "sdi")
    {
        message = failed ? "Login failed." : "Enter your token code.";
        return mgr->ProcessPromptData(failed, id, type, &username, &password, message, hidden);
    }

    Environment env;
    std::unique_ptr<Manager> prefs;
    testsupport::RecordingClientHub client;
    std::unique_ptr<SDIMgr> mgr;
    PromptEntry username{"username", "Username:", Prompt_Input, "alice", ApiStringMap()};
    PromptEntry password{"password", "Password:", Prompt_Password, "", ApiStringMap()};
    ConnectPromptInfo hidden{std::string()};
    std::string message;

private:
    const char* m_mode;
};

// ---- main page: label, message, stored type, automatic answer

struct MainCase {
    const char* mode;
    const char* stored;
    bool available;
    bool failed;
    const char* label;
    const char* storedAfter;
    bool automatic;
};

TEST(SDIMgrMainPage, LabelsMessagesAndStoredTypeTable)
{
    const MainCase cases[] = {
        // Without token software.
        {kNoProfile, "hardware", false, false, "Passcode:", "hardware", false},
        {kAutomatic, "hardware", false, false, "Passcode:", "hardware", false},
        {kAutomatic, "none", false, false, "Passcode:", "hardware", false},
        {kAutomatic, nullptr, false, false, "Passcode:", "hardware", false},
        {kAutomatic, "software", false, false, "Passcode:", "hardware", false},  // reset at construction
        {kSoftware, "hardware", false, false, "PIN:", "hardware", false},
        {kHardware, "hardware", false, false, "Passcode:", "hardware", false},
        {kAutomatic, "hardware", false, true, "Passcode:", "hardware", false},
        // With token software.
        {kAutomatic, "hardware", true, false, "Passcode or PIN:", "hardware", false},
        {kAutomatic, "software", true, false, "PIN or Passcode:", "software", false},
        {kSoftware, "hardware", true, false, "PIN:", "software", false},
        {kHardware, "software", true, false, "Passcode:", "hardware", false},
        // A first failure in automatic mode tries the input as the other kind.
        {kAutomatic, "hardware", true, true, "PIN or Passcode:", "software", true},
    };
    for (const MainCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode ? c.mode : "(no profile)") + " / " + (c.stored ? c.stored : "(absent)") +
                     (c.available ? " / software" : " / no software") + (c.failed ? " / failed" : ""));
        TokenSetup t(c.mode, c.stored, c.available);
        ASSERT_EQ(t.mainPage(c.failed), 0);
        EXPECT_EQ(t.password.getPromptLabel(), c.label);
        EXPECT_EQ(t.message, c.failed ? "Login failed." : "Awaiting user input.");
        EXPECT_EQ(t.stored(), c.storedAfter);
        EXPECT_EQ(t.mgr->isAutomaticResponse(), c.automatic);
        EXPECT_TRUE(t.mgr->isRSAAuthType());
    }
}

TEST(SDIMgrMainPage, ProfileValuesAndThisPlatform)
{
    const std::pair<const char*, SDIMgr::RSAAuthMode> values[] = {
        {"Automatic", SDIMgr::RSA_AUTHMODE_AUTOMATIC},     {"SoftwareToken", SDIMgr::RSA_AUTHMODE_SOFTWARE},
        {"HardwareToken", SDIMgr::RSA_AUTHMODE_HARDWARE},  {"Sometimes", SDIMgr::RSA_AUTHMODE_AUTOMATIC},
        {"softwaretoken", SDIMgr::RSA_AUTHMODE_AUTOMATIC}, {"", SDIMgr::RSA_AUTHMODE_AUTOMATIC},
    };
    for (const auto& v : values) {
        EXPECT_EQ(SDIMgrInspector::modeOf(v.first), v.second) << v.first;
    }
    // The preference is not one of this platform's: a profile that names
    // the software token still gets the automatic mode, and the failed read
    // is logged with the preference's name.
    TokenSetup t("Sometimes", "hardware", true);
    t.env.profile("token.xml", profileWithMode(kSoftware));
    ASSERT_EQ((*t.prefs)->loadPreferences("", "token.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    ASSERT_EQ(t.page("main"), 0);
    EXPECT_EQ(t.password.getPromptLabel(), "Passcode or PIN:");
    EXPECT_TRUE(t.env.log.has("RSASecurIDIntegration"));
}

TEST(SDIMgrMainPage, OtherAuthenticationTypeStoresNone)
{
    for (const char* type : {"", "password", "SDI"}) {
        SCOPED_TRACE(type);
        TokenSetup t(kAutomatic, "hardware", false);
        ASSERT_EQ(t.page("main", false, type), 0);
        EXPECT_EQ(t.password.getPromptLabel(), "Password:");
        EXPECT_EQ(t.message, "Enter your token code.");
        EXPECT_EQ(t.stored(), "none");
        EXPECT_FALSE(t.mgr->isRSAAuthType());
    }
    TokenSetup proxied(kAutomatic, "hardware", false);
    ASSERT_EQ(proxied.page("main", false, "sdi-via-proxy"), 0);
    EXPECT_EQ(proxied.password.getPromptLabel(), "Passcode:");
}

TEST(SDIMgrMainPage, MissingPasswordEntryIsRefused)
{
    TokenSetup t(kAutomatic, "hardware", false);
    std::string message;
    EXPECT_EQ(t.mgr->ProcessPromptData(false, "main", "sdi", &t.username, nullptr, message, t.hidden),
              SDIMGR_ERROR_BAD_PARAMETER);
}

// ---- the pages after the main page

struct FollowCase {
    const char* pageId;
    const char* mode;
    bool available;
    const char* label;  // of the password entry afterwards
    bool automatic;
    char value;  // of the password entry afterwards: '-' empty, 'P' next passcode, 'T' next token code
};

TEST(SDIMgrFollowUpPages, LabelsAndAutomaticAnswersTable)
{
    const FollowCase cases[] = {
        {"next_passcode", kAutomatic, false, "Passcode:", false, '-'},
        {"next_tokencode", kAutomatic, false, "Token code:", false, '-'},
        // Software-token mode without token software: nothing could fill the
        // code in, so the user is asked.
        {"next_passcode", kSoftware, false, "Passcode:", false, '-'},
        {"next_tokencode", kSoftware, false, "Token code:", false, '-'},
        {"next_passcode", kSoftware, true, "Password:", true, 'P'},
        {"next_tokencode", kSoftware, true, "Password:", true, 'T'},
        {"next_passcode", kHardware, true, "Passcode:", false, '-'},
        {"syspin", kAutomatic, false, "Password:", true, '-'},
        {"syspin", kSoftware, false, "Password:", true, '-'},
        {"userpin", kAutomatic, false, "Password:", false, '-'},
        {"pin", kAutomatic, false, "Password:", false, '-'},
        {"success", kAutomatic, false, "Password:", false, '-'},
        {"Next_Passcode", kAutomatic, false, "Password:", false, '-'},
    };
    int row = 0;
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(std::string(c.pageId) + " / " + c.mode + (c.available ? " / software" : " / no software"));
        TokenSetup t(c.mode, "hardware", c.available);
        // The user's PIN on the main page, one per row: used passcodes are
        // remembered process-wide. In software mode the passcode generated
        // for it goes out instead (minute 0 of the token clock).
        const std::string pin = "25" + std::to_string(++row);
        ASSERT_EQ(t.mainPage(), 0);
        t.password.setValue(pin);
        ASSERT_EQ(t.mgr->ProcessInputData(&t.password, nullptr, nullptr), 0);
        t.mgr->clearAutomaticResponse();

        t.password.setPromptLabel("Password:");
        t.password.setValue("");
        ASSERT_EQ(t.page(c.pageId), 0);
        EXPECT_EQ(t.password.getPromptLabel(), c.label);
        EXPECT_EQ(t.mgr->isAutomaticResponse(), c.automatic);
        // A fresh passcode comes one minute on (the main page's is used), and
        // the next one after it; the next token code follows the main page's.
        const std::string expected = c.value == 'P'   ? pin + TokenServiceBinding::tokencode(2)
                                     : c.value == 'T' ? TokenServiceBinding::tokencode(1)
                                                      : std::string();
        EXPECT_EQ(t.password.getValue(), expected);
        EXPECT_EQ(t.stored(), c.mode == kSoftware && c.available ? "software" : "hardware");
    }
}

TEST(SDIMgrFollowUpPages, SyspinIsShownAsSensitiveAlertAndItsPinIsUsed)
{
    TokenSetup t(kSoftware, "hardware", true);
    ASSERT_EQ(t.mainPage(), 0);
    std::string message = "Your new PIN is 73910468.";
    ASSERT_EQ(t.mgr->ProcessPromptData(false, "syspin", "", &t.username, &t.password, message, t.hidden), 0);
    EXPECT_TRUE(t.noticed("Your new PIN is 73910468.", MsgType_Alert, true));
    EXPECT_TRUE(t.mgr->isAutomaticResponse());
    t.mgr->clearAutomaticResponse();

    // The next passcode is generated with the assigned PIN.
    ASSERT_EQ(t.page("next_passcode"), 0);
    EXPECT_EQ(t.password.getValue(), "73910468" + TokenServiceBinding::tokencode(1));
    EXPECT_TRUE(t.noticed("Acquiring next passcode. Please wait.", MsgType_Info));
    EXPECT_TRUE(t.noticed("Validating credentials.", MsgType_Info));
}

TEST(SDIMgrFollowUpPages, PageWithoutExchangeStoresNone)
{
    TokenSetup t(kAutomatic, "hardware", false);
    ASSERT_EQ(t.page("next_tokencode"), 0);
    EXPECT_EQ(t.password.getPromptLabel(), "Password:");
    EXPECT_FALSE(t.mgr->isAutomaticResponse());
    EXPECT_EQ(t.stored(), "none");
}

// ---- groups, user names and answers

TEST(SDIMgrGroups, GroupFormsAndGroupChanges)
{
    {
        SCOPED_TRACE("a group without token authentication");
        TokenSetup t(kAutomatic, "hardware", false);
        PromptEntry group("group_list", "Group:", Prompt_Combo, "Plain", ApiStringMap{{"Plain", "Plain"}});
        std::string message = "Choose.";
        ASSERT_EQ(t.mgr->ProcessPromptData(false, group, &t.username, &t.password, message, t.hidden), 0);
        EXPECT_EQ(t.stored(), "none");
        EXPECT_EQ(t.password.getPromptLabel(), "Password:");
        ASSERT_EQ(t.mgr->UpdateSDIState(group), 0);
        EXPECT_EQ(t.stored(), "none");
    }
    {
        SCOPED_TRACE("a token group, then another");
        TokenSetup t(kAutomatic, "software", true);
        ApiStringMap options{{"Tokens", "Tokens"}, {"Lab", "Lab"}};
        PromptEntry group("group_list", "Group:", Prompt_Combo, "Tokens", options);
        PromptEntryBase::GroupAttributesMap attributes;
        attributes["Tokens"].UsesSDIAuth = true;
        attributes["Lab"].UsesSDIAuth = true;
        group.setGroupAttributesMap(attributes);
        std::string message = "Choose.";
        ASSERT_EQ(t.mgr->ProcessPromptData(false, group, &t.username, &t.password, message, t.hidden), 0);
        EXPECT_EQ(t.password.getPromptLabel(), "PIN or Passcode:");
        EXPECT_EQ(message, "Awaiting user input.");
        // The same group submitted keeps the stored type.
        ASSERT_EQ(t.mgr->UpdateSDIState(group), 0);
        EXPECT_EQ(t.stored(), "software");
        ASSERT_TRUE(group.setValue("Lab"));
        ASSERT_EQ(t.mgr->UpdateSDIState(group), 0);
        EXPECT_EQ(t.stored(), "hardware");
    }
}

TEST(SDIMgrAnswers, ChangedUserNameResetsTheStoredTypeWithTokenSoftware)
{
    for (bool available : {false, true}) {
        SCOPED_TRACE(available ? "software" : "no software");
        TokenSetup t(kAutomatic, "software", available);
        ASSERT_EQ(t.mainPage(), 0);
        ASSERT_TRUE(t.username.setValue("bob"));
        t.password.setValue("123456");
        ASSERT_EQ(t.mgr->ProcessInputData(&t.password, nullptr, &t.username), 0);
        // Without software the stored type was reset at construction already.
        EXPECT_EQ(t.stored(), "hardware");
        EXPECT_EQ(t.env.log.has("Username has been changed, resetting token type to default setting"), available);
        // Hardware now: the typed passcode goes out as typed.
        EXPECT_EQ(t.password.getValue(), "123456");
    }
}

TEST(SDIMgrAnswers, SoftwareTokenFailuresAndMissingEntries)
{
    {
        SCOPED_TRACE("the service fails");
        TokenSetup t(kSoftware, "software", true);
        ASSERT_EQ(t.mainPage(), 0);
        TokenServiceBinding::state().failGetPasscode = true;
        t.password.setValue("9999");
        EXPECT_EQ(t.mgr->ProcessInputData(&t.password, nullptr, &t.username), RSASECURIDSDI_ERROR_GETPASSCODE);
        EXPECT_TRUE(t.noticed("Passcode failure.  Please try again in 60 seconds.", MsgType_Error));
        EXPECT_EQ(t.password.getValue(), "9999");
    }
    {
        SCOPED_TRACE("entries missing");
        TokenSetup t(kSoftware, "software", true);
        ASSERT_EQ(t.mainPage(), 0);
        EXPECT_EQ(t.mgr->ProcessInputData(nullptr, nullptr, &t.username), SDIMGR_ERROR_BAD_PARAMETER);
        ASSERT_EQ(t.page("userpin"), 0);
        EXPECT_EQ(t.mgr->ProcessInputData(&t.password, nullptr, nullptr), SDIMGR_ERROR_BAD_PARAMETER);
        // The new PIN the user chose makes the next codes.
        PromptEntry pin("pin", "New PIN:", Prompt_Password, "4711", ApiStringMap());
        ASSERT_EQ(t.mgr->ProcessInputData(&t.password, &pin, nullptr), 0);
        ASSERT_EQ(t.page("next_passcode"), 0);
        EXPECT_EQ(t.password.getValue(), "4711" + TokenServiceBinding::tokencode(1));
    }
}

// ---- the stored software type without token software

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SDIMgrStoredType, SoftwareIsResetToHardwareWithoutTokenSoftware)
{
    Environment env;
    env.userFile(userFileWithType("software"));
    Manager prefs;
    ASSERT_EQ(prefs->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    std::shared_ptr<const UserPreferences> pUser;
    ASSERT_EQ(prefs->getParsedPreferenceFile(User, pUser), 0);
    testsupport::RecordingClientHub client;

    auto mgr = std::make_unique<SDIMgr>(client);
    EXPECT_TRUE(env.log.has("RSA Token software not available, resetting token type to default setting."));
    EXPECT_EQ(pUser->getSDITokenType(), SDITT_HARDWARE);
    // As a new connection drops what was not stored yet, the file still
    // says software; the next manager resets it again.
    changeFile(User, [](UserPreferences& user) { user.clearPendingPreferences(); });
    EXPECT_EQ(pUser->getSDITokenType(), SDITT_SOFTWARE);
    mgr = std::make_unique<SDIMgr>(client);
    EXPECT_EQ(pUser->getSDITokenType(), SDITT_HARDWARE);
    EXPECT_NE(fileText(env.userPath()).find("<SDITokenType>software</SDITokenType>"), std::string::npos);
    EXPECT_TRUE(storeAutomatic(User));
    EXPECT_NE(fileText(env.userPath()).find("<SDITokenType>hardware</SDITokenType>"), std::string::npos);
}

TEST(SDIMgrStoredType, WithoutPreferencesEveryPageFailsWithANotice)
{
    testsupport::RecordingClientHub client;
    testsupport::CapturedLog log;
    SDIMgr mgr(client);
    PromptEntry password("password", "Password:", Prompt_Password, "", ApiStringMap());
    ConnectPromptInfo hidden{std::string()};
    std::string message = "m";
    EXPECT_EQ(mgr.ProcessPromptData(false, "main", "sdi", nullptr, &password, message, hidden),
              PREFERENCEMGR_ERROR_NO_INSTANCE);
    EXPECT_EQ(password.getPromptLabel(), "Password:");
    EXPECT_GE(client.noticeCount("Unable to proceed. Unexpected error occurred."), 1u);
    EXPECT_FALSE(mgr.IsRSATokenSoftwareAvailable());
    EXPECT_FALSE(mgr.IsSWSofTokenSoftwareAvailable());
    EXPECT_EQ(mgr.Cancel(), 0);
}

}  // namespace
