/*
 * Guides RSA SecurID logins through the gateway's challenge pages, with a code typed by the user
 * or one computed by token software from a PIN. ProcessPromptData classifies an arriving page and
 * prepares its password entry; ProcessInputData later turns what was entered into the value to
 * send, and UpdateSDIState reacts to a change of group. They share the page type, the cached PIN
 * and the token type, which is kept in the user preferences beside the type the login began with.
 * In automatic mode a failed first login is retried with the same input treated as the other token
 * type, before the user is asked again.
 */
#include "Api/SDIMgr.h"

#include "Api/ClientHub.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/SDI/CRSASecurIDSDI.h"
#include "Common/SDI/CSWSofTokenIfc.h"
#include "Common/i18n/MsgCatalog.h"
#include "errors/PREFERENCEMGRErrors.h"

// Page ids and authentication types are compared character for character with what
// ProcessPromptData receives; a changed value here would send a known page to the unknown-page
// branch.
const std::string SDIMgr::sm_tstrMainPageID = "main";
const std::string SDIMgr::sm_tstrNextPasscodePageID = "next_passcode";
const std::string SDIMgr::sm_tstrNextTokencodePageID = "next_tokencode";
const std::string SDIMgr::sm_tstrSyspinPageID = "syspin";
const std::string SDIMgr::sm_tstrUserpinPageID = "userpin";
const std::string SDIMgr::sm_tstrPinPageID = "pin";
const std::string SDIMgr::sm_tstrSuccessPageID = "success";
const std::string SDIMgr::sm_tstrSDIAuthType = "sdi";
const std::string SDIMgr::sm_tstrSDIProxyAuthType = "sdi-via-proxy";
// The labels are English catalog keys that setLabel translates on use, so rewording one also
// changes the key looked up.
const std::string SDIMgr::sm_strSDIPinLabel = "PIN:";
const std::string SDIMgr::sm_strSDINewPinLabel = "New PIN:";
const std::string SDIMgr::sm_strSDIVerifyPinLabel = "Verify PIN:";
const std::string SDIMgr::sm_strSDIPasscodeLabel = "Passcode:";
const std::string SDIMgr::sm_strSDITokencodeLabel = "Token code:";
const std::string SDIMgr::sm_strSDIPinPasscodeLabel = "PIN or Passcode:";
const std::string SDIMgr::sm_strSDIPasscodePinLabel = "Passcode or PIN:";
const std::string SDIMgr::sm_strSDIAwaitingInputMsg = "Awaiting user input.";

namespace {

const char kValidating[] = "Validating credentials.";

// Used for log text only, as is modeName; values outside the known ones print as "undefined".
const char* tokenTypeName(int type)
{
    switch (type) {
    case SDITT_NONE: return "none";
    case SDITT_HARDWARE: return "hardware";
    case SDITT_SOFTWARE: return "software";
    default: return "undefined";
    }
}

const char* modeName(int mode)
{
    switch (mode) {
    case SDIMgr::RSA_AUTHMODE_HARDWARE: return "hardware";
    case SDIMgr::RSA_AUTHMODE_SOFTWARE: return "software";
    case SDIMgr::RSA_AUTHMODE_AUTOMATIC: return "automatic";
    default: return "undefined";
    }
}

std::string translated(const std::string& english)
{
    std::string text;
    MsgCatalog::getMessage(english.c_str(), text);
    return text;
}

}  // namespace

SDIMgr::SDIMgr(ClientHub& clientIfc) : m_rClientIfc(clientIfc)
{
    // Runs before the token interfaces exist, which reset allows for by checking the pointer.
    reset(ResetAll);
    long status = 0;
    m_pRSASecurIdIfc = std::make_unique<CRSASecurIDSDI>(status);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "CRSASecurIDSDI", status, nullptr);
        // The constructor reports failure through its status argument. Dropping the object then
        // makes a null pointer mean "not available", which the checks below rely on.
        m_pRSASecurIdIfc.reset();
    }
    status = 0;
    m_pSWSofTokenIfc = std::make_unique<CSWSofTokenIfc>(status);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "CSWSofTokenIfc", status, nullptr);
        m_pSWSofTokenIfc.reset();
    }
    std::shared_ptr<const UserPreferences> pUser;
    status = getUserPreferences(pUser);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SDIMgr::getUserPreferences", status);
        return;
    }
    // A stored software choice cannot be served once the token software is gone. Both the original
    // and the stored type go back to hardware, so that they agree and the next login counts as a
    // first attempt.
    if (storedType() == SDITT_SOFTWARE && !IsRSATokenSoftwareAvailable()) {
        CAPPLOG_DEBUG(DBG_Informational, "RSA Token software not available, resetting token type to default setting.");
        m_originalRSATokenType = SDITT_HARDWARE;
        setStoredType(SDITT_HARDWARE, __LINE__);
    }
}

