// The remaining-time text with a catalogue that translates its plural forms
// and its frames, some of them badly: a translation is never a printf format,
// may reorder the fragments, and a fragment stays within 19 bytes without
// splitting a character.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Api/VPNStats.h"
#include "Common/TLV/CExtensibleStats.h"
#include "Common/i18n/MsgCatalog.h"
#include "support/MoCatalog.h"

namespace {

const char kPo[] =
    "msgid \"\"\n"
    "msgstr \"Content-Type: text/plain; charset=UTF-8\\nPlural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n"
    "msgid \"%u Day\"\nmsgid_plural \"%u Days\"\nmsgstr[0] \"%u jour\"\nmsgstr[1] \"%u jours\"\n\n"
    "msgid \"%u Hour\"\nmsgid_plural \"%u Hours\"\nmsgstr[0] \"%s heure %n\"\nmsgstr[1] \"%u heures\"\n\n"
    "msgid \"%u Minute\"\nmsgid_plural \"%u Minutes\"\n"
    "msgstr[0] \"%u minutes \xE2\x80\x94 \xC3\xA9\xC3\xA9\xC3\xA9\"\nmsgstr[1] \"%%%u min\"\n\n"
    // The reader has no plural rules: a plural text is looked up as an
    // original of its own.
    "msgid \"%u Days\"\nmsgstr \"%u jours\"\n\n"
    "msgid \"%u Hours\"\nmsgstr \"%u heures\"\n\n"
    "msgid \"%u Minutes\"\nmsgstr \"%%%u min\"\n\n"
    "msgid \"%s Remaining\"\nmsgstr \"Reste %s\"\n\n"
    "msgid \"%s %s Remaining\"\nmsgstr \"Reste %2$s et %1$s\"\n\n"
    "msgid \"Session Expiring\"\nmsgstr \"Fin de session\"\n\n";

class VPNStatsRemainingTimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sm_root = std::make_unique<CatalogueRoot>();
        ASSERT_EQ(0, sm_root->status());
        CompileMo(*sm_root, "l10n/" + MoRelativePath("xx", "Glimmerway"), kPo);
        sm_bound = std::make_unique<BoundCatalogue>("xx");
    }
    static void TearDownTestSuite()
    {
        sm_bound.reset();
        sm_root.reset();
    }

    static std::string remaining(uint64_t seconds)
    {
        long status = 0;
        CExtensibleStats stats(status);
        stats.SetUserVisibleStat(SUBCATEGORY_ALL_TUNNELS, STAT_SESSION_TIMEOUT_REMAINING, seconds);
        VPNStats model;
        model.setIndividualStats(&stats);
        return model.getStatValue(VPNStats::SessionDisconnect);
    }

    static std::unique_ptr<CatalogueRoot> sm_root;
    static std::unique_ptr<BoundCatalogue> sm_bound;
};

std::unique_ptr<CatalogueRoot> VPNStatsRemainingTimeTest::sm_root;
std::unique_ptr<BoundCatalogue> VPNStatsRemainingTimeTest::sm_bound;

}  // namespace

TEST_F(VPNStatsRemainingTimeTest, TranslatedFragmentsAndFrames)
{
    struct Case {
        uint64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {2 * 86400 + 2 * 3600, "Reste 2 heures et 2 jours"},       // the translation reorders
        {86400 + 3600, "Reste  heure  et 1 jour"},                 // "%s" and "%n" give nothing
        {120, "Reste %2 min"},                                     // "%%" is a percent sign
        {60, "Reste 1 minutes \xE2\x80\x94 \xC3\xA9\xC3\xA9"},     // cut at 19 bytes, before a split character
        {0, "Fin de session"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, remaining(c.seconds)) << c.seconds;
    }
}

TEST_F(VPNStatsRemainingTimeTest, FragmentBuilderOnItsOwn)
{
    EXPECT_EQ("3 jours", formatSessionDisconnectFragment(3, "%u Day", "%u Days"));
    // Texts the catalogue does not hold stay English, the count substituted.
    EXPECT_EQ("4 Weeks", formatSessionDisconnectFragment(4, "%u Week", "%u Weeks"));
    EXPECT_EQ("4294967295 Weeks", formatSessionDisconnectFragment(4294967295u, "%u Week", "%u Weeks"));
    EXPECT_EQ("12345678901234567 W", formatSessionDisconnectFragment(1, "12345678901234567 W%u", "x"));
}
