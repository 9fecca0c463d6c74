/*
 * Plays the token service with six plain functions that bind() stores in the function pointers of
 * a CRSASecurIDSDI. They share one static State: a test sets failures and answers there before the
 * calls and reads the counters afterwards. setTokenTime moves minuteOffset, from which getPasscode
 * derives its codes, and closeTokenService inspects the buffers getPasscode last filled.
 */
#include "support/TokenServiceBinding.h"

#include <string.h>
#include <time.h>

#include <cmath>

#include "Common/SDI/CRSASecurIDSDI.h"

namespace {

// The caller's own buffers from the last successful getPasscode, not copies, so they must still be
// alive at closeTokenService. reset() does not clear them.
char* g_buffers[4] = {nullptr, nullptr, nullptr, nullptr};
const size_t kBufferSize = 32;

// Fills the first 31 bytes, with zeros after the text, and leaves the 32nd as the caller had it.
void put(char* pOut, const std::string& text) { strncpy(pOut, text.c_str(), kBufferSize - 1); }

int openTokenService(LONG* pHandle)
{
    auto& s = TokenServiceBinding::state();
    if (s.failOpen) {
        return 0;
    }
    ++s.opens;
    *pHandle = 42;
    return 1;
}

int enumToken(LONG, DWORD* pCount, DWORD* pOther, TOKENBASICINFO* pTokens, DWORD* pSize)
{
    auto& s = TokenServiceBinding::state();
    if (*pSize < sizeof(TOKENBASICINFO) * s.tokens) {
        return 0;
    }
    for (uint32_t i = 0; i < s.tokens; ++i) {
        pTokens[i].dwSize = sizeof(TOKENBASICINFO);
        strncpy(pTokens[i].serialnumber, "000123456789", sizeof(pTokens[i].serialnumber) - 1);
    }
    *pCount = s.tokens;
    *pOther = 0;
    return 1;
}

int getPasscode(LONG, const char* pPin, char* pPasscode, char* pNextPasscode, char* pTokencode, char* pNextTokencode)
{
    auto& s = TokenServiceBinding::state();
    // Counted even when told to fail; the buffers then stay untouched.
    ++s.getPasscodes;
    if (s.failGetPasscode) {
        return 0;
    }
    const long minute = TokenServiceBinding::currentMinute();
    const std::string current = TokenServiceBinding::tokencode(minute);
    const std::string next = s.sameNextCode ? current : TokenServiceBinding::tokencode(minute + 1);
    // With PIN 1234 at minute 5 the passcodes are 1234400005 and 1234400006, the token codes
    // 400005 and 400006.
    put(pPasscode, std::string(pPin) + current);
    put(pNextPasscode, std::string(pPin) + next);
    put(pTokencode, current);
    put(pNextTokencode, next);
    g_buffers[0] = pPasscode;
    g_buffers[1] = pNextPasscode;
    g_buffers[2] = pTokencode;
    g_buffers[3] = pNextTokencode;
    return 1;
}

int getTokenError(LONG, TOKENERRORINFO* pError)
{
    auto& s = TokenServiceBinding::state();
    pError->error = s.errorNumber;
    // Filled to the last byte: the reader must end the text itself.
    memset(pError->error_string, 'x', sizeof(pError->error_string));
    memcpy(pError->error_string, s.errorText.c_str(), std::min(s.errorText.size(), sizeof(pError->error_string)));
    memset(pError->detailed_error_string, 'y', sizeof(pError->detailed_error_string));
    return 1;
}

int closeTokenService(LONG)
{
    auto& s = TokenServiceBinding::state();
    ++s.closes;
    for (char*& pBuffer : g_buffers) {
        if (pBuffer != nullptr) {
            // A buffer counts once, at its first non-zero byte, so one close adds four at most.
            // Its pointer is then dropped, so a second close does not read it again.
            for (size_t i = 0; i < kBufferSize; ++i) {
                if (pBuffer[i] != 0) {
                    ++s.dirtyBuffersAtClose;
                    break;
                }
            }
        }
        pBuffer = nullptr;
    }
    return 1;
}

int setTokenTime(LONG, int64_t time)
{
    auto& s = TokenServiceBinding::state();
    const long offset = static_cast<long>(time - static_cast<int64_t>(::time(nullptr)));
    // Recorded before the failure check, so a test also sees refused attempts.
    s.setTimeOffsets.push_back(offset);
    if (s.failSetTokenTime) {
        return 0;
    }
    // Rounding absorbs a second that ticks between the caller's clock reading and this one: an
    // offset of 119 gives 2 minutes, where integer division would give 1.
    s.minuteOffset = std::lround(offset / 60.0);
    return 1;
}

}  // namespace

TokenServiceBinding::State& TokenServiceBinding::state()
{
    static State s;
    return s;
}

void TokenServiceBinding::reset() { state() = State(); }

void TokenServiceBinding::bind(CRSASecurIDSDI& token)
{
    token.m_pfnOpenTokenService = openTokenService;
    token.m_pfnEnumToken = enumToken;
    token.m_pfnGetPasscode = getPasscode;
    token.m_pfnGetTokenError = getTokenError;
    token.m_pfnCloseTokenService = closeTokenService;
    token.m_pfnSetTokenTime = setTokenTime;
    token.m_bTokenSoftwareAvailable = true;
}

long TokenServiceBinding::currentMinute() { return state().minuteOffset + state().passedMinutes; }

std::string TokenServiceBinding::tokencode(long minute) { return std::to_string(400000 + minute); }

void TokenServiceBinding::recordUsed(const std::string& passcode, int64_t time)
{
    // The class name is needed here: unqualified, the call would find this wrapper and recurse.
    CRSASecurIDSDI::recordUsed(passcode, time);
}

void TokenServiceBinding::pruneUsed(int64_t now) { CRSASecurIDSDI::pruneUsed(now); }

bool TokenServiceBinding::isUsed(const std::string& passcode) { return CRSASecurIDSDI::isUsed(passcode); }
