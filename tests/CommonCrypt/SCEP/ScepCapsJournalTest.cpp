// The capabilities reply comes over plain HTTP: whatever it holds, it costs
// the journal a bounded number of records. Its own process, so the
// application log goes to the real journald rather than to a capture an
// earlier test of the program left in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/SCEP/ScepCaps.h"
#include "CommonCrypt/SCEP/scep.h"
#include "support/Journal.h"
#include "support/OwnProcess.h"

namespace {

TEST(ScepCapsJournal, ManyUnknownWordsGiveOneRecordWithTheirNumber)
{
    if (!testsupport::InOwnProcess()) {
        return;
    }
    ASSERT_TRUE(testsupport::EnsureJournald());
    long status = -1;
    CAppLog log(status, "wrb_vpnapi", nullptr);
    ASSERT_EQ(0, status);
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_init());
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_logging_set(LOG_ERR, LOG_TYPE_NORMAL));

    // Unknown words of every spelling, known ones repeated among them.
    std::string reply;
    const size_t unknown = 20011;
    for (size_t i = 0; i < unknown; ++i) {
        reply += (i % 3 == 0 ? "X-" : i % 3 == 1 ? "sha-256\t" : "\x7f") + std::to_string(i) + (i % 2 ? "\n" : " ");
        reply += "AES\nSHA-256\n";
    }
    const std::string start = testsupport::UniqueMarker("caps-start");
    CAPPLOG_DEBUG(DBG_Error, "%s", start.c_str());
    std::vector<char> text(reply.begin(), reply.end());
    text.push_back('\0');
    EXPECT_EQ(static_cast<scep_caps_t>(SCEP_CAPS_AES | SCEP_CAPS_SHA256), scep_GetCaps_parse_caps_str(text.data()));
    const std::string end = testsupport::UniqueMarker("caps-end");
    CAPPLOG_DEBUG(DBG_Error, "%s", end.c_str());

    ASSERT_EQ(1u, testsupport::ReadOwnRecords(end).size());
    size_t between = 0;
    bool inRun = false;
    std::vector<std::string> counted;
    for (const auto& record : testsupport::ReadOwnRecords("")) {
        const std::string& message = record.at("MESSAGE");
        if (message.find(start) != std::string::npos) {
            inRun = true;
            continue;
        }
        if (message.find(end) != std::string::npos) {
            break;
        }
        if (inRun) {
            ++between;
            if (message.find("unknown capabilit") != std::string::npos) {
                counted.push_back(message);
            }
        }
    }
    EXPECT_EQ(1u, between);
    ASSERT_EQ(1u, counted.size());
    EXPECT_NE(std::string::npos, counted[0].find("Ignored 20011 unknown capabilities")) << counted[0];
}

}  // namespace
