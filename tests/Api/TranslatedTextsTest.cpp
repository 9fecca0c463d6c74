// Which texts of the prompt and statistics models go through the message
// catalogue and which stay as they are: a catalogue translates every text the
// models use, so an untranslated one shows in English and a wrongly
// translated one shows its marker.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/i18n/MsgCatalog.h"
#include "ProductVersion.h"
#include "support/MoCatalog.h"

namespace {

// The catalogue is built and bound once for the whole suite; the tests only read through it, so
// their order does not matter.
class TranslatedTextsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sm_root = std::make_unique<CatalogueRoot>();
        ASSERT_EQ(0, sm_root->status());
        // Entries with "WRONG" belong to texts that must not be looked up. They are in the
        // catalogue on purpose: without an entry, a mistaken lookup would return the English text
        // and go unnoticed.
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
        // Bound only after the catalogue has been compiled under sm_root.
        sm_bound = std::make_unique<BoundCatalogue>("xx");
    }
    static void TearDownTestSuite()
    {
        // Released in the reverse order of set-up, so the binding goes before the root that holds
        // its catalogue.
        sm_bound.reset();
        sm_root.reset();
    }

    static std::unique_ptr<CatalogueRoot> sm_root;
    static std::unique_ptr<BoundCatalogue> sm_bound;
};

std::unique_ptr<CatalogueRoot> TranslatedTextsTest::sm_root;
std::unique_ptr<BoundCatalogue> TranslatedTextsTest::sm_bound;

}  // namespace

TEST_F(TranslatedTextsTest, ProtocolRecordTranslatesAllButCipherSuiteNames)
{
    ProtocolInfo tls(STATE_CONNECTED, PROTO_VERSION_TLS12, PROTO_CIPHER_AES_256_GCM, COMPR_NONE, true);
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::State), "Connecte");
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Protocol), "TLS 1.2 (xx)");
    // The catalogue has an entry for this name, so the unchanged text shows that no lookup took
    // place.
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Cipher), "AEAD_AES_256_GCM");
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Compression), "Aucune");

    ProtocolInfo unknown(STATE_CONNECTED, PROTO_VERSION_TLS12, PROTO_CIPHER_UNKNOWN, COMPR_NONE, true);
    // The fallback for an unknown cipher is an ordinary word and not a suite name, so it is
    // translated.
    EXPECT_EQ(unknown.getProtocolValue(ProtocolInfo::Cipher), "Inconnu");
}

TEST_F(TranslatedTextsTest, ReportTranslatesHeadingsAndValuesButNotLabels)
{
    // Statistics that were never filled in, so the values shown are the translated "Not
    // Available".
    VPNStats stats;
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "Indisponible");
    EXPECT_EQ(VPNStats::getTranslatedLabel("None"), "Aucune");

    std::ostringstream out;
    out << stats;
    // "Connection State: " and "Routes" have marker entries and must still come out in English.
    // "Firewall Rules" and the tunnel mode labels have no entry, so they would read the same
    // either way.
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
    // The chosen group "Cert" needs no credentials, which is what makes the set give the
    // certificate message. The attributes are set before the entry is added.
    attributes["Cert"].CredRequired = false;
    groups->setGroupAttributesMap(attributes);
    set.addPromptEntry(groups);
    EXPECT_EQ(set.getMessage(), "Certificat client");
    // The copy must give the translated message too, without its entries being added again.
    ConnectPromptInfo copy(set);
    EXPECT_EQ(copy.getMessage(), "Certificat client");
}
