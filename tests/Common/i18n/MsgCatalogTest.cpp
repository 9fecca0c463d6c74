#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "support/MoCatalog.h"

namespace {

// One install root for the suite, bound for it whatever an earlier test
// bound. The main catalogue exists only for the language ("fr"), the
// embedded one for the full code ("fr-ca").
class MsgCatalogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sm_root = std::make_unique<CatalogueRoot>();
        ASSERT_EQ(0, sm_root->status());
        CompileMo(*sm_root, "l10n/" + MoRelativePath("fr", "Glimmerway"),
                  PoText({{"Connect", "Connecter"},
                          {"Only in main", "Seulement principal"},
                          {"Swap %s and %s", "%2$s puis %1$s"},
                          {"Hostile %s", "%n%s%x%99$s%%"}}));
        CompileMo(*sm_root, "resources/l10n/" + MoRelativePath("fr-ca", "QuillonDefault"),
                  PoText({{"Connect", "embedded Connect"}, {"Only in embedded", "Seulement integre"}}));
        sm_bound = std::make_unique<BoundCatalogue>("fr-ca");
    }
    static void TearDownTestSuite()
    {
        sm_bound.reset();
        sm_root.reset();
    }

    static std::string format(const char* text, const std::vector<const char*>& args, bool translate = false)
    {
        MsgWithArg message(text);
        for (const char* arg : args) {
            message.addArgument(arg);
        }
        std::string out = "stale";
        MsgCatalog::getMessage(message, out, translate);
        return out;
    }

    static std::unique_ptr<CatalogueRoot> sm_root;
    static std::unique_ptr<BoundCatalogue> sm_bound;
};

std::unique_ptr<CatalogueRoot> MsgCatalogTest::sm_root;
std::unique_ptr<BoundCatalogue> MsgCatalogTest::sm_bound;

TEST_F(MsgCatalogTest, MainCatalogueFirstThenEmbeddedThenEnglish)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Connect", "Connecter"},  // main wins over embedded
        {"Only in main", "Seulement principal"},
        {"Only in embedded", "Seulement integre"},
        {"Not translated anywhere", "Not translated anywhere"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        MsgCatalog::getMessage(c.text, out);
        EXPECT_EQ(c.expected, out) << c.text;
    }
    std::string out = "stale";
    MsgCatalog::getMessage(nullptr, out);
    EXPECT_EQ("", out);

    MsgCatalog::getMessage("Connect", "Connects", 1, out);
    EXPECT_EQ("Connecter", out);
    MsgCatalog::getMessage("Connect", "Connects", 2, out);
    EXPECT_EQ("Connects", out);
    MsgCatalog::getMessage("Connect", nullptr, 1, out);
    EXPECT_EQ("", out);

    std::string dir;
    MsgCatalog::getLocalizationPath(dir);
    EXPECT_EQ(sm_root->path() + "/l10n", dir);
    MsgCatalog::getEmbeddedLocalizationPath(dir);
    EXPECT_EQ(sm_root->path() + "/resources/l10n", dir);
}

