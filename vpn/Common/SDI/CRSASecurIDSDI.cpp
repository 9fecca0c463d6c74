/*
 * Turns a PIN into one-time codes by driving a token service through function pointers, and
 * remembers the passcodes it gave out so that a recent one is not reused. GenerateCodes stores the
 * PIN, drops expired entries and has GetCodes fill the four code members; while the passcode is a
 * used one, it moves the token clock ahead or sleeps, then fetches again. GetCode and GetNextCode
 * read those members, so a fetch has to come first. A fetch or a clock change opens the service
 * with StartDLL and closes it with StopDLL. m_bUseNewInterfaces selects the interface, and the
 * older one cannot move the clock.
 */
#include "Common/SDI/CRSASecurIDSDI.h"

#include <string.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "Common/Logging/CAppLog.h"

namespace {

const DWORD kMaxTokens = 50;
// Neither GetPasscode nor AddPINToPRN is told this size, so it must stay large enough for the
// longest code and its terminator.
const size_t kCodeBufferSize = 32;
// A used passcode is refused until this many seconds after its time.
const int64_t kUsedPasscodeLifetime = 61;
// Bounds of the waits, in seconds of token time.
const int64_t kGenerateBound = 130;
const int64_t kNextCodeBound = 70;
const uint32_t kAdvanceSeconds = 60;
// GetNextCode records the next passcode as if it were fetched this much later, because its turn
// comes after the current one.
const int64_t kNextPasscodeAge = 60;
const std::chrono::milliseconds kGenerateSleep(1000);
const std::chrono::milliseconds kNextCodeSleep(2000);

int64_t wallClockNow() { return static_cast<int64_t>(time(nullptr)); }

// SOFTID_STARTED has no case because StartDLL asks for a name only after a failure; an unbound
// StartSoftID arrives as 0 and reads "Unknown".
const char* startResultName(int result)
{
    switch (result) {
    case SOFTID_CANNOTRUN: return "SOFTID_CANNOTRUN";
    case SOFTID_DEAD: return "SOFTID_DEAD";
    case SOFTID_ERROR: return "SOFTID_ERROR";
    default: return "Unknown";
    }
}

// Passcodes already sent, shared by every instance; their texts are wiped
// when they leave the map and when the process ends.
struct UsedPasscodes {
    // Maps a passcode to the token time it was recorded with, which may lie ahead of the wall
    // clock.
    std::map<std::string, int64_t> entries;
    ~UsedPasscodes()
    {
        for (auto it = entries.begin(); it != entries.end();) {
            it = wipeAndErase(it);
        }
    }
    // Returns the position after the erased entry, so a loop can go on from it. The cast is needed
    // because map keys are const.
    std::map<std::string, int64_t>::iterator wipeAndErase(std::map<std::string, int64_t>::iterator it)
    {
        // Erasing by position never compares keys, so the wiped key does no harm.
        std::string& key = const_cast<std::string&>(it->first);
        if (!key.empty()) {
            explicit_bzero(&key[0], key.size());
        }
        return entries.erase(it);
    }
};

UsedPasscodes& usedPasscodes()
{
    // Built on first use and destroyed at process exit, which is when the destructor wipes what is
    // left.
    static UsedPasscodes used;
    return used;
}

// The length is bounded by the buffer, so a 20-byte field filled without a terminator gives 20
// characters, while "123456" in a 32-byte buffer gives 6.
void copyOut(CRSASecurIDSDI::Code& rTarget, const char* pBuffer, size_t size)
{
    rTarget = CRSASecurIDSDI::Code(pBuffer, strnlen(pBuffer, size));
}

}  // namespace

CRSASecurIDSDI::CRSASecurIDSDI(long& rStatus)
{
    // TOKENERRORINFO has no initializers of its own. The status is 0 even without token software;
    // that shows up later, in StartDLL.
    memset(&m_tokenErrorInfo, 0, sizeof(m_tokenErrorInfo));
    rStatus = 0;
}

