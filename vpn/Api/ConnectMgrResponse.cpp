// The user's answers become the next request to the gateway: checked,
// remembered where the user's caching policy allows, turned into an
// aggregate-auth reply or form fields, sent, and the gateway's reply handed
// to the dispatch. Answers live only as long as one exchange: the credential
// map is cleared after every send and every refusal.
#include <atomic>

#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"
#include "Api/ApplicationRequest.h"

#include "Api/AgentAuthResponder.h"
#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SDIMgr.h"
#include "Api/SslConnectSequence.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CURIUtility.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/Event/CCEvent.h"
#include "Common/Proxy/ProxyIfc.h"
#include "errors/AGGAUTHErrors.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/EVENTErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

// Shown at most once in the life of the process.
std::atomic<bool> g_preConnectReminderDue{true};

// Zeroes the whole storage, spare capacity too, before the text goes.
void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

// ---- the steps of building the answer

// An import's passwords are the client's own: they stay in the request and
// never reach a URL. False when `name` is not one of them.
bool keepImportPassword(LocalRequest& request, const std::string& name, const std::string& value)
{
    if (name == "certstorepswd") {
        request.ms_CertStorePassword = value;
    } else if (name == "password") {
        request.ms_PKCS12Password = value;
    } else {
        return false;
    }
    return true;
}

void appendQueryField(std::string& query, const std::string& name, const std::string& value)
{
    std::string encoded;
    CURIUtility::URIEncode(value, encoded);
    if (!query.empty()) {
        query += "&";
    }
    query += name + "=" + encoded;
    wipe(encoded);
}

// The store password goes to the certificate that needs it and never
// travels in a URL: the second certificate of a two-certificate reply when
// that one asked for it.
void giveStorePin(bool multiCertPinPending, AgentAuthResponder& agentAuth, ConnectIfcData& data, bool sslConnection,
                  const std::string& pin)
{
    CertObj* second = data.getAggAuthClientCert();
    if (multiCertPinPending && second != nullptr) {
        second->setCertPin(pin);
        return;
    }
    CertObj* cert = sslConnection ? data.getClientAuthCert() : agentAuth.signingCert();
    if (cert != nullptr) {
        cert->setCertPin(pin);
    } else {
        CAPPLOG_DEBUG(DBG_Error, "No certificate for the PIN answered");
    }
}

// A form's answers, with the connect lock held for the pending local
// request: the credentials of a POST, or the fields of the location's query
// but for the passwords that stay with the client. A query holds no secret:
// a password answer, or any answer to a form that did not itself ask for
// GET (the method then only lingers from a redirect or an earlier request),
// goes in the body of a POST instead, for this one request (true then). A
// request without answers keeps its method.
bool putFormAnswers(bool multiCertPinPending, AgentAuthResponder& agentAuth, ConnectIfcData& data,
                    ConnectPromptInfo& prompts, LocalRequest* request, bool formAsksForGet,
                    const std::atomic<ConnectMgr::CONNECTION_TYPE>& connectionType)
{
    const bool post = data.getOpcode() == ConnectIfcData::CONNECTIFCDATA_OP_POST;
    const bool pinRequest = request != nullptr && request->me_RequestType == RequestType_PIN;
    std::list<std::pair<std::string, SecureString<std::string>>> fields;
    bool holdsSecret = false;
    std::list<std::string> names;
    prompts.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = prompts.getPromptEntry(name);
        if (entry == nullptr || name == "banner") {
            continue;
        }
        if (post && !pinRequest) {
            data.addCredential(name, SecureString<std::string>(entry->getTrueValue()));
            continue;
        }
        if (request != nullptr && !pinRequest && keepImportPassword(*request, name, entry->getTrueValue())) {
            continue;
        }
        if (pinRequest && name == "certstorepswd") {
            giveStorePin(multiCertPinPending, agentAuth, data, connectionType == ConnectMgr::CONNTYPE_SSL,
                         entry->getTrueValue());
            fields.clear();  // nothing answered before the PIN goes anywhere
            holdsSecret = false;
            continue;
        }
        // On an IPsec connection the answers go to the agent, never to a
        // gateway address: nothing is put in the location.
        if (connectionType != ConnectMgr::CONNTYPE_IPSEC) {
            fields.emplace_back(name, SecureString<std::string>(entry->getTrueValue()));
            holdsSecret = holdsSecret || entry->getPromptType() == Prompt_Password;
        }
    }
    if (fields.empty()) {
        return false;
    }
    if (!pinRequest && (holdsSecret || !formAsksForGet)) {
        data.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_POST);
        for (const auto& field : fields) {
            data.addCredential(field.first, field.second);
        }
        return true;
    }
    std::string query;
    for (const auto& field : fields) {
        appendQueryField(query, field.first, field.second);
    }
    data.setLocation(data.getLocation() + "?" + query);
    wipe(query);
    return false;
}

