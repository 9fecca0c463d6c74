// The enrollment client's answer to the agent's information requests: the
// subject name from the profile (placeholders filled, the user asked for
// what is missing), the CA password and the days a certificate has left.
#include <memory>

#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SCEPIfc.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/linux/MachineIDInfo.h"
#include "Common/i18n/MsgCatalog.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

// Both placeholders are matched exactly, case included, and may stand inside a longer element, as
// in "CN=%USER%".
const char* const kUserPlaceholder = "%USER%";
const char* const kMachinePlaceholder = "%MACHINEID%";

std::string translated(const char* english)
{
    std::string text;
    MsgCatalog::getMessage(english, text);
    return text;
}

// Replaces the first occurrence and does not search again, so a value that itself contains the
// placeholder cannot loop. "CN=%USER%" with "kim" becomes "CN=kim"; text without the placeholder
// stays as it is.
void replaceFirst(std::string& text, const std::string& placeholder, const std::string& value)
{
    const size_t at = text.find(placeholder);
    if (at != std::string::npos) {
        text.replace(at, placeholder.length(), value);
    }
}

}  // namespace

// Serves two kinds of question. Certificate expiry is answered at once at the bottom of the
// function. Enrollment attributes are handed to prepareCertRequest, which answers by itself or
// leaves the reply pending while the user is prompted; the bottom is then reached only when
// loading or preparing failed and the reply is still there to be sent.
long SCEPIfc::handleAgentCertInfoRequest(const SCEPTlv& request)
{
    long status = newReply(request, SCEP_TLV_INFO_REQUEST);
    // Without a reply object nothing can be sent, so the status goes back to the caller alone. A
    // failure with a reply in place falls through the branches below and is sent as that reply's
    // status.
    if (m_pSCEPTlvRsp == nullptr) {
        return status;
    }
    SCEP_INFO_REQUEST_TYPE infoType = SCEP_INFO_REQUEST_ENROLL_ATTRIBUTES;
    if (status == 0 && request.GetInfoRequestType(infoType) != 0) {
        status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    if (status == 0 && infoType == SCEP_INFO_REQUEST_ENROLL_ATTRIBUTES) {
        std::string host;
        std::string profileName;
        if (request.GetSGHost(host) != 0) {
            status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
        } else {
            // The host is required, the profile name is not: cleared, it makes
            // obtainEnrollmentData look the settings up by host.
            if (request.GetProfileName(profileName) != 0) {
                CAPPLOG_DEBUG(DBG_Warning, "The enrollment request names no profile");
                profileName.clear();
            }
            status = obtainEnrollmentData(host, profileName);
            if (status != 0) {
                CAPPLOG_ERROR_RC("SCEPIfc::obtainEnrollmentData", status);
            } else {
                status = prepareCertRequest();
                if (status != 0) {
                    CAPPLOG_ERROR_RC("SCEPIfc::perpareCertRequest", status);
                }
            }
            if (status == 0 || m_pSCEPTlvRsp == nullptr) {
                // Answered or prompting; a step that already answered the
                // agent with its own status is not answered twice.
                return status;
            }
            // The agent gets this general status whichever step failed; the specific one is found
            // in the log lines above.
            status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
        }
    } else if (status == 0 && infoType == SCEP_INFO_REQUEST_CERT_EXPIRY) {
        std::string thumbprint;
        if (request.GetCertThumbprint(thumbprint) != 0) {
            status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
        } else {
            // The certificate is loaded just to read its remaining days. A constructor cannot
            // return a status, so getLastStatus tells whether the thumbprint led to a usable
            // certificate.
            std::unique_ptr<CertObj> cert(new CertObj(thumbprint, CertObj::ClientCertificate, false));
            if (cert->getLastStatus() != 0) {
                status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
            } else if (m_pSCEPTlvRsp->SetCertExpiry(cert->getDaysUntilExpired()) != 0) {
                status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
            }
        }
    } else if (status == 0) {
        // An unknown kind of question still gets an answer, so the agent is not left waiting for
        // one.
        status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPIfc::handleAgentCertInfoRequest", status);
    }
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv::SetMessageStatus", m_pSCEPTlvRsp->SetMessageStatus(status));
    CAPPLOG_RETURN_IF_FAILED("SCEPIfc::sendSCEPResponseToAgent", sendSCEPResponseToAgent());
    return status;
}

// Loads into the members all that prepareCertRequest needs, from the user preferences and the
// profile. Both snapshots are fetched before the first member changes, so a failure there leaves
// the earlier state whole; a failure after that leaves m_bHaveEnrollmentProfile false and the name
// list empty.
long SCEPIfc::obtainEnrollmentData(const std::string& host, const std::string& profileName)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        CAPPLOG_ERROR_RC("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Snapshots: a reload on another thread does not free them under us.
    std::shared_ptr<const ProfileMgr> pProfileMgr;
    CAPPLOG_RETURN_IF_FAILED("PreferenceMgr::getProfileMgr", prefs->getProfileMgr(pProfileMgr));
    std::shared_ptr<const UserPreferences> pUserPrefs;
    CAPPLOG_RETURN_IF_FAILED("PreferenceMgr::getParsedPreferenceFile", prefs->getParsedPreferenceFile(User, pUserPrefs));
    if (pProfileMgr == nullptr || pUserPrefs == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getProfileMgr", SCEPIFC_ERROR_NULL_POINTER);
        return SCEPIFC_ERROR_NULL_POINTER;
    }

    // Each agent request may prompt the user once. Clearing this flag and the old challenge
    // password makes sure that neither an earlier prompt nor an earlier answer counts for the new
    // request.
    m_bInfoHasBeenRequested = false;
    m_tstrChallengePW = std::string();
    // A default user that is not empty fills %USER% without a prompt.
    m_tstrUserName = pUserPrefs->getDefaultUser();
    m_tstrConnectHost = host;
    m_bHaveEnrollmentProfile = false;
    m_dnAttrList.clear();

    // Without a profile name the host is looked up as a host.
    const bool bIsProfile = !profileName.empty();
    const std::string name = bIsProfile ? profileName : host;
    CAPPLOG_DEBUG(DBG_Informational, "Loading HostInitSettings for: %.256s", name.c_str());
    // Both raw pointers lead into the snapshot held by pProfileMgr and must not outlive it, which
    // is why the values needed later are copied into members.
    const HostInitSettings* pSettings = pProfileMgr->getHostInitSettings(name, bIsProfile);
    const CertificateEnrollment* pSection = pSettings != nullptr ? pSettings->getCertificateEnrollment() : nullptr;
    if (pSection == nullptr) {
        CAPPLOG_RC(DBG_Error, "HostInitSettings::getCertificateEnrollment", SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED,
                   "HostInitSettings::getCertificateEnrollment was NULL");
        return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    }
    m_bHaveEnrollmentProfile = true;
    if (pSection->HasSCEPData()) {
        CAPPLOG_RETURN_IF_FAILED("SCEPIfc::validateProfileSCEPData", validateProfileSCEPData());
    }
    m_dnAttrList = pSection->GetDNAttrList();
    m_importStoreType = pSection->GetCertImportStore();

    const HostProfile entry = pProfileMgr->getHostProfile(host);
    // The CA URL decides the source for all three CA settings, so a URL is never paired with the
    // thumbprint of another entry. If the host entry has a URL but no thumbprint, the thumbprint
    // stays empty even when the enrollment section has one.
    if (!entry.getCAURL().empty()) {
        m_bChallengePWRequired = entry.getPromptForChallengePW();
        m_tstrCAURL = entry.getCAURL();
        m_tstrCAThumbprint = entry.getCAThumbprint();
    } else {
        m_bChallengePWRequired = pSection->GetPromptForChallengePW();
        m_tstrCAURL = pSection->GetCAURL();
        m_tstrCAThumbprint = pSection->GetCAThumbprint();
    }
    return 0;
}

long SCEPIfc::validateProfileSCEPData() const
{
    return m_bHaveEnrollmentProfile ? 0L : static_cast<long>(SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED);
}

// Reads into a local first: after a failure m_tstrMachineID is still empty, and the next element
// or request that needs the id tries again.
long SCEPIfc::getMachineID()
{
    std::string id;
    if (!MachineIDInfo::GetMachineID(id)) {
        CAPPLOG_RC(DBG_Error, "MachineIDInfo::GetMachineID", SCEPIFC_ERROR_KELPWATCH_MACHINE_ID_FAILED,
                   "MachineIDInfo::GetMachineID failed");
        return SCEPIFC_ERROR_KELPWATCH_MACHINE_ID_FAILED;
    }
    m_tstrMachineID = id;
    return 0;
}

// Builds the subject name and then answers the agent, prompts the user, or answers with a failure.
// It runs once for the agent's request and again from processSCEPInfoFromPrompt with the user's
// answers. With "CN=%USER%" and "OU=staff" and no user name, the first pass adds just the OU
// element, sets INFO_USERNAME and prompts; after the answer "kim" the second pass starts afresh
// and adds "CN=kim" and "OU=staff".
long SCEPIfc::prepareCertRequest()
{
    // The second pass adds every element again, so what the first one collected has to go or it
    // would appear twice.
    m_SCEPEnroller.ClearDistName();
    if (m_bHaveEnrollmentProfile) {
        // Recomputed on each pass; a bit left from the first would make data the user has since
        // supplied look missing.
        m_uiInfoToRequest = 0;
        // Taken by value on purpose: the replacements change the copy, and m_dnAttrList keeps its
        // placeholders for the second pass.
        for (std::string element : m_dnAttrList) {
            if (element.find(kUserPlaceholder) != std::string::npos) {
                if (m_tstrUserName.empty()) {
                    // The element is left out for now. The bit set here keeps the incomplete name
                    // from being sent, because a reply with status 0 requires an empty mask.
                    m_uiInfoToRequest |= INFO_USERNAME;
                    continue;
                }
                replaceFirst(element, kUserPlaceholder, m_tstrUserName);
            }
            if (element.find(kMachinePlaceholder) != std::string::npos) {
                // The id is read when first needed and then reused. This check comes after the
                // user name is filled in, so one element may hold both placeholders.
                if (m_tstrMachineID.empty()) {
                    const long status = getMachineID();
                    if (status != 0) {
                        // The agent is told here, with the real status. The nonzero return then
                        // lets the callers see that preparation stopped.
                        const long sent = sendCertInfoRequestResponseToAgent(status);
                        if (sent != 0) {
                            CAPPLOG_ERROR_RC("SCEPIfc::sendCertInfoRequestResponseToAgent", sent);
                        }
                        return status;
                    }
                }
                replaceFirst(element, kMachinePlaceholder, m_tstrMachineID);
            }
            // A rejected element costs only itself: the rest of the name is still built and the
            // request goes on.
            const long status = m_SCEPEnroller.AddDistNameAttribute(element);
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "CCertSCEPEnroller::AddDistNameAttribute", status,
                           "Distinguished name element skipped");
            }
        }
    } else {
        CAPPLOG_DEBUG(DBG_Error, "NULL SCEP enrollment pointers");
    }
    // Adds to the mask, so one prompt can ask for both: a missing user name (0x1) and a missing
    // challenge password (0x2) give 0x3. An empty answer leaves the bit set on the second pass.
    if (m_bChallengePWRequired && m_tstrChallengePW.length() == 0) {
        m_uiInfoToRequest |= INFO_CHALLENGE_PW;
    }
    long status = 0;
    if (m_uiInfoToRequest == 0) {
        status = sendCertInfoRequestResponseToAgent(0);
        if (status != 0) {
            CAPPLOG_ERROR_RC("SCEPIfc::sendCertInfoRequestResponseToAgent", status);
        }
        return status;
    }
    // Data still missing after the user has answered ends the request instead of prompting again.
    if (m_bInfoHasBeenRequested) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to obtain required SCEP enrollment data.");
        status = SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA;
    } else {
        // Set before the prompt goes out, so that the pass run by the answer finds it.
        m_bInfoHasBeenRequested = true;
        status = promptUserForInfo();
        if (status == 0) {
            return 0;
        }
        CAPPLOG_ERROR_RC("SCEPIfc::promptUserForInfo", status);
    }
    const long sent = sendCertInfoRequestResponseToAgent(status);
    if (sent != 0) {
        CAPPLOG_ERROR_RC("SCEPIfc::sendCertInfoRequestResponseToAgent", sent);
    }
    // Zero although the data was not obtained: the status has been put to the agent here, and a
    // nonzero return could make the callers answer a second time.
    return 0;
}