// Defined here, where the token interface classes are complete types, as destroying them through
// their smart pointers requires.
SDIMgr::~SDIMgr() = default;

bool SDIMgr::IsRSATokenSoftwareAvailable() const
{
    return m_pRSASecurIdIfc != nullptr && m_pRSASecurIdIfc->IsTokenSoftwareAvailable();
}

bool SDIMgr::IsSWSofTokenSoftwareAvailable() const
{
    return m_pSWSofTokenIfc != nullptr && m_pSWSofTokenIfc->IsTokenSoftwareAvailable();
}

// Only asks the interface to cancel and returns at once; the request stays in force until reset
// clears it with ResetRequestCancel.
long SDIMgr::Cancel()
{
    if (m_pRSASecurIdIfc != nullptr) {
        m_pRSASecurIdIfc->RequestCancel();
    }
    return 0;
}

// A fixed mode from the profile wins over the stored type, which counts in automatic mode only:
// hardware mode with a stored SDITT_SOFTWARE gives false, automatic mode with the same type gives
// true. Whether token software is installed is not considered here, so callers that need it check
// that themselves.
bool SDIMgr::isSoftwareMode() const
{
    return m_profileRSAAuthMode == RSA_AUTHMODE_SOFTWARE ||
           (m_profileRSAAuthMode == RSA_AUTHMODE_AUTOMATIC && storedType() == SDITT_SOFTWARE);
}

bool SDIMgr::isRSASoftwareTokenType() const { return isSoftwareMode(); }

// SDITT_NONE stands both for "no token type" and for preferences that cannot be read.
SDITokenType SDIMgr::storedType() const
{
    // The file in force, which holds what setStoredType set even when a
    // reload came between.
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    std::shared_ptr<const UserPreferences> pUser;
    if (prefs == nullptr || prefs->getParsedPreferenceFile(User, pUser) != 0 || pUser == nullptr) {
        return SDITT_NONE;
    }
    return pUser->getSDITokenType();
}

void SDIMgr::LogTokenType(const char* pFunction, int line, SDITokenType type) const
{
    CAPPLOG_DEBUG(DBG_Informational,
                  "Method invoked from:\n  Function %s\n  Line %d\nRSA Token Type is: \"%s\"\nRSA Authentication mode "
                  "is: \"%s\".",
                  pFunction, line, tokenTypeName(type), modeName(m_profileRSAAuthMode));
}

// A failed change is logged but not reported to the caller. The log line that follows shows the
// type asked for, not one read back. The line argument is the caller's own, which tells the many
// call sites apart.
void SDIMgr::setStoredType(SDITokenType type, int line)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    const long status =
        prefs != nullptr ? prefs->changePreferenceFile(User, [type](UserPreferences& user) { user.setSDITokenType(type); })
                         : static_cast<long>(PREFERENCEMGR_ERROR_NO_INSTANCE);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::changePreferenceFile", status);
    }
    LogTokenType(__FUNCTION__, line, type);
}

void SDIMgr::setLabel(PromptEntry& entry, const std::string& label) const { entry.setPromptLabel(translated(label)); }

// On success the pointer is never null; on failure it is null and the user has been notified.
// Several callers use it purely as a gate: they never read the object but stop when the
// preferences cannot be had.
long SDIMgr::getUserPreferences(std::shared_ptr<const UserPreferences>& rpUserPreferences)
{
    rpUserPreferences.reset();
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_rClientIfc.notice("Unable to proceed. Unexpected error occurred.", MsgType_Error, false, false, false, false);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    long status = prefs->getParsedPreferenceFile(User, rpUserPreferences);
    // Success without an object is turned into an error, to keep that promise.
    if (status == 0 && rpUserPreferences == nullptr) {
        status = PREFERENCEMGR_ERROR_NULL_POINTER;
    }
    if (status != 0) {
        rpUserPreferences.reset();
        CAPPLOG_ERROR_RC("PreferenceMgr::getParsedPreferenceFile", status);
        m_rClientIfc.notice("Unable to proceed. Unable to get preferences.", MsgType_Error, false, false, false, false);
    }
    return status;
}