CRSASecurIDSDI::~CRSASecurIDSDI()
{
    SecureZeroCodes();
    SecureZeroPIN();
    // Puts the token clock back if this object moved it. This opens and closes the service by
    // itself, so the StopDLL below acts only on a session still open.
    const long status = resetTokenTime();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRSASecurIDSDI::resetTokenTime", status);
    }
    StopDLL();
}

void CRSASecurIDSDI::RequestCancel()
{
    CAutoLock guard(m_CancelLock);
    m_bRequestCanceled = true;
}

void CRSASecurIDSDI::ResetRequestCancel()
{
    CAutoLock guard(m_CancelLock);
    m_bRequestCanceled = false;
}

bool CRSASecurIDSDI::isRequestCanceled()
{
    CAutoLock guard(m_CancelLock);
    return m_bRequestCanceled;
}

// Asks the service for its own error text, which needs the handle, so call it before StopDLL. With
// the older interface GetErrorInfo fails and the plain status is logged.
void CRSASecurIDSDI::logServiceError(const char* pServiceFunction, long status)
{
    if (GetErrorInfo() == 0) {
        CAPPLOG_RC(DBG_Error, pServiceFunction, status, "Token service error %d: %s", m_tokenErrorInfo.error,
                   m_tokenErrorInfo.error_string);
    } else {
        CAPPLOG_ERROR_RC(pServiceFunction, status);
    }
}

// Sessions are not counted: a second call returns 0 at once, and the first StopDLL closes for
// everyone. Code running inside a session must therefore not call GetCodes or setTokenTime, which
// close it at their end.
long CRSASecurIDSDI::StartDLL()
{
    if (m_bStarted) {
        return 0;
    }
    if (!m_bTokenSoftwareAvailable) {
        return RSASECURIDSDI_ERROR_DLL_UNAVAILABLE;
    }
    if (!m_bUseNewInterfaces) {
        // A missing entry point counts as result 0, which is not SOFTID_STARTED (1), so it fails
        // like a refused start.
        const int result = m_pfnStartSoftID != nullptr ? m_pfnStartSoftID() : 0;
        if (result != SOFTID_STARTED) {
            CAPPLOG_RC(DBG_Error, "StartSoftID", RSASECURIDSDI_ERROR_STARTSOFTID, "%d %s", result,
                       startResultName(result));
            return RSASECURIDSDI_ERROR_STARTSOFTID;
        }
        m_bStarted = true;
        return 0;
    }
    if (m_pfnOpenTokenService == nullptr || !m_pfnOpenTokenService(&m_DllServiceHandle)) {
        logServiceError("OpenTokenService", RSASECURIDSDI_ERROR_OPENTOKENSERVICE);
        return RSASECURIDSDI_ERROR_OPENTOKENSERVICE;
    }
    // Set before the tokens are listed, because StopDLL closes the handle only when this is true;
    // the two failure paths below rely on it.
    m_bStarted = true;
    TOKENBASICINFO tokens[kMaxTokens];
    memset(tokens, 0, sizeof(tokens));
    DWORD tokenCount = 0;
    DWORD otherCount = 0;
    // In bytes, not records: 50 records of 124 bytes make 6200.
    DWORD size = sizeof(tokens);
    if (m_pfnEnumToken == nullptr || !m_pfnEnumToken(m_DllServiceHandle, &tokenCount, &otherCount, tokens, &size)) {
        logServiceError("EnumToken", RSASECURIDSDI_ERROR_ENUMTOKEN);
        StopDLL();
        return RSASECURIDSDI_ERROR_ENUMTOKEN;
    }
    if (tokenCount == 0) {
        StopDLL();
        return RSASECURIDSDI_ERROR_NO_TOKENS;
    }
    return 0;
}

