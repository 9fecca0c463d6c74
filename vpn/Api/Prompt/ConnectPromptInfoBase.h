#pragma once
// One question to the user: an ordered list of fields with the message, the
// submit caption, the kind of prompt and the answer flags. A set owns its
// fields; copies are deep, so a set can be handed to another thread while
// its source lives on.
#include <list>
#include <memory>
#include <string>

#include "Api/Prompt/PromptTypes.h"
#include "Common/Base/SecureString.h"

class PromptEntry;

class ConnectPromptInfoBase {
public:
    explicit ConnectPromptInfoBase(std::string defaultSubmitButtonName);
    ConnectPromptInfoBase(const ConnectPromptInfoBase& other);
    ConnectPromptInfoBase& operator=(const ConnectPromptInfoBase& other);
    virtual ~ConnectPromptInfoBase();

    ConnectPromptType getConnectPromptType() const { return me_ConnectPromptType; }
    void setConnectPromptType(ConnectPromptType type) { me_ConnectPromptType = type; }
    bool isCanceled() const { return mb_isCanceled; }
    void setCanceled(bool bCanceled) { mb_isCanceled = bCanceled; }
    UserResponseError getResponseError() const { return m_responseError; }
    void setResponseError(UserResponseError error) { m_responseError = error; }

    unsigned int countPromptEntry() const { return static_cast<unsigned int>(mlo_PromptEntry.size()); }
    std::list<PromptEntry*>& getListPromptEntry() { return mlo_PromptEntry; }
    const std::list<PromptEntry*>& getListPromptEntry() const { return mlo_PromptEntry; }
    // Appends the name of every field, in order, to the caller's list.
    void getListPromptNames(std::list<std::string>& names) const;
    // The last field of that exact name, or null.
    PromptEntry* getPromptEntry(const std::string& name) const;
    PromptEntry* getFirstPromptEntryOfType(PromptType type) const;

    // The authentication-error message when an error is set with a text, else
    // the prompt's message, or the certificate message when the selected group
    // needs no credentials.
    const std::string& getMessage() const;
    void setMessage(const std::string& text);

    bool hasAuthenticationError() const { return mi_AuthenticationError != 0; }
    int getAuthenticationError() const { return mi_AuthenticationError; }
    void setAuthenticationError(int error) { mi_AuthenticationError = error; }
    const std::string& getAuthenticationErrorMessage() const { return mso_authErrorMessage; }
    void setAuthenticationErrorMessage(const std::string& text) { mso_authErrorMessage = text; }

    bool hasEnrollmentCA() const { return mb_HasEnrollmentCA; }
    void setHasEnrollmentCA(bool bHas) { mb_HasEnrollmentCA = bHas; }
    bool useEnrollmentCA() const { return mb_UseEnrollmentCA; }
    void setUseEnrollmentCA(bool bUse) { mb_UseEnrollmentCA = bUse; }
    bool isAgentRequest() const { return mb_AgentRequest; }
    void setAgentRequest(bool bAgentRequest) { mb_AgentRequest = bAgentRequest; }
    // The enrollment client's own question: while an enrollment runs, only
    // the answer to this set goes to it, never a gateway's login answered
    // meanwhile.
    bool isEnrollmentRequest() const { return mb_EnrollmentRequest; }
    void setEnrollmentRequest(bool bEnrollmentRequest) { mb_EnrollmentRequest = bEnrollmentRequest; }
    bool isAutoSubmit() const { return mb_isAutoSubmit; }
    void setAutoSubmit(bool bAutoSubmit) { mb_isAutoSubmit = bAutoSubmit; }

    const std::string& getSubmitButtonName() const { return ms_SubmitButtonName; }
    void setSubmitButtonName(const std::string& text) { ms_SubmitButtonName = text; }
    UIControlStateType getSubmitButtonState() const { return me_buttonState; }
    void setSubmitButtonState(UIControlStateType state) { me_buttonState = state; }

    // Selects a group in "group_list" and enables, fills or hides the
    // credential fields by that group's attributes.
    bool setTunnelGroup(const std::string& group);
    // Nothing for the user to fill in.
    bool isEmpty() const;
    // Worth showing.
    bool valid() const;

    // The set takes ownership of the field.
    void addPromptEntry(PromptEntry* entry);
    void insertPromptEntry(PromptEntry* entry);
    void removeMatchingPromptEntry(PromptType type);
    void clearPasswordData();
    void reset();

    // Diagnostic text; secret values are masked.
    std::string toString() const;

    // The submit-button state; the event manager disables it while a connect
    // request runs.
    UIControlStateType me_buttonState = ENABLED;

private:
    void deleteEntries();

    SecureString<std::string> mso_defaultMessage;
    std::string mso_certificateMessage;
    std::string mso_authErrorMessage;
    std::string ms_defaultSubmitButtonName;
    std::string ms_SubmitButtonName;
    // The fields in order, as callers see them; m_ownedEntries holds them.
    std::list<PromptEntry*> mlo_PromptEntry;
    std::list<std::unique_ptr<PromptEntry>> m_ownedEntries;
    ConnectPromptType me_ConnectPromptType = CERTIFICATE;
    bool mb_isCanceled = false;
    UserResponseError m_responseError = UserResponseError_None;
    int mi_AuthenticationError = 0;
    bool mb_HasEnrollmentCA = false;
    bool mb_UseEnrollmentCA = false;
    bool mb_AgentRequest = false;
    bool mb_EnrollmentRequest = false;
    bool mb_isAutoSubmit = false;
};
