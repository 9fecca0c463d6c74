// The token-software interfaces: unavailable as the product builds them, and
// the code paths against the stand-in service bound in by the tests.
#include "Common/SDI/CRSASecurIDSDI.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Common/SDI/CSWSofTokenIfc.h"
#include "support/CapturedLog.h"
#include "support/ReleaseWatch.h"
#include "support/TokenServiceBinding.h"

namespace {

typedef CRSASecurIDSDI::Code Code;

std::string text(const Code& code) { return code; }

class BoundToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        TokenServiceBinding::reset();
        long status = -1;
        token.reset(new CRSASecurIDSDI(status));
        ASSERT_EQ(status, 0);
        TokenServiceBinding::bind(*token);
    }
    void TearDown() override
    {
        token.reset();
        // No code may stay in the service's output buffers once it is closed.
        EXPECT_EQ(service().dirtyBuffersAtClose, 0);
        EXPECT_EQ(service().opens, service().closes);
    }
    static TokenServiceBinding::State& service() { return TokenServiceBinding::state(); }
    static std::string tokencode(long minutesOn) { return TokenServiceBinding::tokencode(minutesOn); }

    testsupport::CapturedLog log;
    std::unique_ptr<CRSASecurIDSDI> token;
};

TEST(TokenSoftware, UnavailableWithoutTheService)
{
    long status = -1;
    CRSASecurIDSDI token(status);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(token.IsTokenSoftwareAvailable());
    for (bool continuation : {false, true}) {
        EXPECT_EQ(token.GenerateCodes("1234", continuation), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE) << continuation;
    }
    Code code("left");
    EXPECT_EQ(token.GetCode(true, code), 0);
    EXPECT_EQ(text(code), "");

    status = -1;
    CSWSofTokenIfc sofToken(status);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(sofToken.IsTokenSoftwareAvailable());
    std::string passcode = "kept";
    EXPECT_EQ(sofToken.GeneratePasscode("a", "b", passcode), SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(passcode, "kept");
}

TEST_F(BoundToken, FreshCodesComeWithoutMovingTheClock)
{
    ASSERT_EQ(token->GenerateCodes("1111", false), 0);
    Code code;
    token->GetCode(true, code);
    EXPECT_EQ(text(code), "1111" + tokencode(0));
    token->GetCode(false, code);
    EXPECT_EQ(text(code), tokencode(0));
    EXPECT_TRUE(service().setTimeOffsets.empty());
}

TEST_F(BoundToken, UsedPasscodeIsNeverReturnedAndTheClockIsPutBack)
{
    Code code;
    ASSERT_EQ(token->GenerateCodes("2222", false), 0);
    // The same minute again: the clock moves a minute on for a fresh code.
    ASSERT_EQ(token->GenerateCodes("2222", false), 0);
    token->GetCode(true, code);
    EXPECT_EQ(text(code), "2222" + tokencode(1));
    EXPECT_EQ(service().setTimeOffsets, (std::vector<long>{60}));

    // A continuation keeps the clock where it is and moves on from there.
    ASSERT_EQ(token->GenerateCodes("2222", true), 0);
    token->GetCode(true, code);
    EXPECT_EQ(text(code), "2222" + tokencode(2));
    EXPECT_EQ(service().setTimeOffsets, (std::vector<long>{60, 120}));

    // A fresh request puts the clock back first; all three are used, so it
    // steps a minute at a time past them.
    ASSERT_EQ(token->GenerateCodes("2222", false), 0);
    token->GetCode(true, code);
    EXPECT_EQ(text(code), "2222" + tokencode(3));
    EXPECT_EQ(service().setTimeOffsets, (std::vector<long>{60, 120, 0, 60, 120, 180}));

    // Destroying the interface puts its clock back.
    token.reset();
    EXPECT_EQ(service().setTimeOffsets.back(), 0);
    // Another instance shares what was used. Four minutes are taken; it
    // looks no further than 130 s of token time ahead and gives up.
    service().setTimeOffsets.clear();
    long status = -1;
    auto other = std::make_unique<CRSASecurIDSDI>(status);
    TokenServiceBinding::bind(*other);
    EXPECT_EQ(other->GenerateCodes("2222", false), RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES);
    EXPECT_EQ(service().setTimeOffsets, (std::vector<long>{60, 120, 180}));
    other.reset();
    EXPECT_EQ(service().setTimeOffsets.back(), 0);
}

TEST_F(BoundToken, NextTokencodeMarksTheNextPasscodeUsed)
{
    ASSERT_EQ(token->GenerateCodes("3333", false), 0);
    Code code;
    ASSERT_EQ(token->GetNextCode(false, code), 0);
    EXPECT_EQ(text(code), tokencode(1));
    // A minute passes: the service's current passcode is the one the next
    // token code went with, so it is not handed out.
    service().passedMinutes = 1;
    ASSERT_EQ(token->GenerateCodes("3333", true), 0);
    token->GetCode(true, code);
    EXPECT_EQ(text(code), "3333" + tokencode(2));

    ASSERT_EQ(token->GetNextCode(true, code), 0);
    EXPECT_EQ(text(code), "3333" + tokencode(3));
}

// A used passcode is a secret for as long as it is kept: its text is wiped
// when it leaves the record, whether it fits the string itself or not.
TEST(UsedPasscodes, TextsAreWipedWhenTheyLeaveTheRecord)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    for (const std::string passcode : {std::string("7319400042"), std::string("73194000427319400042-long-pin")}) {
        SCOPED_TRACE(passcode);
        testsupport::ReleaseWatch watch(passcode);
        TokenServiceBinding::recordUsed(passcode, 1000);
        TokenServiceBinding::pruneUsed(1000 + 61);
        EXPECT_TRUE(TokenServiceBinding::isUsed(passcode)) << "kept for its lifetime";
        TokenServiceBinding::pruneUsed(1000 + 62);
        EXPECT_FALSE(TokenServiceBinding::isUsed(passcode));
        EXPECT_EQ(0, watch.copies());
    }
}

