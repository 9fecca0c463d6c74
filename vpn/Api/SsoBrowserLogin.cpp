/*
 * Handles one browser sign-on session from random id to cleanup, keeping the session values in the
 * caller's ConnectIfcData and only the poll timer and a pending logout address in the object
 * itself. generateSessionId has to run before generateSessionIdHash, which consumes the plain id,
 * and withSessionHash then puts the result into an address. A logout address goes from
 * noteAgentLogout into the pending slot under m_Lock, and from there takeAgentLogout moves it into
 * the data or forget drops it. The timer functions share the same lock, and a refused prompt is
 * rewritten in place without touching any of this state.
 */
#include "Api/SsoBrowserLogin.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Event/CTimer.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/lBase64.h"
#include "CommonCrypt/Hash/CHash.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

constexpr unsigned int kSessionBufferLength = 91;
constexpr unsigned int kSessionRandomBytes = 32;
// Two characters for each random byte: 32 bytes give a 64-character id, which leaves room in the
// 91-character buffer.
constexpr unsigned int kSessionIdLength = 2 * kSessionRandomBytes;

std::string base64(const std::string& text, int lineLength)
{
    std::istringstream in(text);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

// The text with its first placeholder replaced; the rest stays as it was.
std::string replaceFirst(const std::string& text, const std::string& placeholder, const std::string& value)
{
    std::string out = text;
    // With "{s}" as placeholder and "X" as value, "a{s}b{s}" becomes "aXb{s}". A text without the
    // placeholder comes back unchanged.
    const std::string::size_type at = out.find(placeholder);
    if (at != std::string::npos) {
        out.replace(at, placeholder.size(), value);
    }
    return out;
}

// The poll's pace while the user signs on in the browser.
const unsigned long kPollIntervalMs = 3000;

// The browser mode of a logout address the agent reports.
const char kExternalBrowserMode[] = "external";

}  // namespace

SsoBrowserLogin::SsoBrowserLogin(CTimerList* pTimerList, std::function<void()> onPoll) : m_OnPoll(std::move(onPoll))
{
    if (pTimerList == nullptr) {
        return;
    }
    long status = 0;
    // The timer keeps this object's address as its callback context, so the object must stay where
    // it is while the timer exists. On failure m_PollTimer stays null, which the start, stop and
    // running checks all accept.
    std::unique_ptr<CTimer> timer(new CTimer(status, pTimerList, &SsoBrowserLogin::onTimer, this, 0));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTimer::CTimer", status);
        return;
    }
    m_PollTimer = std::move(timer);
}

// Defined here because the header only forward-declares CTimer, and unique_ptr needs the full type
// to delete it. Members go in reverse order of declaration, so the timer is destroyed before the
// lock and the callback.
SsoBrowserLogin::~SsoBrowserLogin() = default;

void SsoBrowserLogin::onTimer(void* pContext, uint64_t)
{
    // m_Lock is not taken here, so the callback may itself start or stop the timer. An empty
    // m_OnPoll would throw.
    static_cast<SsoBrowserLogin*>(pContext)->m_OnPoll();
}

void SsoBrowserLogin::startPollTimer()
{
    CAutoLock guard(m_Lock);
    if (m_PollTimer != nullptr) {
        m_PollTimer->StartTimer(kPollIntervalMs);
    }
}

void SsoBrowserLogin::stopPollTimer()
{
    CAutoLock guard(m_Lock);
    if (m_PollTimer != nullptr) {
        m_PollTimer->StopTimer();
    }
}

bool SsoBrowserLogin::isPollTimerRunning()
{
    CAutoLock guard(m_Lock);
    return m_PollTimer != nullptr && m_PollTimer->IsTimerRunning();
}

