#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Common/Utility/CStoragePath.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"
#include "TestSeams.h"
#include "support/MoCatalog.h"
#include "support/TempDir.h"

namespace {

TEST(UITranslatorTest, RowsTranslateThroughTheCatalogueAndOtherTextsPassThrough)
{
    TempDir root;
    setenv("QUILLON_TEST_INSTALL_ROOT", root.path().c_str(), 1);
    TestSeams::Reload();
    CStoragePath* paths = nullptr;
    ASSERT_EQ(0, CStoragePath::CreateSingletonInstance(paths, ""));
    CompileMo(root, "l10n/" + MoRelativePath("de", "Glimmerway"),
              PoText({{"Connect", "Verbinden"}, {"None", "Keine"}}));
    MsgCatalog::initMsgCatalog("de");

    UITranslator translator;
    EXPECT_EQ("Verbinden", translator.translate(UITranslator::Connect));
    EXPECT_EQ("Keine", translator.translate(UITranslator::None));
    EXPECT_EQ(translator.translate(UITranslator::None), translator.translate(UITranslator::SessionDisconnectNone));
    EXPECT_EQ("Tavik Quillon Version ", translator.translate(UITranslator::ClientNameVersion));
    EXPECT_EQ("Not Available", translator.translate(UITranslator::NotAvailable));
    EXPECT_EQ("Error saving preferences. Please retry, or restart Tavik Quillon.",
              translator.translate(UITranslator::ErrorSavingPreferences));
    EXPECT_EQ("Hello", translator.translate("Hello"));
    EXPECT_EQ("", translator.translate(""));

    paths->releaseInstance();
    unsetenv("QUILLON_TEST_INSTALL_ROOT");
    TestSeams::Reload();
}

}  // namespace