void CRSASecurIDSDI::StopDLL()
{
    if (m_bStarted) {
        if (m_bUseNewInterfaces) {
            if (m_pfnCloseTokenService == nullptr || !m_pfnCloseTokenService(m_DllServiceHandle)) {
                logServiceError("CloseTokenService", RSASECURIDSDI_ERROR_CLOSETOKENSERVICE);
            }
        } else if (m_pfnStopSoftID == nullptr || !m_pfnStopSoftID()) {
            CAPPLOG_ERROR_RC("StopSoftID", RSASECURIDSDI_ERROR_STOPSOFTID);
        }
    }
    // Cleared even when closing failed, so the next StartDLL opens a new session instead of taking
    // the old one as usable.
    m_bStarted = false;
}

long CRSASecurIDSDI::GetErrorInfo()
{
    memset(&m_tokenErrorInfo, 0, sizeof(m_tokenErrorInfo));
    if (!m_bUseNewInterfaces) {
        return RSASECURIDSDI_ERROR_NOT_IMPLEMENTED;
    }
    if (m_pfnGetTokenError == nullptr || !m_pfnGetTokenError(m_DllServiceHandle, &m_tokenErrorInfo)) {
        memset(&m_tokenErrorInfo, 0, sizeof(m_tokenErrorInfo));
        CAPPLOG_ERROR_RC("GetTokenError", RSASECURIDSDI_ERROR_GETTOKENERROR);
        return RSASECURIDSDI_ERROR_GETTOKENERROR;
    }
    // Both texts are logged with %s, so they are terminated here whatever the service wrote; a
    // full 24-byte text loses its last character.
    m_tokenErrorInfo.error_string[sizeof(m_tokenErrorInfo.error_string) - 1] = '\0';
    m_tokenErrorInfo.detailed_error_string[sizeof(m_tokenErrorInfo.detailed_error_string) - 1] = '\0';
    return 0;
}

// The wall clock plus the advance this object has made: at 1000 with two advances of 60 it gives
// 1120.
int64_t CRSASecurIDSDI::getTokenTime() const { return wallClockNow() + m_tokenTimeDelta; }

long CRSASecurIDSDI::setTokenTime(int64_t time)
{
    if (!m_bUseNewInterfaces) {
        return RSASECURIDSDI_ERROR_NOT_IMPLEMENTED;
    }
    long status = StartDLL();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRSASecurIDSDI::StartDLL", status);
        return status;
    }
    if (m_pfnSetTokenTime == nullptr || !m_pfnSetTokenTime(m_DllServiceHandle, time)) {
        status = RSASECURIDSDI_ERROR_SETTOKENTIME;
        // The error text has to be read before StopDLL gives up the handle.
        if (GetErrorInfo() == 0) {
            CAPPLOG_RC(DBG_Warning, "SetTokenTime", status, "Token service error %d: %s", m_tokenErrorInfo.error,
                       m_tokenErrorInfo.error_string);
        } else {
            CAPPLOG_RC(DBG_Warning, "SetTokenTime", status, nullptr);
        }
    }
    StopDLL();
    return status;
}

long CRSASecurIDSDI::resetTokenTime()
{
    // With no advance in force there is nothing to undo, so the service is not opened. This also
    // lets the older interface pass, as its delta stays 0.
    if (m_tokenTimeDelta == 0) {
        return 0;
    }
    m_tokenTimeDelta = 0;
    const long status = setTokenTime(wallClockNow());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRSASecurIDSDI::setTokenTime", status);
    }
    return status;
}

// The delta grows only after the service accepted the new time, so getTokenTime keeps matching the
// token clock. The older interface's refusal is expected and not logged; GenerateCodes falls back
// to sleeping.
long CRSASecurIDSDI::advanceTokenTime(uint32_t seconds)
{
    const long status = setTokenTime(wallClockNow() + m_tokenTimeDelta + seconds);
    if (status == 0) {
        m_tokenTimeDelta += seconds;
    } else if (status != RSASECURIDSDI_ERROR_NOT_IMPLEMENTED) {
        CAPPLOG_RC(DBG_Warning, "CRSASecurIDSDI::setTokenTime", status, nullptr);
    }
    return status;
}