long SsoBrowserLogin::generateSessionId(ConnectIfcData& data)
{
    std::unique_ptr<char[]> buffer(new char[kSessionBufferLength]());
    const long status = COpensslUtility::GenerateKey(buffer.get(), kSessionBufferLength, kSessionRandomBytes);
    if (status != 0) {
        CAPPLOG_ERROR_RC("COpensslUtility::GenerateKey", status);
        std::memset(buffer.get(), 0, kSessionIdLength + 1);
        return status;
    }
    // The length is given explicitly, so the id is 64 characters whatever follows them in the
    // buffer.
    std::string id(buffer.get(), kSessionIdLength);
    // Zeroed through a volatile pointer so the compiler keeps the writes.
    volatile char* wipeBuffer = buffer.get();
    for (unsigned int i = 0; i <= kSessionIdLength; ++i) {
        wipeBuffer[i] = 0;
    }
    data.setSsoSessionId(id);
    // 64 characters encode to 22 groups of 4, or 88 characters, which fits a line length of 91
    // without a break.
    std::string encoded = base64(id, static_cast<int>(kSessionBufferLength));
    data.setSsoSessionIdBase64(encoded);
    // The local copies can be wiped only now, after both setters have read them.
    volatile char* wipeId = &id[0];
    for (size_t i = 0; i < id.size(); ++i) {
        wipeId[i] = 0;
    }
    volatile char* wipeEncoded = &encoded[0];
    for (size_t i = 0; i < encoded.size(); ++i) {
        wipeEncoded[i] = 0;
    }
    return 0;
}

long SsoBrowserLogin::generateSessionIdHash(ConnectIfcData& data)
{
    // A successful or failed hash clears the plain id, so each further call needs a new
    // generateSessionId first.
    if (!data.hasSsoSessionId()) {
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    const char* algorithm = "";
    switch (data.getHashAlgorithm()) {
    case HASH_SHA256:
        algorithm = "sha256";
        break;
    case HASH_SHA384:
        algorithm = "sha384";
        break;
    case HASH_SHA512:
        algorithm = "sha512";
        break;
    default:
        CAPPLOG_DEBUG(DBG_Error, "Hash algorithm not set");
        break;
    }
    std::string hex;
    long status = 0;
    {
        COpenSSLHash hash(status, algorithm);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CHash", status);
        } else {
            const std::string& id = data.getSsoSessionId();
            const unsigned int length = static_cast<unsigned int>(id.size());
            // The hash covers the id's 64 text characters, not the 32 random bytes behind them.
            // The id may be a reference into the data, so this has to finish before
            // clearSsoSessionId below.
            status = hash.Update(reinterpret_cast<unsigned char*>(const_cast<char*>(id.data())), length);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CHash::Update", status);
            } else {
                status = hash.GetHash(hex);
                // An empty digest counts as a failure, so it never gets stored as the session
                // hash.
                if (status == 0 && hex.empty()) {
                    status = CONNECTMGR_ERROR_UNEXPECTED;
                }
                if (status != 0) {
                    CAPPLOG_ERROR_RC("CHash::GetHash", status);
                }
            }
        }
    }
    if (status == 0) {
        // The base64 form encodes the hex text, not the raw digest. For SHA-256, 64 hex characters
        // give 88 in base64, against a line length of 89 (64 * 1.4, cut off). On failure neither
        // hash field is written.
        data.setSsoSessionIdHash(hex);
        // 1.4 times the text: longer than any line the encoding makes, so
        // the result carries no line break.
        data.setSsoSessionIdHashBase64(base64(hex, static_cast<int>(hex.size() * 1.4)));
    }
    // Only the base64 forms travel from here on: the plain id goes.
    data.clearSsoSessionId();
    return status;
}

std::string SsoBrowserLogin::withSessionHash(const std::string& url, const std::string& placeholder,
                                             const ConnectIfcData& data)
{
    // Meaningful only after generateSessionIdHash has succeeded, as whatever hash the data holds
    // is inserted as it is.
    return replaceFirst(url, placeholder, data.getSsoSessionIdHashBase64());
}