void giveProxyAnswers(ConnectIfcData& data, ConnectPromptInfo& prompts, AgentIfc& agent)
{
    ProxyIfc* proxy = data.getProxy();
    if (proxy == nullptr) {
        CAPPLOG_RC(DBG_Error,
                   "Gateway error: prompt type set as proxy when interface has not requested it.  Interface may "
                   "have been reset.",
                   GLOBAL_ERROR_UNEXPECTED, nullptr);
        return;
    }
    proxy->transferFromConnectPromptInfo(prompts);
    agent.setProxy(proxy);
}

const char* credentialCheckNotice(long code)
{
    switch (code) {
    case AGGAUTH_ERROR_PASSWORDS_DONT_MATCH:
        return "Passwords do not match.";
    case AGGAUTH_ERROR_PASSWORD_TOO_SHORT:
        return "The new password is too short.";
    case AGGAUTH_ERROR_PINS_DONT_MATCH:
        return "The PINs do not match.";
    case AGGAUTH_ERROR_PIN_TOO_SHORT:
        return "The new PIN is too short.";
    case AGGAUTH_ERROR_PIN_TOO_LONG:
        return "The new PIN is too long.";
    case AGGAUTH_ERROR_PIN_INVALID_CHARACTERS:
        return "The new PIN contains invalid characters.";
    default:
        return nullptr;
    }
}

}  // namespace

void ConnectMgr::sendResponse(ConnectPromptInfo& connectPromptInfo, bool reSubmit)
{
    d->mo_SslSequence->RunAnswer(connectPromptInfo, reSubmit);
}

bool ConnectMgr::Steps::offerGroupChoiceAgain(ConnectMgr& m, ConnectPromptType lastType, const std::string& message,
                                              int authError)
{
    ConnectPromptInfo again = m.mo_ClientIfc.getConnectPromptInfo();
    const PromptEntry* groups = again.getPromptEntry(PromptEntry::GroupList);
    if (groups == nullptr || groups->getValueOptions().size() < 2) {
        return false;
    }
    if (lastType == SINGLESIGNON) {
        again.removeMatchingPromptEntry(Prompt_SSO);
        m.cleanupSsoData();
    }
    again.setAuthenticationError(authError);
    again.setAuthenticationErrorMessage(message);
    again.setResponseError(UserResponseError_None);
    m.connectionData().setUserPromptDisplayed();
    m.mo_ClientIfc.setUserPrompt(again);
    return true;
}

void ConnectMgr::Steps::endAnswerInFailure(ConnectMgr& m)
{
    // The agent hears of an attempt the failed answer ends (an empty reply
    // to the credentials among them), unless it did already.
    tearDownFailedAnswer(m, m.connectionData().getURL());
    // The attempt is over: the request must not look active to a client
    // waiting for its end.
    std::shared_ptr<ApplicationRequest> request = takeRequest(m);
    m.setConnectRequestActive(false);
    endTeardown(m);
    m.mo_ClientIfc.setState(DISCONNECTED, m.mo_ClientIfc.getCurrentState(), VPNSS_NORMAL, false, false);
    if (m.d->m_eConnectionType == CONNTYPE_IPSEC) {
        m.mo_AgentIfc.disconnect();
        expectDisconnectAnswer(m);
        awaitDisconnectAnswer(m, m.onOwner("the wait for the agent's answer"));
    }
    // Torn down: a clean-up or cancel that comes now finds no attempt.
    m.publishPhase(AttemptPhase::Idle);
    endTaken(std::move(request), RequestOutcome_Failed);
}