// Clears the groups of state named by the flags. The profile's authentication mode belongs to none
// of them; it is read again for each RSA main page.
void SDIMgr::reset(int flags)
{
    if ((flags & ResetRSA) != 0) {
        std::shared_ptr<const UserPreferences> pUser;
        const long status = getUserPreferences(pUser);
        if (status != 0) {
            CAPPLOG_ERROR_RC("SDIMgr::getUserPreferences", status);
        } else {
            // The original type is taken from the preferences at this moment. Callers that abandon
            // token login therefore store SDITT_NONE first and reset afterwards; in the other
            // order the old type would survive as the original.
            m_originalRSATokenType = storedType();
        }
        m_bRSAAuthType = false;
        m_bAutomaticRSAResponse = false;
        m_bRSATokenInputTypeSuccessful = false;
        m_RSAPageType = XPT_OTHER;
        // Lifts an earlier Cancel, which would otherwise still stand against the next login.
        if (m_pRSASecurIdIfc != nullptr) {
            m_pRSASecurIdIfc->ResetRequestCancel();
        }
    }
    if ((flags & ResetPIN) != 0) {
        m_strPIN = SecureString<std::string>();
    }
    if ((flags & ResetLast) != 0) {
        m_strLastUsername.clear();
        m_strLastGroup.clear();
    }
    if ((flags & ResetSW) != 0) {
        m_bSWAuthType = false;
    }
}

// Entry for the main page, where the selected group rather than the gateway's type decides on
// token login. A group without SDI passes a type that matches neither SDI constant and so takes
// the branch for other logins.
long SDIMgr::ProcessPromptData(bool bAuthFailed, PromptEntry& group, PromptEntry* pUsername, PromptEntry* pPassword,
                               std::string& rtstrUserMessage, ConnectPromptInfo& hiddenPrompts)
{
    // Remembered so that UpdateSDIState can tell a real change of group from the same one selected
    // again.
    m_strLastGroup = group.getValue();
    const bool usesToken = group.getGroupAttributes(group.getValue()).UsesSDIAuth;
    const long status = ProcessPromptData(bAuthFailed, sm_tstrMainPageID, usesToken ? sm_tstrSDIAuthType : std::string(),
                                          pUsername, pPassword, rtstrUserMessage, hiddenPrompts);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SDIMgr::processPromptData", status);
    }
    return status;
}