void SsoBrowserLogin::noteAgentLogout(const std::string& url)
{
    CAutoLock guard(m_Lock);
    m_AgentLogoutUrl = url;
    // A separate flag marks the report, so an empty address still counts as one and replaces the
    // data's addresses when taken.
    m_AgentLogoutNoted = true;
}

void SsoBrowserLogin::takeAgentLogout(ConnectIfcData& data)
{
    std::string url;
    {
        CAutoLock guard(m_Lock);
        if (!m_AgentLogoutNoted) {
            return;
        }
        // Flag and address are cleared together under the lock, so one report is applied once; the
        // data is written after the lock is released.
        m_AgentLogoutNoted = false;
        url.swap(m_AgentLogoutUrl);
    }
    data.setSsoLogoutUrl(url);
    data.setSsoLogoutFinalUrl(url);
    data.setSsoBrowserMode(kExternalBrowserMode);
}

void SsoBrowserLogin::peekAgentLogout(const ConnectIfcData& data, std::string& rUrl, std::string& rBrowserMode)
{
    {
        CAutoLock guard(m_Lock);
        // A pending address wins over the data. These values must match what takeAgentLogout would
        // store, so change both functions together.
        if (m_AgentLogoutNoted) {
            rUrl = m_AgentLogoutUrl;
            rBrowserMode = kExternalBrowserMode;
            return;
        }
    }
    rUrl = data.getSsoLogoutUrl();
    rBrowserMode = data.getSsoBrowserMode();
}

void SsoBrowserLogin::forget(ConnectIfcData& data)
{
    {
        CAutoLock guard(m_Lock);
        // Dropping the pending report keeps a later takeAgentLogout from putting the old session's
        // address back into the cleared data.
        m_AgentLogoutNoted = false;
        m_AgentLogoutUrl.clear();
    }
    data.setSsoLoginUrl(std::string());
    data.setSsoLoginFinalUrl(std::string());
    data.setSsoLogoutUrl(std::string());
    data.setSsoLogoutFinalUrl(std::string());
    data.setSsoBrowserMode(std::string());
    data.setSsoTokenCookieName(std::string());
    data.setSsoErrorCookieName(std::string());
    // The next session must set its algorithm again before generateSessionIdHash, whose switch has
    // no case for HASH_NONE.
    data.setHashAlgorithm(HASH_NONE);
    data.clearSsoSessionId();
    data.clearSsoSessionIdBase64();
    data.clearSsoSessionIdHash();
    data.clearSsoSessionIdHashBase64();
}

bool SsoBrowserLogin::refuseUnservablePrompt(ConnectPromptInfo& prompt, ClientHub& ui,
                                             const std::function<void(const std::string&)>& showError,
                                             bool& otherGroup)
{
    // On this path the prompt and otherGroup are left untouched, so callers should read otherGroup
    // only after a true result.
    if (prompt.getConnectPromptType() != SINGLESIGNON ||
        (!ui.isOperatingMode(StartBeforeLogon) && !ui.isOperatingMode(CLI))) {
        return false;
    }
    // Start Before Logon takes precedence when both modes are set, for the message and for the
    // error number alike.
    const bool sbl = ui.isOperatingMode(StartBeforeLogon);
    const std::string message = sbl ? "The requested authentication type is not supported during Start Before Logon."
                                    : "The requested authentication type is not supported in Glimmerway CLI.";
    showError(message);
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    // A list with one option holds no alternative, so the prompt turns into a plain status; with
    // two or more it keeps its type and the user can switch group. The list is read before any
    // entry is removed from the prompt.
    otherGroup = groups != nullptr && groups->getValueOptions().size() >= 2;
    if (!otherGroup) {
        prompt.setConnectPromptType(STATUS);
    }
    prompt.removeMatchingPromptEntry(Prompt_SSO);
    prompt.setMessage(message);
    prompt.setAuthenticationErrorMessage(message);
    prompt.setAuthenticationError(sbl ? 1002 : 1003);
    prompt.setResponseError(UserResponseError_None);
    return true;
}
