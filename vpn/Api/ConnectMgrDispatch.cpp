// The connect sequence's steps that callers outside it name: the reading of
// a gateway reply and the tunnel start; and the showing of the prompt a
// reply carries.
#include "Api/ConnectMgr.h"

#include "Api/ClientIfcBase.h"
#include "Api/SslConnectSequence.h"

namespace {

bool hasGroupChoice(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    return groups != nullptr && groups->getValueOptions().size() >= 2;
}

}  // namespace

bool ConnectMgr::processIfcData() { return mo_SslSequence->RunReply(); }

long ConnectMgr::initiateTunnel() { return mo_SslSequence->InitiateTunnel(); }

void ConnectMgr::promptToUser(ConnectPromptInfo& prompt, bool& result)
{
    if (mo_ClientIfc.isOperatingMode(AlwaysOnVpn)) {
        mo_ClientIfc.insertStateToConnectPrompt(prompt);
    }
    const int error = prompt.getAuthenticationError();
    const auto statusRule = [&]() {
        if (!result) {
            prompt.setConnectPromptType(STATUS);
        }
    };
    if (prompt.hasAuthenticationError()) {
        if (error == 91) {
            mo_ClientIfc.setLastVpnError(VPNError_Connection_InvalidGroupURL);
            statusRule();
        } else if (error == 9 || error == 112) {
            prompt.setConnectPromptType(STATUS);
            result = false;
        } else if (isLastConnectType(SINGLESIGNON)) {
            std::string message = prompt.getAuthenticationErrorMessage();
            if (message.empty()) {
                message = "Authentication failed due to unexpected error.";
                errorNotice(message, false, std::string());
            } else if (prompt.countPromptEntry() == 0) {
                errorNotice(message, false, std::string());
            }
            if (!hasGroupChoice(prompt)) {
                result = false;
            }
            prompt.removeMatchingPromptEntry(Prompt_SSO);
            prompt.setMessage(prompt.getAuthenticationErrorMessage());
            prompt.setResponseError(UserResponseError_None);
            statusRule();
        } else if (prompt.countPromptEntry() == 0) {
            if (prompt.hasEnrollmentCA() && error == 86) {
                statusRule();
            } else {
                prompt.setConnectPromptType(STATUS);
                result = false;
            }
        } else if (prompt.countPromptEntry() == 1) {
            const PromptEntry* only = prompt.getListPromptEntry().front();
            if (only->getPromptName() == PromptEntry::Password || hasGroupChoice(prompt)) {
                statusRule();
            } else if (mo_ClientIfc.isOperatingMode(AlwaysOnVpn) || !prompt.hasEnrollmentCA()) {
                prompt.setConnectPromptType(STATUS);
                result = false;
            } else {
                statusRule();
            }
        } else {
            statusRule();
        }
    }
    if (prompt.getConnectPromptType() == LEGACY_SINGLESIGNON) {
        prompt.setAutoSubmit(true);
    } else if (prompt.getConnectPromptType() == SINGLESIGNON &&
               (mo_ClientIfc.isOperatingMode(StartBeforeLogon) || mo_ClientIfc.isOperatingMode(CLI))) {
        const bool sbl = mo_ClientIfc.isOperatingMode(StartBeforeLogon);
        const std::string message = sbl
                                        ? "The requested authentication type is not supported during Start Before Logon."
                                        : "The requested authentication type is not supported in Glimmerway CLI.";
        errorNotice(message, false, std::string());
        if (!hasGroupChoice(prompt)) {
            prompt.setConnectPromptType(STATUS);
            result = false;
        }
        prompt.removeMatchingPromptEntry(Prompt_SSO);
        prompt.setMessage(message);
        prompt.setAuthenticationErrorMessage(message);
        prompt.setAuthenticationError(sbl ? 1002 : 1003);
        prompt.setResponseError(UserResponseError_None);
    }
    connectionData().setUserPromptDisplayed();
    mo_ClientIfc.setUserPrompt(prompt);
}