void CRSASecurIDSDI::SecureZeroCodes()
{
    m_strPasscode = Code();
    m_strNextPasscode = Code();
    m_strTokencode = Code();
    m_strNextTokencode = Code();
}

void CRSASecurIDSDI::SecureZeroPIN() { m_strPIN = Code(); }

// The old codes are dropped first, so after a failed start no earlier code can be read as a new
// one. The PIN is taken from m_strPIN, which GenerateCodes must have set.
long CRSASecurIDSDI::GetCodes()
{
    SecureZeroCodes();
    long status = StartDLL();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRSASecurIDSDI::StartDLL", status);
        return status;
    }
    // The buffers stay in scope until the service is closed, so nothing of a
    // code is left in them once it is.
    char codes[4][kCodeBufferSize];
    memset(codes, 0, sizeof(codes));
    PRNINFO info;
    memset(&info, 0, sizeof(info));
    char passcode[kCodeBufferSize];
    memset(passcode, 0, sizeof(passcode));
    if (m_bUseNewInterfaces) {
        if (m_pfnGetPasscode != nullptr &&
            m_pfnGetPasscode(m_DllServiceHandle, m_strPIN.c_str(), codes[0], codes[1], codes[2], codes[3])) {
            copyOut(m_strPasscode, codes[0], kCodeBufferSize);
            copyOut(m_strNextPasscode, codes[1], kCodeBufferSize);
            copyOut(m_strTokencode, codes[2], kCodeBufferSize);
            copyOut(m_strNextTokencode, codes[3], kCodeBufferSize);
        } else {
            status = RSASECURIDSDI_ERROR_GETPASSCODE;
            logServiceError("GetPasscode", status);
        }
        // Wiped on failure too, as the service may have written some of the codes before it gave
        // up.
        explicit_bzero(codes, sizeof(codes));
    } else {
        if (m_pfnGetPRNInfo == nullptr || !m_pfnGetPRNInfo(&info)) {
            status = RSASECURIDSDI_ERROR_GETPRNINFO;
            CAPPLOG_ERROR_RC("GetPRNInfo", status);
        } else {
            copyOut(m_strTokencode, info.current_PRN, sizeof(info.current_PRN));
            copyOut(m_strNextTokencode, info.next_PRN, sizeof(info.next_PRN));
            const Code current(m_strTokencode);
            const Code next(m_strNextTokencode);
            // This interface returns only token codes, so the passcodes are made by combining each
            // with the PIN, one call for the current and one for the next.
            if (m_pfnAddPINToPRN == nullptr || !m_pfnAddPINToPRN(current.c_str(), m_strPIN.c_str(), passcode)) {
                status = RSASECURIDSDI_ERROR_ADDPINTOPRN;
            } else {
                copyOut(m_strPasscode, passcode, sizeof(passcode));
                // The buffer is used twice; clearing it keeps the end of a longer first passcode
                // from staying behind the second.
                explicit_bzero(passcode, sizeof(passcode));
                if (!m_pfnAddPINToPRN(next.c_str(), m_strPIN.c_str(), passcode)) {
                    status = RSASECURIDSDI_ERROR_ADDPINTOPRN;
                } else {
                    copyOut(m_strNextPasscode, passcode, sizeof(passcode));
                }
            }
            if (status != 0) {
                CAPPLOG_ERROR_RC("AddPINtoPRN", status);
            }
        }
        explicit_bzero(&info, sizeof(info));
        explicit_bzero(passcode, sizeof(passcode));
    }
    // Token time, not wall time, so that GenerateCodes sees its clock advances count towards the
    // bound.
    m_codesTimeStamp = getTokenTime();
    StopDLL();
    return status;
}

bool CRSASecurIDSDI::isUsed(const std::string& passcode)
{
    const auto& entries = usedPasscodes().entries;
    return entries.find(passcode) != entries.end();
}

// Takes wall time. An entry stamped 1000 is still kept at 1061 and goes at 1062.
void CRSASecurIDSDI::pruneUsed(int64_t now)
{
    UsedPasscodes& used = usedPasscodes();
    for (auto it = used.entries.begin(); it != used.entries.end();) {
        if (it->second + kUsedPasscodeLifetime < now) {
            it = used.wipeAndErase(it);
        } else {
            ++it;
        }
    }
}

