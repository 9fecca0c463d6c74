/*
 * Compiles a two-entry German catalogue, binds it, and checks that the translator gives catalogue
 * text for rows that have an entry and the English text for the rest.
 */
#include <string>

#include <gtest/gtest.h>

#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"
#include "support/MoCatalog.h"

namespace {

TEST(UITranslatorTest, RowsTranslateThroughTheCatalogueAndOtherTextsPassThrough)
{
    CatalogueRoot root;
    ASSERT_EQ(0, root.status());
    CompileMo(root, "l10n/" + MoRelativePath("de", "Glimmerway"),
              PoText({{"Connect", "Verbinden"}, {"None", "Keine"}}));
    // Bound after the catalogue is compiled and declared after root, so it is destroyed before
    // root.
    const BoundCatalogue bound("de");

    UITranslator translator;
    EXPECT_EQ("Verbinden", translator.translate(UITranslator::Connect));
    EXPECT_EQ("Keine", translator.translate(UITranslator::None));
    // Two different rows can share one text, here "Keine".
    EXPECT_EQ(translator.translate(UITranslator::None), translator.translate(UITranslator::SessionDisconnectNone));
    // No entry matches, so the English returns with its trailing space.
    EXPECT_EQ("Tavik Quillon Version ", translator.translate(UITranslator::ClientNameVersion));
    EXPECT_EQ("Not Available", translator.translate(UITranslator::NotAvailable));
    EXPECT_EQ("Error saving preferences. Please retry, or restart Tavik Quillon.",
              translator.translate(UITranslator::ErrorSavingPreferences));
    EXPECT_EQ("Hello", translator.translate("Hello"));
    EXPECT_EQ("", translator.translate(""));
}

}  // namespace