// Classifies the page, records it in m_RSAPageType and either prepares the password entry for the
// user or, when no input is needed, answers at once through ProcessInputData. Pages other than the
// main one count only while an RSA login is under way.
long SDIMgr::ProcessPromptData(bool bAuthFailed, const std::string& tstrAuthID, const std::string& tstrAuthType,
                               PromptEntry* pUsername, PromptEntry* pPassword, std::string& rtstrUserMessage,
                               ConnectPromptInfo& hiddenPrompts)
{
    // Decided anew for each page; a value left from the previous page would answer this one
    // without the user.
    m_bAutomaticRSAResponse = false;
    std::shared_ptr<const UserPreferences> pUser;
    long status = getUserPreferences(pUser);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SDIMgr::getUserPreferences", status);
        return status;
    }
    if (pUsername != nullptr) {
        // ProcessInputData compares the submitted name with this one to notice that the user has
        // changed it.
        m_strLastUsername = pUsername->getValue();
    }

    if (tstrAuthID == sm_tstrMainPageID) {
        if (tstrAuthType == sm_tstrSDIAuthType || tstrAuthType == sm_tstrSDIProxyAuthType) {
            CAPPLOG_DEBUG(DBG_Informational, "Processing initial RSA token challenge received from secure gateway.");
            if (pPassword == nullptr) {
                return SDIMGR_ERROR_BAD_PARAMETER;
            }
            status = processMainPageDataForRSA(bAuthFailed, *pPassword, rtstrUserMessage);
            if (status != 0) {
                CAPPLOG_ERROR_RC("SDIMgr::processMainPageDataForRSA", status);
                return status;
            }
        } else {
            // Stored before the reset, which copies the stored type into m_originalRSATokenType.
            // With both at SDITT_NONE, the next RSA main page starts over with hardware.
            setStoredType(SDITT_NONE, __LINE__);
            reset(ResetAll);
            CAPPLOG_DEBUG(DBG_Informational, "Authentication is not token based (OTP).\n%s", "");
            if (IsSWSofTokenSoftwareAvailable()) {
                CAPPLOG_DEBUG(DBG_Warning, "Authentication is not token based (OTP).\n%s",
                              "SafeWord SofToken software is available, but SafeWord SofToken preference setting is "
                              "disabled.");
            }
        }
    } else if (m_bRSAAuthType) {
        // A follow-up page shows that the gateway took the first response, so the token type in
        // use was right. From now on a failed login no longer makes processMainPage switch to the
        // other type.
        m_bRSATokenInputTypeSuccessful = true;
        // Without token software nothing could fill in the next code, so
        // those pages go to the user even in software-token mode.
        const bool answerNextCode = isSoftwareMode() && IsRSATokenSoftwareAvailable();
        if (tstrAuthID == sm_tstrNextPasscodePageID || tstrAuthID == sm_tstrNextTokencodePageID) {
            const bool passcode = tstrAuthID == sm_tstrNextPasscodePageID;
            CAPPLOG_DEBUG(DBG_Informational, passcode ? "Processing RSA Next Passcode challenge"
                                                      : "Processing RSA Next Tokencode challenge");
            m_RSAPageType = passcode ? XPT_NEXT_PASSCODE : XPT_NEXT_TOKENCODE;
            if (pPassword == nullptr) {
                return SDIMGR_ERROR_BAD_PARAMETER;
            }
            if (answerNextCode) {
                m_bAutomaticRSAResponse = true;
            } else {
                // The entry stays with the user and gets the label for the kind of code the page
                // wants.
                setLabel(*pPassword, passcode ? sm_strSDIPasscodeLabel : sm_strSDITokencodeLabel);
            }
        } else if (tstrAuthID == sm_tstrSyspinPageID) {
            CAPPLOG_DEBUG(DBG_Informational, "Received RSA system assigned PIN");
            m_RSAPageType = XPT_SYSPIN;
            if (isSoftwareMode()) {
                const PromptEntry* pSyspin = hiddenPrompts.getPromptEntry(sm_tstrSyspinPageID);
                // The assigned PIN comes in a hidden entry. In software mode it replaces the
                // cached PIN, so that later codes are generated from it.
                if (pSyspin != nullptr) {
                    m_strPIN = SecureString<std::string>(pSyspin->getValue());
                }
            }
            // The message holds the assigned PIN.
            m_rClientIfc.notice(rtstrUserMessage, MsgType_Alert, false, false, false, true);
            // There is nothing to type on this page. ProcessInputData has no case for it and
            // leaves the entries alone.
            m_bAutomaticRSAResponse = true;
        } else if (tstrAuthID == sm_tstrUserpinPageID) {
            CAPPLOG_DEBUG(DBG_Informational, "RSA Request for user to create PIN");
            // The user fills in this page; ProcessInputData picks up the new PIN when it is
            // submitted.
            m_RSAPageType = XPT_USERPIN;
        } else if (tstrAuthID == sm_tstrPinPageID) {
            CAPPLOG_DEBUG(DBG_Informational, "RSA Request for user to choose to create PIN or be assigned PIN");
            m_RSAPageType = XPT_PIN;
        } else if (tstrAuthID == sm_tstrSuccessPageID) {
            m_RSAPageType = XPT_OTHER;
        } else {
            CAPPLOG_DEBUG(DBG_Warning,
                          "Unknown RSA token authentication page ID \"%s\". Secure gateway is probably not properly "
                          "configured for RSA token support via RADIUS.",
                          tstrAuthID.c_str());
            m_RSAPageType = XPT_OTHER;
        }
    } else {
        // A follow-up page without an RSA main page before it has no login to belong to, so the
        // token state is cleared.
        setStoredType(SDITT_NONE, __LINE__);
        reset(ResetAll);
    }

    if (m_bAutomaticRSAResponse) {
        CAPPLOG_DEBUG(DBG_Informational, "Processing RSA response automatically without user input");
        // No PIN or user name entry is passed. The pages answered automatically do not need them,
        // and a null user name skips the check for a changed name.
        status = ProcessInputData(pPassword, nullptr, nullptr);
        if (status != 0) {
            CAPPLOG_ERROR_RC("SDIMgr::processInputData", status);
            return status;
        }
    }
    return 0;
}

