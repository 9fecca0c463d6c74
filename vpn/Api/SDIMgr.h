#pragma once
// The connection manager's companion for one-time-token pages. The gateway
// relays a token server's exchange as a series of forms, each with a page
// id; this class recognises them, labels the password field ("Passcode:",
// "PIN:", "Token code:" ...), remembers across pages what the user typed and
// which kind of token the user has (the automatic preference SDITokenType),
// and marks the pages the manager answers by itself. Where token software is
// reachable it also fills in generated codes; on this platform it never is.
//
// One exists per connection manager and only the manager calls it, on its
// own thread; only Cancel may come from another thread.
#include <memory>
#include <string>

#include "SDITokenType.h"
#include "Common/Base/SecureString.h"
#include "StatusCode.h"
#include "errors/SDIMGRErrors.h"

class ClientHub;
class ConnectPromptInfo;
class CRSASecurIDSDI;
class CSWSofTokenIfc;
class PromptEntry;
class UserPreferences;

class SDIMgr {
public:
    enum RSAAuthMode {
        RSA_AUTHMODE_HARDWARE = 0,
        RSA_AUTHMODE_SOFTWARE = 1,
        RSA_AUTHMODE_AUTOMATIC = 2,
    };
    enum XMLPageType {
        XPT_OTHER = 0,
        XPT_MAIN = 1,
        XPT_NEXT_PASSCODE = 2,
        XPT_NEXT_TOKENCODE = 3,
        XPT_SYSPIN = 4,
        XPT_USERPIN = 5,
        XPT_PIN = 6,
    };
    enum ResetFlags {
        ResetRSA = 1,
        ResetPIN = 2,
        ResetLast = 4,
        ResetSW = 8,
        ResetAll = -1,
    };

    explicit SDIMgr(ClientHub& clientIfc);
    virtual ~SDIMgr();
    SDIMgr(const SDIMgr&) = delete;
    SDIMgr& operator=(const SDIMgr&) = delete;

    // A form with a group list: page "main", of token type when the selected
    // group uses token authentication.
    long ProcessPromptData(bool bAuthFailed, PromptEntry& group, PromptEntry* pUsername, PromptEntry* pPassword,
                           std::string& rtstrUserMessage, ConnectPromptInfo& hiddenPrompts);
    // Any other form, by the page id and authentication type it carries.
    // Labels the password entry and may replace the user message.
    long ProcessPromptData(bool bAuthFailed, const std::string& tstrAuthID, const std::string& tstrAuthType,
                           PromptEntry* pUsername, PromptEntry* pPassword, std::string& rtstrUserMessage,
                           ConnectPromptInfo& hiddenPrompts);
    long processMainPageDataForRSA(bool bAuthFailed, PromptEntry& password, std::string& rtstrUserMessage);
    // The answers of the page being answered; any entry may be null.
    long ProcessInputData(PromptEntry* pPassword, PromptEntry* pPin, PromptEntry* pUsername);
    // The user submitted a form with a group list.
    long UpdateSDIState(PromptEntry& group);
    void reset(int flags);
    // The user's preference file; it stays the preference manager's.
    // A snapshot for reading that a reload on another thread does not free.
    long getUserPreferences(std::shared_ptr<const UserPreferences>& rpUserPreferences);

    bool IsRSATokenSoftwareAvailable() const;
    bool IsSWSofTokenSoftwareAvailable() const;
    long Cancel();
    bool isSWActive() const { return false; }
    bool isSWEnabled() const { return false; }
    bool isRSASoftwareTokenType() const;
    void LogTokenType(const char* pFunction, int line, SDITokenType type) const;

    // What the manager reads and clears between pages.
    bool isAutomaticResponse() const { return m_bAutomaticRSAResponse; }
    void clearAutomaticResponse() { m_bAutomaticRSAResponse = false; }
    bool isRSAAuthType() const { return m_bRSAAuthType; }

    static const std::string sm_tstrMainPageID;
    static const std::string sm_tstrNextPasscodePageID;
    static const std::string sm_tstrNextTokencodePageID;
    static const std::string sm_tstrSyspinPageID;
    static const std::string sm_tstrUserpinPageID;
    static const std::string sm_tstrPinPageID;
    static const std::string sm_tstrSuccessPageID;
    static const std::string sm_tstrSDIAuthType;
    static const std::string sm_tstrSDIProxyAuthType;
    static const std::string sm_strSDIPinLabel;
    static const std::string sm_strSDINewPinLabel;
    static const std::string sm_strSDIVerifyPinLabel;
    static const std::string sm_strSDIPasscodeLabel;
    static const std::string sm_strSDITokencodeLabel;
    static const std::string sm_strSDIPinPasscodeLabel;
    static const std::string sm_strSDIPasscodePinLabel;
    static const std::string sm_strSDIAwaitingInputMsg;

private:
    friend class SDIMgrInspector;  // tests reach the token interface

    bool isSoftwareMode() const;
    void setLabel(PromptEntry& entry, const std::string& label) const;
    // The token type of the user's file in force, and its change there: a
    // snapshot taken earlier may be one a reload has replaced.
    SDITokenType storedType() const;
    void setStoredType(SDITokenType type, int line);
    static RSAAuthMode authModeFromPreferenceValue(const std::string& value);
    void readProfileMode();
    // The main-page work in the mode already read.
    long processMainPage(bool bAuthFailed, PromptEntry& password, std::string& rtstrUserMessage);
    long acquireCode(PromptEntry& password, const char* pLogText, const char* pWaitNotice, const char* pFailure,
                     bool bGenerate, bool bContinuation, bool bNext, bool bPasscode);

    ClientHub& m_rClientIfc;
    RSAAuthMode m_profileRSAAuthMode = RSA_AUTHMODE_AUTOMATIC;
    // Destroyed in the reverse of this order: the RSA interface goes first.
    std::unique_ptr<CSWSofTokenIfc> m_pSWSofTokenIfc;
    std::unique_ptr<CRSASecurIDSDI> m_pRSASecurIdIfc;
    SDITokenType m_originalRSATokenType = SDITT_HARDWARE;
    bool m_bRSAAuthType = false;
    bool m_bSWAuthType = false;
    bool m_bAutomaticRSAResponse = false;
    bool m_bRSATokenInputTypeSuccessful = false;
    SecureString<std::string> m_strPIN;
    XMLPageType m_RSAPageType = XPT_OTHER;
    std::string m_strLastUsername;
    std::string m_strLastGroup;
};