// Message texts may come from the agent or a catalogue: they are never a
// printf format. Conversions take the arguments by order or by number, "%%"
// is a percent sign and a conversion without an argument gives nothing.
TEST_F(MsgCatalogTest, ArgumentsAreSubstitutedByOurOwnCode)
{
    const struct {
        const char* text;
        std::vector<const char*> args;
        const char* expected;
    } cases[] = {
        {"Connect to %s failed: %d", {"gw1", "5"}, "Connect to gw1 failed: 5"},
        {"%2$s and %s", {"a", "b"}, "b and a"},
        {"%1$s%1$s", {"ab"}, "abab"},
        {"100%% of %s", {"x"}, "100% of x"},
        {"%s|%s|%s", {"a"}, "a||"},
        {"%n%s%x", {"A"}, "A"},
        {"%0$s|%11$s|%99999999999999999999$s", {"a"}, "||"},
        {"%s", {"%s%n%1$s"}, "%s%n%1$s"},  // arguments are not scanned again
        {"%.2f", {"3"}, "32f"},
        {"ends with %", {"a"}, "ends with %"},
        {"ends with %12$", {"a"}, "ends with %12$"},
        {"%s%s%s%s%s%s%s%s%s%s%s", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, "12345678910"},
        {"Keep %s and %%", {}, "Keep %s and %%"},  // without arguments nothing is substituted
        {"A &#38; %s", {"B"}, "A & B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, format(c.text, c.args)) << c.text;
    }
    const std::string longArg(3000, 'z');
    EXPECT_EQ(std::string(2047, 'z'), format("%s", {longArg.c_str()}));
}

TEST_F(MsgCatalogTest, TranslationComesBeforeSubstitution)
{
    EXPECT_EQ("two puis one", format("Swap %s and %s", {"one", "two"}, true));
    EXPECT_EQ("Swap one and two", format("Swap %s and %s", {"one", "two"}, false));
    EXPECT_EQ("arg%", format("Hostile %s", {"arg"}, true));
    EXPECT_EQ("", format("", {"x"}, true));
}

TEST_F(MsgCatalogTest, CharacterReferencesAreDecoded)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"A &#38; B", "A & B"},
        {"&#x41;&#66;", "AB"},
        {"&#65;&#6x;", "&#65;&#6x;"},  // one malformed reference leaves the whole text
        {"&#38;#65;", "A"},  // a decoded "&" may begin a new reference
        {"&#xff;&#255;", "\xff\xff"},
        {"no reference &# here", "no reference &# here"},
        // Malformed or out of range: the whole text stays as it was.
        {"x&#0;y", "x&#0;y"},
        {"x&#x0;y", "x&#x0;y"},
        {"x&#;y", "x&#;y"},
        {"x&#x;y", "x&#x;y"},
        {"x&#321;", "x&#321;"},
        {"x&#x141;", "x&#x141;"},
        {"x&#256;", "x&#256;"},
        {"x&#99999999999999999999;", "x&#99999999999999999999;"},
        {"x&#-191;", "x&#-191;"},
        {"x&#+65;", "x&#+65;"},
        {"x&# 65;", "x&# 65;"},
        {"x&#65 ;", "x&#65 ;"},
        {"x&#\n65;", "x&#\n65;"},
        {"x&#x+41;", "x&#x+41;"},
        {"x&#x-1;", "x&#x-1;"},
        {"x&#0x41;", "x&#0x41;"},
        {"&#65;x&#1e1;", "&#65;x&#1e1;"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        MsgCatalog::translateHtmlEntities(text);
        EXPECT_EQ(c.expected, text) << c.text;
    }
}

TEST_F(MsgCatalogTest, ArgumentsGoInAfterTheTextIsDecoded)
{
    const struct {
        const char* text;
        std::vector<const char*> args;
        const char* expected;
    } cases[] = {
        // An argument is shown as it is: no reference of its own is decoded.
        {"Name: %s", {"a&#10;b"}, "Name: a&#10;b"},
        {"Name: %s", {"a&#x0d;&#x0a;b"}, "Name: a&#x0d;&#x0a;b"},
        {"%s;", {"&#65"}, "&#65;"},
        {"&#%s;", {"10"}, "&#10;"},
        {"%s&#59;", {"&#65"}, "&#65;"},
        // The text's own references are decoded, a decoded '%' stays a percent sign.
        {"Line&#10;%s", {"two"}, "Line\ntwo"},
        {"&#37;s %s", {"x"}, "%s x"},
        {"100&#37; of %s", {"x"}, "100% of x"},
        // A malformed reference in the text leaves it undecoded, arguments still go in.
        {"&#-1; %s", {"x"}, "&#-1; x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, format(c.text, c.args)) << c.text;
    }
}

TEST_F(MsgCatalogTest, MessageHoldsItsBaseTextAndFormatsOurOwnFormats)
{
    MsgWithArg message;
    EXPECT_TRUE(message.isMessageEmpty());
    message.setMessage("x");
    EXPECT_FALSE(message.isMessageEmpty());
    EXPECT_STREQ("x", message.getMessage());

    EXPECT_EQ("7 of 9", MsgCatalog::msgFormat("%d of %s", 7, "9"));
    EXPECT_EQ(std::string(2047, 'y'), MsgCatalog::msgFormat("%s", std::string(4000, 'y').c_str()));
    EXPECT_EQ("", MsgCatalog::msgFormat(nullptr));
}

TEST(MsgCatalogLangCodeTest, LanguageCodeComesFromTheEnvironmentLocale)
{
    const char* saved = std::getenv("LC_ALL");
    const std::string savedValue = saved != nullptr ? saved : "";

    setenv("LC_ALL", "C.utf8", 1);
    std::string code;
    MsgCatalog::getLangCode(code);
    EXPECT_EQ("c", code);

    setenv("LC_ALL", "xx_YY.UTF-8", 1);  // no such locale: the code stays as it was
    code = "keep";
    MsgCatalog::getLangCode(code);
    EXPECT_EQ("keep", code);

    if (saved != nullptr) {
        setenv("LC_ALL", savedValue.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

}  // namespace
