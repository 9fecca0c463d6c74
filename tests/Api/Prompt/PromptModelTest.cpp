#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Logging/CAppLog.h"
#include "support/CaptureLogger.h"

namespace {

const char kCertificateMessage[] = "Your client certificate will be used for authentication";

// True when no byte of [p, p + n) is non-zero.
bool allZero(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '\0') {
            return false;
        }
    }
    return true;
}

std::list<std::string> options(const PromptEntry& entry) { return entry.getValueOptions(); }

}  // namespace

// ---------------------------------------------------------------- fields

TEST(PromptEntryTest, CheckBoxOffersFalseAndTrueWhateverMapIsGiven)
{
    PromptEntry box("accept", "Accept", Prompt_CheckBox, PromptEntryBase::EmptyString, {{"yes", "1"}, {"no", "0"}});
    EXPECT_EQ(options(box), (std::list<std::string>{"false", "true"}));
    EXPECT_FALSE(box.setValue("yes"));
    EXPECT_FALSE(box.setValue("1"));
    EXPECT_EQ(box.getValue(), "");
    EXPECT_TRUE(box.setValue("true"));
    EXPECT_EQ(box.getValue(), "true");
    EXPECT_EQ(box.getTrueValue(), "true");
}

TEST(PromptEntryTest, ComboStoresLabelsAndAnswersTrueValues)
{
    PromptEntry combo("group_list", "Group", Prompt_Combo, "unchecked-default",
                      {{"Staff", "staff-vpn"}, {"Guests", "guest-vpn"}, {"Alias", "staff-vpn"}});
    // The default value is stored unchecked; options come in label order.
    EXPECT_EQ(combo.getValue(), "unchecked-default");
    EXPECT_EQ(combo.getTrueValue(), "unchecked-default");
    EXPECT_EQ(options(combo), (std::list<std::string>{"Alias", "Guests", "Staff"}));

    EXPECT_TRUE(combo.setValue("Guests"));
    EXPECT_EQ(combo.getValue(), "Guests");
    EXPECT_EQ(combo.getTrueValue(), "guest-vpn");

    // A true value selects the first label (in label order) that maps to it.
    EXPECT_TRUE(combo.setValue("staff-vpn"));
    EXPECT_EQ(combo.getValue(), "Alias");
    EXPECT_EQ(combo.getTrueValue(), "staff-vpn");

    EXPECT_FALSE(combo.setValue("nobody"));
    EXPECT_EQ(combo.getValue(), "Alias");
    EXPECT_FALSE(combo.clearValue());
    EXPECT_EQ(combo.getValue(), "Alias");
}