// Any value other than the two fixed settings means automatic.
SDIMgr::RSAAuthMode SDIMgr::authModeFromPreferenceValue(const std::string& value)
{
    if (value == PreferenceBase::SoftwareToken) {
        return RSA_AUTHMODE_SOFTWARE;
    }
    if (value == PreferenceBase::HardwareToken) {
        return RSA_AUTHMODE_HARDWARE;
    }
    return RSA_AUTHMODE_AUTOMATIC;
}

void SDIMgr::readProfileMode()
{
    // Set first, so that both early returns below leave automatic mode rather than the mode of an
    // earlier login.
    m_profileRSAAuthMode = RSA_AUTHMODE_AUTOMATIC;
    // By its own name: the table does not name preferences of other platforms.
    const std::string name = "RSASecurIDIntegration";
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE, "%s", name.c_str());
        return;
    }
    std::string value;
    const long status = prefs->getPreferenceValue(RSASecurIDIntegration, value);
    if (status != 0) {
        // Not a preference of this platform: the mode stays automatic.
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "%s", name.c_str());
        return;
    }
    m_profileRSAAuthMode = authModeFromPreferenceValue(value);
}

long SDIMgr::processMainPageDataForRSA(bool bAuthFailed, PromptEntry& password, std::string& rtstrUserMessage)
{
    // Has to come first: processMainPage chooses both the token type and the label by this mode.
    readProfileMode();
    return processMainPage(bAuthFailed, password, rtstrUserMessage);
}

// Settles which token type this attempt uses and labels the password entry to match. It also sets
// m_bRSAAuthType, without which the follow-up pages would be treated as not belonging to an RSA
// login.
long SDIMgr::processMainPage(bool bAuthFailed, PromptEntry& password, std::string& rtstrUserMessage)
{
    m_bRSAAuthType = true;
    m_RSAPageType = XPT_MAIN;
    std::shared_ptr<const UserPreferences> pUser;
    const long status = getUserPreferences(pUser);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SDIMgr::getUserPreferences", status);
        return status;
    }
    // With no type on record the login begins as hardware. Original and stored type are set
    // together, because their being equal marks a first attempt below.
    if (m_originalRSATokenType == SDITT_NONE || storedType() == SDITT_NONE) {
        m_originalRSATokenType = SDITT_HARDWARE;
        setStoredType(SDITT_HARDWARE, __LINE__);
        m_bRSATokenInputTypeSuccessful = false;
    }
    const bool available = IsRSATokenSoftwareAvailable();
    if (available) {
        // A fixed mode overwrites the stored type on each main page, so the alternation below
        // happens in automatic mode only.
        if (m_profileRSAAuthMode == RSA_AUTHMODE_HARDWARE) {
            setStoredType(SDITT_HARDWARE, __LINE__);
        } else if (m_profileRSAAuthMode == RSA_AUTHMODE_SOFTWARE) {
            setStoredType(SDITT_SOFTWARE, __LINE__);
        } else if (bAuthFailed && !m_bRSATokenInputTypeSuccessful) {
            if (storedType() == m_originalRSATokenType) {
                if (m_originalRSATokenType == SDITT_NONE) {
                    return SDIMGR_ERROR_UNEXPECTED;
                }
                m_bAutomaticRSAResponse = true;
                CAPPLOG_DEBUG(DBG_Informational,
                              "Initial RSA token type authentication attempt failed. Commencing automatic attempt at "
                              "treating user input as the other RSA token type.");
                setStoredType(m_originalRSATokenType == SDITT_HARDWARE ? SDITT_SOFTWARE : SDITT_HARDWARE,
                              __LINE__);
            } else {
                CAPPLOG_DEBUG(DBG_Informational,
                              "Automatic attempts of both RSA token types have failed. Reverting to the initial RSA "
                              "token type.");
                setStoredType(m_originalRSATokenType, __LINE__);
            }
        } else {
            CAPPLOG_DEBUG(DBG_Informational, "Commencing initial RSA token type authentication attempt for automatic mode.");
            LogTokenType(__FUNCTION__, __LINE__, storedType());
        }
    } else {
        CAPPLOG_DEBUG(DBG_Informational, "RSA Token software not available");
        LogTokenType(__FUNCTION__, __LINE__, storedType());
    }

    const std::string* pLabel = isSoftwareMode() ? &sm_strSDIPinLabel : &sm_strSDIPasscodeLabel;
    // In automatic mode with token software either input can work, so the label names both, the
    // current type's first: "PIN or Passcode:" for software, "Passcode or PIN:" for hardware.
    if (available && m_profileRSAAuthMode == RSA_AUTHMODE_AUTOMATIC) {
        pLabel = storedType() == SDITT_SOFTWARE ? &sm_strSDIPinPasscodeLabel : &sm_strSDIPasscodePinLabel;
    }
    setLabel(password, *pLabel);
    // After a failure the caller's message is left in place, so the user can still read it.
    if (!bAuthFailed) {
        rtstrUserMessage = translated(sm_strSDIAwaitingInputMsg);
    }
    return 0;
}