// Completes the pending reply and sends it. A nonzero status travels alone, without name or
// password. If a setter fails, the function returns before sending, and the reply is still
// unanswered.
long SCEPIfc::sendCertInfoRequestResponseToAgent(long status)
{
    if (m_pSCEPTlvRsp == nullptr) {
        CAPPLOG_ERROR_RC("SCEPIfc::sendCertInfoRequestResponseToAgent", SCEPIFC_ERROR_NULL_POINTER);
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    if (status == 0) {
        // The name first: without one the reply would claim success with no
        // subject, so nothing is added and the caller decides.
        std::vector<unsigned char> der;
        CAPPLOG_RETURN_IF_FAILED("CCertSCEPEnroller::GetDistNameDER", m_SCEPEnroller.GetDistNameDER(der));
        CAPPLOG_RETURN_IF_FAILED("SCEPTlv::SetDistName", m_pSCEPTlvRsp->SetDistName(der));
        // An empty password is left out of the reply rather than sent as an empty field.
        if (m_tstrChallengePW.length() != 0) {
            CAPPLOG_RETURN_IF_FAILED("SCEPTlv::SetCAPass", m_pSCEPTlvRsp->SetCAPass(m_tstrChallengePW));
        }
    }
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv::SetMessageStatus", m_pSCEPTlvRsp->SetMessageStatus(status));
    return sendSCEPResponseToAgent();
}

// Turns m_uiInfoToRequest into a prompt. Used both for enrollment data and, from
// processImportCert, for the certificate store password. The prompt is merely queued here; the
// answer comes back later through processSCEPInfoFromPrompt.
long SCEPIfc::promptUserForInfo()
{
    m_clientIfcBase.setOperatingMode(SCEPMode);
    ConnectPromptInfo prompt("");
    std::string message;
    // Compared for equality, not tested as a bit: processImportCert assigns this value alone, and
    // it is never mixed with the enrollment fields.
    if (m_uiInfoToRequest == INFO_STORE_PW) {
        prompt.addPromptEntry(new PromptEntry(CertStorePWTag, translated("Store Password:"), Prompt_Password, "",
                                              PromptEntryBase::EmptyLabelValues));
        message = translated("Please enter your Certificate store password.");
    } else {
        if ((m_uiInfoToRequest & INFO_USERNAME) != 0) {
            prompt.addPromptEntry(new PromptEntry(PromptEntry::Username, translated("Username:"), Prompt_Input, "",
                                                  PromptEntryBase::EmptyLabelValues));
        }
        if ((m_uiInfoToRequest & INFO_CHALLENGE_PW) != 0) {
            prompt.addPromptEntry(new PromptEntry(ChallengePWTag, translated("CA Password:"), Prompt_Password, "",
                                                  PromptEntryBase::EmptyLabelValues));
        }
        message = translated("Please enter the required data for enrollment.  If CA Password prompt is present enter "
                             "the Challenge Password required by the CA.");
    }
    if (m_clientIfcBase.isOperatingMode(GUI)) {
        prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, translated("Certificate Enrollment"), Prompt_Banner,
                                              message, PromptEntryBase::EmptyLabelValues));
    }
    prompt.setMessage(message);
    prompt.setConnectPromptType(CREDENTIALS);
    prompt.setEnrollmentRequest(true);
    prompt.setSubmitButtonName(translated("Enroll"));
    // The prompt is captured by value because the call runs after this function has returned and
    // its local prompt is gone.
    toClient([prompt](ClientHub& client) { client.setUserPrompt(prompt); });
    return 0;
}