TEST(PromptEntryTest, SetAndClearByType)
{
    struct Row {
        PromptType type;
        bool setAccepted;
        bool clearAccepted;
        bool readOnly;
    };
    const Row rows[] = {
        {Prompt_Input, true, true, false},    {Prompt_Password, true, true, false},
        {Prompt_Hidden, true, true, true},    {Prompt_SSO, true, true, false},
        {Prompt_Banner, false, false, true},  {Prompt_Header, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // Only choices keep an option map.
        PromptEntry entry("f", "F", row.type, "start", {{"start", "x"}});
        EXPECT_TRUE(entry.getValueOptions().empty());
        EXPECT_EQ(entry.getTrueValue(), "start");
        EXPECT_EQ(entry.isReadOnly(), row.readOnly);
        EXPECT_EQ(entry.setValue("next"), row.setAccepted);
        EXPECT_EQ(entry.getValue(), row.setAccepted ? "next" : "start");
        EXPECT_EQ(entry.clearValue(), row.clearAccepted);
        EXPECT_EQ(entry.getValue(), row.clearAccepted ? "" : "start");
        // Clearing an empty value is refused.
        EXPECT_FALSE(entry.clearValue());
        if (row.setAccepted) {
            EXPECT_TRUE(entry.setValue(""));
        }
    }
}

TEST(PromptEntryTest, SecretBytesAreZeroedWhenClearedReplacedOrDestroyed)
{
    const std::string secret = "correct horse battery staple, long enough for the heap";
    PromptEntry password("password", "Password", Prompt_Password, secret, PromptEntryBase::EmptyLabelValues);
    const char* storage = password.getValue().data();
    ASSERT_TRUE(password.clearValue());
    EXPECT_TRUE(allZero(storage, secret.size()));

    ASSERT_TRUE(password.setValue(secret));
    storage = password.getValue().data();
    ASSERT_TRUE(password.setValue("short"));
    EXPECT_EQ(password.getValue(), "short");
    // The new value sits in the old storage; nothing of the old one is left.
    ASSERT_EQ(password.getValue().data(), storage);
    EXPECT_TRUE(allZero(storage + 5, secret.size() - 5));

    // A short value lives inside the object itself, so its bytes can be
    // looked at after the destructor ran.
    alignas(PromptEntry) unsigned char place[sizeof(PromptEntry)];
    PromptEntry* sso = new (place) PromptEntry("sso", "SSO", Prompt_SSO, "tok3n", PromptEntryBase::EmptyLabelValues);
    sso->~PromptEntry();
    EXPECT_EQ(memmem(place, sizeof place, "tok3n", 5), nullptr);
}

TEST(PromptEntryTest, DeepCopyCopiesEverythingAndSharesNothing)
{
    PromptEntry source("group_list", "Group", Prompt_Combo, PromptEntryBase::EmptyString, {{"A", "a"}, {"B", "b"}});
    ASSERT_TRUE(source.setValue("B"));
    source.setEntryGroup(true);
    source.setEnabled(false);
    source.setVisible(false);
    PromptEntryBase::GroupAttributesMap groups;
    groups["A"].CredRequired = false;
    groups["A"].Username = "preset";
    source.setGroupAttributesMap(groups);
    PromptEntryBase::SingleAttributes single;
    single.SSOURL = "https://sso.example/";
    single.SSOTimeoutSeconds = 30;
    source.setSingleAttributes(single);

    PromptEntry copy("other", "Other", Prompt_Password, "secret", PromptEntryBase::EmptyLabelValues);
    copy.deepCopy(source);
    EXPECT_EQ(copy.getPromptName(), "group_list");
    EXPECT_EQ(copy.getPromptLabel(), "Group");
    EXPECT_EQ(copy.getPromptType(), Prompt_Combo);
    EXPECT_EQ(copy.getValue(), "B");
    EXPECT_EQ(copy.getTrueValue(), "b");
    EXPECT_EQ(options(copy), (std::list<std::string>{"A", "B"}));
    EXPECT_TRUE(copy.isEntryGroup());
    EXPECT_FALSE(copy.isEnabled());
    EXPECT_FALSE(copy.isVisible());
    EXPECT_EQ(copy.GetGroupAttributesCount(), 1u);
    EXPECT_FALSE(copy.getGroupAttributes("A").CredRequired);
    EXPECT_EQ(copy.getGroupAttributes("A").Username, "preset");
    // Group names match exactly; anything else gets the defaults.
    EXPECT_TRUE(copy.getGroupAttributes("a").CredRequired);
    EXPECT_EQ(copy.getSingleAttributes().SSOURL, "https://sso.example/");
    EXPECT_EQ(copy.getSingleAttributes().SSOTimeoutSeconds, 30u);

    EXPECT_NE(copy.getValue().data(), source.getValue().data());
    ASSERT_TRUE(source.setValue("A"));
    EXPECT_EQ(copy.getValue(), "B");

    copy.deepCopy(copy);
    EXPECT_EQ(copy.getValue(), "B");
}

// ---------------------------------------------------------------- sets

namespace {

PromptEntry* field(const std::string& name, PromptType type, const std::string& value = "")
{
    return new PromptEntry(name, name, type, value, PromptEntryBase::EmptyLabelValues);
}

}  // namespace

TEST(ConnectPromptInfoTest, NewSetDefaults)
{
    ConnectPromptInfo set("Connect");
    EXPECT_EQ(set.getSubmitButtonName(), "Connect");
    EXPECT_EQ(set.getConnectPromptType(), CERTIFICATE);
    EXPECT_FALSE(set.isCanceled());
    EXPECT_EQ(set.getResponseError(), UserResponseError_None);
    EXPECT_EQ(set.me_buttonState, ENABLED);
    EXPECT_FALSE(set.hasAuthenticationError());
    EXPECT_FALSE(set.hasEnrollmentCA() || set.useEnrollmentCA() || set.isAgentRequest() || set.isAutoSubmit());
    EXPECT_EQ(set.getMessage(), "");
    EXPECT_EQ(set.countPromptEntry(), 0u);
}

TEST(ConnectPromptInfoTest, LookupByNameAndType)
{
    ConnectPromptInfo set("OK");
    PromptEntry* first = field("dup", Prompt_Password, "1");
    PromptEntry* second = field("dup", Prompt_Password, "2");
    set.addPromptEntry(first);
    set.addPromptEntry(second);
    set.insertPromptEntry(field("head", Prompt_Input));
    std::list<std::string> names{"existing"};
    set.getListPromptNames(names);
    EXPECT_EQ(names, (std::list<std::string>{"existing", "head", "dup", "dup"}));
    EXPECT_EQ(set.getPromptEntry("dup"), second);
    EXPECT_EQ(set.getFirstPromptEntryOfType(Prompt_Password), first);
    EXPECT_EQ(set.getPromptEntry("none"), nullptr);
    EXPECT_EQ(set.getFirstPromptEntryOfType(Prompt_SSO), nullptr);

    set.removeMatchingPromptEntry(Prompt_Password);
    EXPECT_EQ(set.countPromptEntry(), 1u);
    EXPECT_EQ(set.getPromptEntry("dup"), nullptr);
}

TEST(ConnectPromptInfoTest, AssignmentIsDeepAndSelfAssignmentChangesNothing)
{
    ConnectPromptInfo source("Submit");
    source.addPromptEntry(field("username", Prompt_Input, "alice"));
    source.addPromptEntry(field("password", Prompt_Password, "s3cret"));
    source.getListPromptEntry().push_back(nullptr);  // a hole is skipped by the copy
    source.setMessage("Please log in");
    source.setAuthenticationErrorMessage("Login failed");
    source.setAuthenticationError(7);
    source.setSubmitButtonName("Log in");
    source.setConnectPromptType(PROXY);
    source.setCanceled(true);
    source.setHasEnrollmentCA(true);
    source.setUseEnrollmentCA(true);
    source.setAgentRequest(true);
    source.setAutoSubmit(true);
    source.setResponseError(UserResponseError_SsoTimeout);
    source.me_buttonState = DISABLED;

    ConnectPromptInfo copy("Other");
    copy.addPromptEntry(field("stale", Prompt_Input, "old"));
    copy = source;
    ConnectPromptInfo constructed(source);
    for (ConnectPromptInfo* target : {&copy, &constructed}) {
        EXPECT_EQ(target->countPromptEntry(), 2u);
        EXPECT_EQ(target->getPromptEntry("stale"), nullptr);
        EXPECT_EQ(target->getPromptEntry("password")->getValue(), "s3cret");
        EXPECT_NE(target->getPromptEntry("password"), source.getPromptEntry("password"));
        EXPECT_EQ(target->getMessage(), "Login failed");
        EXPECT_EQ(target->getAuthenticationError(), 7);
        EXPECT_EQ(target->getSubmitButtonName(), "Log in");
        EXPECT_EQ(target->getConnectPromptType(), PROXY);
        EXPECT_TRUE(target->isCanceled() && target->hasEnrollmentCA() && target->useEnrollmentCA());
        EXPECT_TRUE(target->isAgentRequest() && target->isAutoSubmit());
        EXPECT_EQ(target->getResponseError(), UserResponseError_SsoTimeout);
        EXPECT_EQ(target->me_buttonState, DISABLED);
        // The default caption travels too: a reset returns to the source's.
        target->reset();
        EXPECT_EQ(target->getSubmitButtonName(), "Submit");
    }

    ConnectPromptInfo again(source);
    again.clearPasswordData();
    EXPECT_EQ(again.getPromptEntry("password")->getValue(), "");
    EXPECT_EQ(again.getPromptEntry("username")->getValue(), "alice");
    EXPECT_EQ(source.getPromptEntry("password")->getValue(), "s3cret");

    PromptEntry* before = source.getPromptEntry("password");
    ConnectPromptInfo& alias = source;
    source = alias;
    EXPECT_EQ(source.getPromptEntry("password"), before);
    EXPECT_EQ(before->getValue(), "s3cret");
}

TEST(ConnectPromptInfoTest, ResetEmptiesTheSetButKeepsAnswerState)
{
    ConnectPromptInfo set("Connect");
    set.addPromptEntry(field("password", Prompt_Password, "P1-secret"));
    set.setMessage("msg");
    set.setSubmitButtonName("Go");
    set.setConnectPromptType(CREDENTIALS);
    set.setCanceled(true);
    set.setAuthenticationError(1);
    set.setAuthenticationErrorMessage("bad");
    set.setHasEnrollmentCA(true);
    set.setUseEnrollmentCA(true);
    set.setAgentRequest(true);
    set.setAutoSubmit(true);
    set.setResponseError(UserResponseError_Unspecified);
    set.me_buttonState = HIDDEN;

    set.reset();
    EXPECT_EQ(set.countPromptEntry(), 0u);
    EXPECT_EQ(set.getConnectPromptType(), CERTIFICATE);
    EXPECT_FALSE(set.isCanceled());
    EXPECT_EQ(set.getSubmitButtonName(), "Connect");
    EXPECT_EQ(set.getMessage(), "");
    EXPECT_EQ(set.getAuthenticationError(), 0);
    EXPECT_EQ(set.getAuthenticationErrorMessage(), "");
    EXPECT_FALSE(set.hasEnrollmentCA() || set.useEnrollmentCA() || set.isAgentRequest());
    EXPECT_TRUE(set.isAutoSubmit());
    EXPECT_EQ(set.getResponseError(), UserResponseError_Unspecified);
    EXPECT_EQ(set.me_buttonState, HIDDEN);
}

TEST(ConnectPromptInfoTest, MessageChoice)
{
    ConnectPromptInfo set("Connect");
    set.setMessage("Enter your credentials");
    set.setAuthenticationError(3);
    EXPECT_EQ(set.getMessage(), "Enter your credentials");  // error code without text
    set.setAuthenticationErrorMessage("Wrong password");
    EXPECT_EQ(set.getMessage(), "Wrong password");
    set.setAuthenticationError(0);
    EXPECT_EQ(set.getMessage(), "Enter your credentials");

    PromptEntry* groups = new PromptEntry("group_list", "Group", Prompt_Combo, "Unlisted",
                                          {{"Cert", "cert"}, {"Unlisted", "u"}});
    PromptEntryBase::GroupAttributesMap attributes;
    attributes["Cert"].CredRequired = false;
    groups->setGroupAttributesMap(attributes);
    set.addPromptEntry(groups);
    EXPECT_EQ(set.getMessage(), "Enter your credentials");  // a group without attributes needs credentials
    ASSERT_TRUE(groups->setValue("Cert"));
    EXPECT_EQ(set.getMessage(), kCertificateMessage);
}

TEST(ConnectPromptInfoTest, EmptyAndValid)
{
    ConnectPromptInfo set("Connect");
    EXPECT_TRUE(set.valid());  // type CERTIFICATE
    set.setConnectPromptType(CREDENTIALS);
    EXPECT_FALSE(set.valid());
    set.setHasEnrollmentCA(true);
    EXPECT_TRUE(set.valid());
    set.setHasEnrollmentCA(false);
    set.setMessage("m");
    EXPECT_TRUE(set.valid());
    set.setMessage("");

    set.addPromptEntry(field("banner", Prompt_Banner, "Welcome"));
    set.addPromptEntry(field("hidden", Prompt_Hidden, "h"));
    set.addPromptEntry(new PromptEntry("remember", "Remember", Prompt_CheckBox, "false", {}));
    EXPECT_TRUE(set.valid());
    EXPECT_TRUE(set.isEmpty());
    PromptEntry* password = field("password", Prompt_Password);
    set.addPromptEntry(password);
    EXPECT_FALSE(set.isEmpty());
    password->setEnabled(false);
    EXPECT_TRUE(set.isEmpty());
    password->setEnabled(true);
    password->setVisible(false);
    EXPECT_TRUE(set.isEmpty());
}

// ------------------------------------------------------------ group list

namespace {

struct FieldState {
    std::string value;
    bool enabled;
    bool visible;
    bool operator==(const FieldState& o) const
    {
        return value == o.value && enabled == o.enabled && visible == o.visible;
    }
};

std::ostream& operator<<(std::ostream& out, const FieldState& s)
{
    return out << "{\"" << s.value << "\", " << s.enabled << ", " << s.visible << "}";
}

// A login form: the group selector, the primary credentials typed in, and a
// secondary pair.
std::unique_ptr<ConnectPromptInfo> loginForm()
{
    std::unique_ptr<ConnectPromptInfo> set(new ConnectPromptInfo("Connect"));
    set->setMessage("Please enter your username and password.");
    PromptEntry* groups = new PromptEntry(
        "group_list", "Group", Prompt_Combo, "",
        {{"Cert", "c"}, {"CertPreset", "cp"}, {"Dual", "d"}, {"Plain", "p"}, {"Locked", "l"}, {"Editable", "e"}});
    PromptEntryBase::GroupAttributesMap attributes;
    attributes["Cert"].CredRequired = false;
    attributes["CertPreset"].CredRequired = false;
    attributes["CertPreset"].Username = "svc";
    attributes["Dual"].UsesSecondaryAuth = true;
    attributes["Locked"].Username = "bob";
    attributes["Locked"].UsernameEditable = false;
    attributes["Editable"].Username = "bob";
    groups->setGroupAttributesMap(attributes);
    groups->setEntryGroup(true);
    set->insertPromptEntry(groups);
    set->addPromptEntry(field("username", Prompt_Input, "typed"));
    set->addPromptEntry(field("password", Prompt_Password, "P1-secret"));
    PromptEntryBase::SingleAttributes secondary;
    secondary.SecondaryAuthEntry = true;
    PromptEntry* user2 = field("secondary_username", Prompt_Input, "typed2");
    user2->setSingleAttributes(secondary);
    PromptEntry* password2 = field("secondary_password", Prompt_Password, "P2-secret");
    password2->setSingleAttributes(secondary);
    set->addPromptEntry(user2);
    set->addPromptEntry(password2);
    return set;
}

FieldState stateOf(const ConnectPromptInfo& set, const std::string& name)
{
    const PromptEntry* e = set.getPromptEntry(name);
    return {e->getValue(), e->isEnabled(), e->isVisible()};
}

}  // namespace

TEST(ConnectPromptInfoTest, GroupSelectionAppliesTheGroupsCredentialRules)
{
    const FieldState hidden{"", false, false};
    struct Row {
        const char* before;  // a group chosen first, or null
        const char* group;
        FieldState user, password, user2, password2;
        bool certificateMessage;
    };
    const Row rows[] = {
        // No credentials: everything emptied, disabled and hidden.
        {nullptr, "Cert", hidden, hidden, hidden, hidden, true},
        // ... except a preset user name, shown but not editable.
        {nullptr, "CertPreset", {"svc", false, true}, hidden, hidden, hidden, true},
        // Secondary authentication: both pairs enabled, typed values kept.
        {nullptr, "Dual", {"typed", true, true}, {"P1-secret", true, true}, {"typed2", true, true}, {"P2-secret", true, true},
         false},
        // A group the map does not hold: primary pair only.
        {nullptr, "Plain", {"typed", true, true}, {"P1-secret", true, true}, hidden, hidden, false},
        // A preset name the user may not change replaces what was typed.
        {nullptr, "Locked", {"bob", false, true}, {"P1-secret", true, true}, hidden, hidden, false},
        // An editable preset does not overwrite what the user typed ...
        {nullptr, "Editable", {"typed", true, true}, {"P1-secret", true, true}, hidden, hidden, false},
        // ... but fills fields that were disabled before.
        {"Cert", "Editable", {"bob", true, true}, {"", true, true}, hidden, hidden, false},
        {"Cert", "Dual", {"", true, true}, {"", true, true}, {"", true, true}, {"", true, true}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.before ? row.before : "-") + " -> " + row.group);
        std::unique_ptr<ConnectPromptInfo> set = loginForm();
        set->setAuthenticationError(1);
        set->setAuthenticationErrorMessage("old error");
        if (row.before != nullptr) {
            ASSERT_TRUE(set->setTunnelGroup(row.before));
        }
        ASSERT_TRUE(set->setTunnelGroup(row.group));
        EXPECT_EQ(set->getPromptEntry("group_list")->getValue(), row.group);
        EXPECT_EQ(set->getAuthenticationErrorMessage(), "");
        EXPECT_EQ(stateOf(*set, "username"), row.user);
        EXPECT_EQ(stateOf(*set, "password"), row.password);
        EXPECT_EQ(stateOf(*set, "secondary_username"), row.user2);
        EXPECT_EQ(stateOf(*set, "secondary_password"), row.password2);
        EXPECT_EQ(set->getMessage(), row.certificateMessage ? std::string(kCertificateMessage)
                                                            : "Please enter your username and password.");
    }
}