// Gets a code from the token software and puts it in the password entry, keeping the user informed
// by notices. bGenerate has codes computed from the cached PIN first; bNext picks GetNextCode over
// GetCode. The interface pointer is not checked here: callers must have found the software
// available, as ProcessInputData does.
long SDIMgr::acquireCode(PromptEntry& password, const char* pLogText, const char* pWaitNotice, const char* pFailure,
                         bool bGenerate, bool bContinuation, bool bNext, bool bPasscode)
{
    CAPPLOG_DEBUG(DBG_Informational, "%s", pLogText);
    m_rClientIfc.notice(pWaitNotice, MsgType_Info, false, false, false, false);
    CRSASecurIDSDI::Code code;  // wiped when it goes, on every path
    long status = 0;
    if (bGenerate) {
        status = m_pRSASecurIdIfc->GenerateCodes(m_strPIN, bContinuation);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CRSASecurIDSDI::GenerateCodes", status);
        }
    }
    if (status == 0) {
        status = bNext ? m_pRSASecurIdIfc->GetNextCode(bPasscode, code) : m_pRSASecurIdIfc->GetCode(bPasscode, code);
        if (status != 0) {
            CAPPLOG_ERROR_RC(bNext ? "CRSASecurIDSDI::GetNextCode" : "CRSASecurIDSDI::GetCode", status);
        }
    }
    if (status != 0) {
        // The entry keeps its old value on failure, and the status lets ProcessInputData end an
        // automatic response.
        m_rClientIfc.notice(pFailure, MsgType_Error, false, false, false, false);
        return status;
    }
    m_rClientIfc.notice(kValidating, MsgType_Info, false, false, false, false);
    password.setValue(code);
    return 0;
}