// Stores the user's answers in the members and then resumes the step that asked for them: the
// import for a store password, prepareCertRequest for anything else.
long SCEPIfc::processSCEPInfoFromPrompt(ConnectPromptInfo& prompt)
{
    if (m_pSCEPTlvRsp == nullptr) {
        CAPPLOG_ERROR_RC("SCEPIfc::ProcessSCEPInfoFromPrompt", SCEPIFC_ERROR_NULL_POINTER);
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    if (prompt.getConnectPromptType() != CREDENTIALS) {
        CAPPLOG_RC(DBG_Error, "SCEPIfc::ProcessSCEPInfoFromPrompt", SCEPIFC_ERROR_USER_PROMPT_FAILED,
                   "Unexpected prompt type");
        return SCEPIFC_ERROR_USER_PROMPT_FAILED;
    }
    bool bStoreAnswer = false;
    for (const PromptEntry* entry : prompt.getListPromptEntry()) {
        const std::string& name = entry->getPromptName();
        if (name == ChallengePWTag) {
            m_tstrChallengePW = entry->getTrueValue();
        } else if (name == PromptEntry::Username) {
            m_tstrUserName = entry->getTrueValue();
        } else if (name == CertStorePWTag) {
            m_tstrStorePass = entry->getTrueValue();
            bStoreAnswer = true;
        }
    }
    // The agent's next request replaces the pending reply: an answer to an
    // earlier question must not go out in it (a user name sent as an
    // import's "success" while nothing was stored).
    SCEP_TLV_TYPE pending = SCEP_TLV_UNKNOWN;
    // The fields in the answer show which question it belongs to. A user name arriving while an
    // import is pending gives SCEP_TLV_INFO_REQUEST against SCEP_TLV_IMPORT_P12 and is refused.
    const SCEP_TLV_TYPE answered = bStoreAnswer ? SCEP_TLV_IMPORT_P12 : SCEP_TLV_INFO_REQUEST;
    if (m_pSCEPTlvRsp->GetMessageType(pending) != 0 || pending != answered) {
        CAPPLOG_RC(DBG_Error, "SCEPIfc::ProcessSCEPInfoFromPrompt", SCEPIFC_ERROR_USER_PROMPT_FAILED,
                   "The enrollment answer belongs to a request no longer pending");
        return SCEPIFC_ERROR_USER_PROMPT_FAILED;
    }
    if (bStoreAnswer) {
        // Consent was given before the store password was asked for, so the import is simply run
        // again with the new password.
        CAPPLOG_RETURN_IF_FAILED("SCEPIfc::ProcessImportCert", processImportCert(true));
        return 0;
    }
    const long status = prepareCertRequest();
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPIfc::prepareCertRequest", status);
        // A request left without its answer would hold every later one off.
        const long refused = refuseOpenRequest();
        if (refused != 0) {
            CAPPLOG_ERROR_RC("SCEPIfc::refuseOpenRequest", refused);
        }
        return status;
    }
    return 0;
}