// Recording a passcode again replaces its time, and so extends or shortens how long it is refused.
void CRSASecurIDSDI::recordUsed(const std::string& passcode, int64_t time)
{
    usedPasscodes().entries[passcode] = time;
}

long CRSASecurIDSDI::GenerateCodes(const std::string& pin, bool bContinuation)
{
    SecureZeroPIN();
    m_strPIN = Code(pin);
    pruneUsed(wallClockNow());
    long status = 0;
    // A fresh request returns the token clock to the present; a continuation skips this and goes
    // on from the advanced time.
    if (!bContinuation) {
        status = resetTokenTime();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CRSASecurIDSDI::resetTokenTime", status);
            return status;
        }
    }
    status = GetCodes();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRSASecurIDSDI::GetCodes", status);
        return status;
    }
    const int64_t firstStamp = m_codesTimeStamp;
    bool advanceFailed = false;
    // From a first stamp of 1000, advances give about 1060, 1120 and 1180, and the last ends the
    // loop because it is past 1130. A pending cancel does not prevent the first fetch, only the
    // repeats.
    while (isUsed(m_strPasscode) && m_codesTimeStamp < firstStamp + kGenerateBound && !isRequestCanceled()) {
        if (!advanceFailed && advanceTokenTime(kAdvanceSeconds) != 0) {
            advanceFailed = true;
        }
        // Once an advance has failed it is not tried again; the loop waits in real time, a second
        // per turn, for the code to change.
        if (advanceFailed) {
            std::this_thread::sleep_for(kGenerateSleep);
        }
        status = GetCodes();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CRSASecurIDSDI::GetCodes", status);
            return status;
        }
    }
    // Tests the passcode and not why the loop ended, so a fresh one found by the last fetch is
    // still returned after a cancel. Cancel and timeout share this error.
    if (isUsed(m_strPasscode)) {
        return RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES;
    }
    // Stamped with token time: a code fetched at 1120 while the wall clock shows 1000 stays
    // refused until the wall clock passes 1181.
    recordUsed(m_strPasscode, m_codesTimeStamp);
    return 0;
}

long CRSASecurIDSDI::GetCode(bool bPasscode, Code& rCode) const
{
    rCode = bPasscode ? m_strPasscode : m_strTokencode;
    return 0;
}

long CRSASecurIDSDI::GetNextCode(bool bPasscode, Code& rCode)
{
    // These refer to the members themselves, so each GetCodes in the loop changes what they show;
    // the remembered value has to be a copy.
    const std::string& current = bPasscode ? m_strPasscode : m_strTokencode;
    const std::string& next = bPasscode ? m_strNextPasscode : m_strNextTokencode;
    if (current == next) {
        // The service gave the same code twice: wait for it to move on.
        const Code remembered(next);
        const int64_t rememberedStamp = m_codesTimeStamp;
        while (next == static_cast<const std::string&>(remembered)) {
            // The bound is exclusive: from a stamp of 1000, a stamp of 1070 still waits and 1072
            // gives up. A cancel is noticed after the current two-second sleep and fetch.
            if (m_codesTimeStamp > rememberedStamp + kNextCodeBound || isRequestCanceled()) {
                return RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE;
            }
            std::this_thread::sleep_for(kNextCodeSleep);
            const long status = GetCodes();
            if (status != 0) {
                CAPPLOG_ERROR_RC("CRSASecurIDSDI::GetCodes", status);
                return status;
            }
        }
    }
    // Done for a token code request as well, since the next passcode belongs to the same step.
    // Fetched at 1000, it is recorded as 1060 and refused through 1121.
    recordUsed(m_strNextPasscode, m_codesTimeStamp + kNextPasscodeAge);
    rCode = bPasscode ? m_strNextPasscode : m_strNextTokencode;
    return 0;
}