// Turns the submitted input into what the current page needs, overwriting the password entry when
// a generated code is to be sent. It is called for the user's input and, with null PIN and user
// name, by ProcessPromptData for automatic responses. Which entries must be present depends on the
// page: the main and next-code pages need the password, the new-PIN page the PIN.
long SDIMgr::ProcessInputData(PromptEntry* pPassword, PromptEntry* pPin, PromptEntry* pUsername)
{
    std::shared_ptr<const UserPreferences> pUser;
    long status = getUserPreferences(pUser);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SDIMgr::getUserPreferences", status);
        return status;
    }
    if (!m_bRSAAuthType) {
        setStoredType(SDITT_NONE, __LINE__);
        // With m_bSWAuthType set, the call fails and the rest of the state is kept instead of
        // being reset.
        if (m_bSWAuthType) {
            m_bAutomaticRSAResponse = false;
            return SDIMGR_ERROR_UNEXPECTED;
        }
        reset(ResetAll);
        return 0;
    }
    // Without token software the typed value is sent just as it is.
    if (!IsRSATokenSoftwareAvailable()) {
        return 0;
    }
    const bool software = isSoftwareMode();
    switch (m_RSAPageType) {
    case XPT_MAIN:
        if (pPassword == nullptr) {
            status = SDIMGR_ERROR_BAD_PARAMETER;
            break;
        }
        if (m_bAutomaticRSAResponse) {
            CAPPLOG_DEBUG(DBG_Informational, "Populating password response value with cached value for automatic response.");
            // The cached value is the user's input from the failed attempt. It has to be put back
            // because the entry may hold a generated code by now. If the retry is as hardware it
            // is sent directly; if as software it serves as the PIN for a new code.
            pPassword->setValue(m_strPIN);
        } else {
            // The token type learnt for one user says nothing about another, so a new name starts
            // over with hardware as a first attempt.
            if (pUsername != nullptr && pUsername->getValue() != m_strLastUsername) {
                CAPPLOG_DEBUG(DBG_Informational, "Username has been changed, resetting token type to default setting");
                m_originalRSATokenType = SDITT_HARDWARE;
                setStoredType(SDITT_HARDWARE, __LINE__);
                m_bRSATokenInputTypeSuccessful = false;
            }
            // Saved before acquireCode replaces the entry's value with the code: the PIN is needed
            // to generate codes, and the raw input for a retry as the other type.
            m_strPIN = SecureString<std::string>(pPassword->getValue());
        }
        // Asked again instead of using the local above, because a changed user name may just have
        // stored another type. In automatic mode with software stored, the local is still true
        // while this is now false, and the typed passcode is sent unchanged.
        if (isSoftwareMode()) {
            status = acquireCode(*pPassword, "Acquiring RSA software token passcode", "Acquiring passcode. Please wait.",
                                 "Passcode failure.  Please try again in 60 seconds.", true, false, false, true);
        }
        break;
    case XPT_NEXT_PASSCODE:
        if (pPassword == nullptr) {
            status = SDIMGR_ERROR_BAD_PARAMETER;
        } else if (software) {
            // Generates again from the cached PIN, marked as a continuation, and takes the next
            // passcode. In hardware mode the user's own entry stands.
            status = acquireCode(*pPassword, "Acquiring next RSA software token passcode",
                                 "Acquiring next passcode. Please wait.",
                                 "Next passcode failure.  Please try again in 60 seconds.", true, true, true, true);
        }
        break;
    case XPT_NEXT_TOKENCODE:
        if (pPassword == nullptr) {
            status = SDIMGR_ERROR_BAD_PARAMETER;
        } else if (software) {
            // No new generation here: the next token code is asked of the interface directly, and
            // the cached PIN is not used.
            status = acquireCode(*pPassword, "Acquiring next RSA software token tokencode",
                                 "Acquiring next token code. Please wait.",
                                 "Next token code failure.  Please try again in 60 seconds.", false, false, true, false);
        }
        break;
    case XPT_USERPIN:
        if (pPin == nullptr) {
            status = SDIMGR_ERROR_BAD_PARAMETER;
        } else {
            // The PIN the user has just created replaces the cached one, so codes generated later
            // use the new one.
            m_strPIN = SecureString<std::string>(pPin->getValue());
        }
        break;
    default:
        break;
    }
    // A failed step ends the automatic response, so no entry without a valid code is treated as
    // already answered.
    if (status != 0) {
        m_bAutomaticRSAResponse = false;
    }
    return status;
}

// Brings the token state in line with the group now selected, before any page for it arrives. A
// group without SDI drops the state; one with SDI is set up as though its main page were showing,
// so that ProcessInputData can already handle the input.
long SDIMgr::UpdateSDIState(PromptEntry& group)
{
    std::shared_ptr<const UserPreferences> pUser;
    const long status = getUserPreferences(pUser);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SDIMgr::getUserPreferences", status);
        return status;
    }
    const std::string selected = group.getValue();
    if (!group.getGroupAttributes(selected).UsesSDIAuth) {
        setStoredType(SDITT_NONE, __LINE__);
        if (m_originalRSATokenType != SDITT_NONE) {
            CAPPLOG_DEBUG(DBG_Informational, "Group selection does not use RSA token authentication");
        }
        // Everything is cleared except a set m_bSWAuthType, which a full reset would wipe. As in
        // ProcessPromptData, the stored type was changed first, so the reset picks up SDITT_NONE
        // as the original type.
        reset(m_bSWAuthType ? (ResetAll & ~ResetSW) : ResetAll);
        return 0;
    }
    // Selecting the same group again during an RSA login keeps the type already worked out.
    // m_strLastGroup is not updated here but when ProcessPromptData handles the group's page, so
    // until then the new group still counts as a change.
    if (!m_bRSAAuthType || selected != m_strLastGroup) {
        CAPPLOG_DEBUG(DBG_Informational, "Group selection has been changed, resetting token type to default setting");
        m_originalRSATokenType = SDITT_HARDWARE;
        setStoredType(SDITT_HARDWARE, __LINE__);
        m_bRSATokenInputTypeSuccessful = false;
    }
    m_bRSAAuthType = true;
    m_RSAPageType = XPT_MAIN;
    return 0;
}