TEST_F(BoundToken, PendingCancelEndsBothWaits)
{
    ASSERT_EQ(token->GenerateCodes("4444", false), 0);
    token->RequestCancel();
    EXPECT_EQ(token->GenerateCodes("4444", false), RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES);
    EXPECT_TRUE(service().setTimeOffsets.empty());

    service().sameNextCode = true;
    service().passedMinutes = 5;
    ASSERT_EQ(token->GenerateCodes("4444", false), 0);
    Code code("left");
    EXPECT_EQ(token->GetNextCode(false, code), RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE);
    EXPECT_EQ(text(code), "left");

    // The cancel stays until its owner withdraws it.
    service().sameNextCode = false;
    token->ResetRequestCancel();
    ASSERT_EQ(token->GenerateCodes("4444", false), 0);
    token->GetCode(true, code);
    EXPECT_EQ(text(code), "4444" + tokencode(6));
}

TEST_F(BoundToken, ServiceFailuresGiveTheirStatusAndTheServiceError)
{
    struct Case {
        const char* name;
        void (*arrange)(TokenServiceBinding::State&);
        long expected;
        const char* logged;
    };
    const Case cases[] = {
        {"open", [](TokenServiceBinding::State& s) { s.failOpen = true; }, RSASECURIDSDI_ERROR_OPENTOKENSERVICE,
         "OpenTokenService"},
        {"no tokens", [](TokenServiceBinding::State& s) { s.tokens = 0; }, RSASECURIDSDI_ERROR_NO_TOKENS, nullptr},
        {"too many tokens", [](TokenServiceBinding::State& s) { s.tokens = 51; }, RSASECURIDSDI_ERROR_ENUMTOKEN,
         "EnumToken"},
        {"passcode", [](TokenServiceBinding::State& s) { s.failGetPasscode = true; },
         RSASECURIDSDI_ERROR_GETPASSCODE, "GetPasscode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenServiceBinding::reset();
        log.clear();
        c.arrange(service());
        EXPECT_EQ(token->GenerateCodes("5555", false), c.expected);
        EXPECT_EQ(service().opens, service().closes);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged));
            // The service's text fills its field to the end; it is cut there.
            EXPECT_TRUE(log.has("Token service error 7: token locked"));
            EXPECT_FALSE(log.has("yyyy"));
        }
    }
}

}  // namespace
