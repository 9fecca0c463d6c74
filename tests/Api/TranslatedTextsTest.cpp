// Which texts of the prompt and statistics models go through the message
// catalogue and which stay as they are: a catalogue translates every text the
// models use, so an untranslated one shows in English and a wrongly
// translated one shows its marker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "Api/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/i18n/MsgCatalog.h"
#include "ProductVersion.h"
#include "TestSeams.h"
#include "support/MoCatalog.h"
#include "support/TempDir.h"

namespace {

class TranslatedTextsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sm_root = std::make_unique<TempDir>();
        setenv("QUILLON_TEST_INSTALL_ROOT", sm_root->path().c_str(), 1);
        TestSeams::Reload();
        ASSERT_EQ(0, CStoragePath::CreateSingletonInstance(sm_paths, ""));
        CompileMo(*sm_root, "l10n/" + MoRelativePath("xx", "Glimmerway"),
                  PoText({{"Not Available", "Indisponible"},
                          {"Unknown", "Inconnu"},
                          {"AEAD_AES_256_GCM", "WRONG cipher"},
                          {"TLSv1.2", "TLS 1.2 (xx)"},
                          {"None", "Aucune"},
                          {"Connected", "Connecte"},
                          {"Tavik Quillon Version ", "Tavik Quillon Ausgabe "},
                          {"VPN Stats", "Statistiques VPN"},
                          {"Protocol Info", "Infos protocole"},
                          {"Connection State: ", "WRONG label"},
                          {"Protocol State: ", "WRONG label"},
                          {"Routes", "WRONG heading"},
                          {"Your client certificate will be used for authentication", "Certificat client"}}));
        MsgCatalog::initMsgCatalog("xx");
    }
    static void TearDownTestSuite()
    {
        sm_paths->releaseInstance();
        sm_root.reset();
        unsetenv("QUILLON_TEST_INSTALL_ROOT");
        TestSeams::Reload();
    }

    static std::unique_ptr<TempDir> sm_root;
    static CStoragePath* sm_paths;
};

std::unique_ptr<TempDir> TranslatedTextsTest::sm_root;
CStoragePath* TranslatedTextsTest::sm_paths = nullptr;

}  // namespace

TEST_F(TranslatedTextsTest, ProtocolRecordTranslatesAllButCipherSuiteNames)
{
    ProtocolInfo tls(STATE_CONNECTED, PROTO_VERSION_TLS12, PROTO_CIPHER_AES_256_GCM, COMPR_NONE, true);
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::State), "Connecte");
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Protocol), "TLS 1.2 (xx)");
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Cipher), "AEAD_AES_256_GCM");
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Compression), "Aucune");

    ProtocolInfo unknown(STATE_CONNECTED, PROTO_VERSION_TLS12, PROTO_CIPHER_UNKNOWN, COMPR_NONE, true);
    EXPECT_EQ(unknown.getProtocolValue(ProtocolInfo::Cipher), "Inconnu");
}

TEST_F(TranslatedTextsTest, ReportTranslatesHeadingsAndValuesButNotLabels)
{
    VPNStats stats;
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "Indisponible");
    EXPECT_EQ(VPNStats::getTranslatedLabel("None"), "Aucune");

    std::ostringstream out;
    out << stats;
    EXPECT_EQ(out.str(), std::string("Tavik Quillon Ausgabe ") + VPN_CLIENT_VERSION +
                             "\n"
                             "\n"
                             "Statistiques VPN\n"
                             "    Connection State:  Indisponible\n"
                             "\n"
                             "Infos protocole\n"
                             "\n"
                             "Tunnel Mode (IPv4): Indisponible\n"
                             "Tunnel Mode (IPv6): Indisponible\n"
                             "\n"
                             "Routes\n"
                             "Firewall Rules\n");
}

TEST_F(TranslatedTextsTest, CertificateMessageOfAPromptSet)
{
    ConnectPromptInfo set("Connect");
    PromptEntry* groups = new PromptEntry("group_list", "Group", Prompt_Combo, "Cert", {{"Cert", "c"}});
    PromptEntryBase::GroupAttributesMap attributes;
    attributes["Cert"].CredRequired = false;
    groups->setGroupAttributesMap(attributes);
    set.addPromptEntry(groups);
    EXPECT_EQ(set.getMessage(), "Certificat client");
    ConnectPromptInfo copy(set);
    EXPECT_EQ(copy.getMessage(), "Certificat client");
}