TEST(ConnectPromptInfoTest, GroupSelectionRefusalsChangeNothing)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));

    std::unique_ptr<ConnectPromptInfo> set = loginForm();
    EXPECT_FALSE(set->setTunnelGroup(""));
    EXPECT_TRUE(store->records().empty());
    EXPECT_FALSE(set->setTunnelGroup("Nobody"));
    for (const char* name : {"username", "password", "secondary_username", "secondary_password"}) {
        EXPECT_TRUE(stateOf(*set, name).enabled);
    }
    EXPECT_EQ(stateOf(*set, "username").value, "typed");
    EXPECT_EQ(set->getPromptEntry("group_list")->getValue(), "");

    std::vector<testsupport::CapturedRecord> records = store->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("PromptEntry::setValue"), std::string::npos) << records[0].text;
    EXPECT_NE(records[0].text.find("0xFE000002"), std::string::npos) << records[0].text;
    EXPECT_EQ(records[0].text.find("-secret"), std::string::npos) << records[0].text;

    ConnectPromptInfo noGroups("Connect");
    noGroups.addPromptEntry(field("username", Prompt_Input, "u"));
    EXPECT_FALSE(noGroups.setTunnelGroup("Cert"));
    EXPECT_EQ(stateOf(noGroups, "username").value, "u");
}

// ---------------------------------------------------------- diagnostics

TEST(ConnectPromptInfoTest, DiagnosticTextMasksSecretValues)
{
    ConnectPromptInfo set("Connect");
    set.addPromptEntry(field("username", Prompt_Input, "alice"));
    set.addPromptEntry(field("password", Prompt_Password, "Hunter2-pass"));
    set.addPromptEntry(field("token", Prompt_Hidden, "hidden-csrf-value"));
    set.addPromptEntry(field("sso", Prompt_SSO, "sso-cookie-value"));
    set.addPromptEntry(new PromptEntry("group_list", "Group", Prompt_Combo, "Staff", {{"Staff", "staff-vpn"}}));

    EXPECT_EQ(set.toString(),
              "label: username\tvalue: alice\ttrue value: alice\n"
              "label: password\tvalue: ********\ttrue value: ********\n"
              "label: token\tvalue: ********\ttrue value: ********\n"
              "label: sso\tvalue: ********\ttrue value: ********\n"
              "label: Group\tvalue: Staff\ttrue value: staff-vpn");
}