void ConnectMgr::generateResponse(ConnectIfcData& ifcContainer, ConnectPromptInfo& promptInfo)
{
    const ConnectPromptType type = promptInfo.getConnectPromptType();
    d->mb_AnswersMovedToPost = false;
    if (type == CREDENTIALS || type == SINGLESIGNON || type == MANUAL_PKCS12_IMPORT) {
        CAutoLock guard(d->m_ConnectLock);
        d->mb_AnswersMovedToPost = putFormAnswers(multiCertPinPending(), *d->mo_AgentAuth, ifcContainer, promptInfo,
                                                  localRequest().get(), d->mb_FormAsksForGet, d->m_eConnectionType);
    } else if (type == PROXY) {
        giveProxyAnswers(ifcContainer, promptInfo, mo_AgentIfc);
    }
    if (!ifcContainer.getEnrollmentCAHref().empty() && promptInfo.hasEnrollmentCA()) {
        ifcContainer.setUseEnrollmentCA(promptInfo.useEnrollmentCA());
    }
    if (ifcContainer.getOpcode() == ConnectIfcData::CONNECTIFCDATA_OP_POST) {
        std::list<std::string> hidden;
        hiddenPrompts().getListPromptNames(hidden);
        for (const std::string& name : hidden) {
            if (PromptEntry* entry = hiddenPrompts().getPromptEntry(name)) {
                ifcContainer.addCredential(name, SecureString<std::string>(entry->getTrueValue()));
            }
        }
    }
}

void ConnectMgr::setAutomaticPreferences(UserPreferences& userPreferences, ConnectPromptInfo& connectPromptInfo)
{
    std::list<std::string> names;
    connectPromptInfo.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = connectPromptInfo.getPromptEntry(name);
        if (entry == nullptr || !entry->isEnabled()) {
            continue;
        }
        if (name == "username") {
            userPreferences.setDefaultUser(entry->getValue());
        } else if (name == "secondary_username") {
            userPreferences.setDefaultSecondUser(entry->getValue());
        } else if (name == "group_list") {
            userPreferences.setDefaultGroup(entry->getValue());
        }
    }
}

bool ConnectMgr::userInputValid(const std::list<std::pair<std::string, std::string>>& credList)
{
    TStrPairList pairs(credList.begin(), credList.end());
    const long code = aggAuth().verifyCredentials(pairs);
    for (auto& pair : pairs) {
        wipe(pair.second);
    }
    if (code == 0) {
        return true;
    }
    const char* notice = credentialCheckNotice(code);
    if (notice == nullptr) {
        CAPPLOG_ERROR_RC("Unexpected error code.", code);
        notice = "Failed to verify user credentials.";
    }
    mo_ClientIfc.notice(notice, MsgType_Error, false, false, false, false);
    return false;
}

long ConnectMgr::waitForUserResponse()
{
    if (!mo_ClientIfc.isUsingEventModel()) {
        if (mo_ClientIfc.isUserResponseSet()) {
            return 0;
        }
        mo_ClientIfc.notice("Programming error: Banner response has not been set.", MsgType_Warn, false, false,
                            false, false);
        CAPPLOG_DEBUG(DBG_Error, "Programming error: Banner response has not been set.");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    long status = createUserResponseEvent();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::createUserResponseEvent", status);
        return status;
    }
    if (mo_ClientIfc.isUserResponseSet()) {
        deleteUserResponseEvent();
        return 0;
    }
    CCEvent* event = nullptr;
    {
        CAutoLock guard(d->m_ConnectLock);
        event = d->mop_UserResponseEvent.get();
    }
    // Only this thread deletes the event, so it can be waited on unlocked;
    // stopEventLoop sets it to end the wait.
    // No time limit: the user answers when they answer.
    do {
        status = event->WaitEvent(60000, true, false);
    } while (status == EVENT_ERROR_WAIT_TIMEOUT);
    deleteUserResponseEvent();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::WaitEvent", status);
        return status;
    }
    return 0;
}

long ConnectMgr::bannerRequest(const std::string& banner, bool)
{
    mo_ClientIfc.setBanner(banner);
    return waitForUserResponse();
}

void ConnectMgr::showPreConnectMessage()
{
    if (!g_preConnectReminderDue.exchange(false)) {
        return;
    }
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return;
    }
    std::string value;
    const STATUSCODE status = prefs->getPreferenceValue(ShowPreConnectMessage, value);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ShowPreConnectMessage", status);
        return;
    }
    if (value != PreferenceBase::PreferenceEnabled) {
        return;
    }
    std::string reminder;
    MsgCatalog::getMessage("This is a pre-connect reminder message.", reminder);
    mo_ClientIfc.setPreConnectReminder(reminder);
    const long waited = waitForUserResponse();
    if (waited != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::waitForUserResponse", waited);
    }
}
