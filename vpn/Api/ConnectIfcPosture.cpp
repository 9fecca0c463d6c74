// Requests for the posture assessment the gateway may demand before it
// authenticates the user: the posture stub, its version file and file list,
// the poll of the wait page until the gateway accepts the posture token, and
// the bypass request. A request to the gateway's own scheme, host and port
// carries the cookie "rlmhome=" with the token, as a request header that is
// removed again on the way out; the gateway may name other servers for the
// stub and its files, and those get no token.
#include "Api/ConnectIfc.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <set>
#include <thread>

#include "Api/CTransport.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Utility/URL.h"
#include "TestSeams.h"

// Poll limits per posture library state, in milliseconds: idle, active,
// finished, and the limit without the library interface.
const size_t ConnectIfc::sm_RLMApiStateTimeoutValues[4] = {300000, 14400000, 1200000, 540000};

namespace {

const char kPostureCookiePrefix[] = "rlmhome=";
const char kDefaultWaitPath[] = "/+TVKOE+/rlmhome/wait.html";
const char kScanPath[] = "/+TVKOE+/rlmhome/scan.xml";
const char kFileListPath[] = "/CACHE/rlmhome/paths.txt";
const char kVersionFile[] = "/update.txt";

const int kStubTimeoutSeconds = 180;
const int kVersionFileTimeoutSeconds = 8;
const int kFileListTimeoutSeconds = 5;
const int kPollTimeoutSeconds = 30;
const unsigned kPollRoundMs = 1000;
const unsigned kPollFailurePauseMs = 5000;

const char kStubUrlEmptyText[] = "Download of RLM stub library failed, RLM stub URL is empty.";
const char kStubCacheText[] = "Download of Kelpwatch library failed, cannot update cache.";
const char kStubDownloadText[] = "Unable to download RLM library. Please try again";

void sleepMs(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The poll's limit for a state, in rounds of one second; the test seam scales
// it, and at least one round always runs.
size_t pollRounds(const size_t (&limits)[4], ConnectIfcData::RLMApiStateType state)
{
    const size_t index = static_cast<size_t>(state) < 4 ? static_cast<size_t>(state) : 3;
    return std::max<size_t>(1, TestSeams::ScaledMs(limits[index]) / 1000);
}

bool hasLineEnd(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The credential pairs of the bypass go one per line: a line end inside a
// name or a value would add a pair of the sender's choosing.
bool credentialsFitOnLines(const ConnectIfcData& data)
{
    std::list<std::string> names;
    for (const std::string& name : data.getCredentialNames(names)) {
        if (hasLineEnd(name) || hasLineEnd(data.getCredentialValue(name))) {
            return false;
        }
    }
    return true;
}

// A redirect location without its query, as a path for the gateway URL: an
// absolute URL gives its path (the gateway's host stays); anything else is a
// path, relative ones taken from the current page.
std::string redirectPath(const std::string& location)
{
    const std::string withoutQuery = location.substr(0, location.find('?'));
    if (withoutQuery.find("://") == std::string::npos) {
        return withoutQuery;
    }
    long status = 0;
    const URL url(status, withoutQuery);
    return status == 0 ? url.getLocation() : std::string();
}

// The exchange state a stub download or a bypass needs: connected for SSL,
// idle for IPsec, any for other protocols.
bool postureStateFits(ConnectIfcState state, const ConnectIfcData& data)
{
    switch (data.getProtocolType()) {
    case PROTOCOL_TYPE_SSL:
        return state == CONNECTIFC_STATE_CONNECTED;
    case PROTOCOL_TYPE_IPSEC:
        return state == CONNECTIFC_STATE_IDLE;
    default:
        return true;
    }
}

// Whether a request for `target` from the transport's present URL reaches the
// gateway of the record: a path stays where the transport is; anything that
// does not parse is no gateway.
bool reachesGateway(const CTransport& transport, const ConnectIfcData& data, const std::string& target,
                    std::string& rOrigin)
{
    long status = 0;
    const URL gateway(status, data.getURL());
    if (status != 0 || gateway.empty()) {
        rOrigin = "an unparsable gateway URL";
        return false;
    }
    URL destination(status, transport.GetPeerURL());
    if (status == 0) {
        status = destination.setURL(target);
    }
    if (status != 0 || destination.empty()) {
        rOrigin = URL::LoggableURL(target);
        return false;
    }
    rOrigin = ConnectIfc::OriginOf(destination);
    return rOrigin == ConnectIfc::OriginOf(gateway);
}

// Adds the posture cookie for a request to `target`, only when it goes to
// the gateway's own origin; rAdded tells the ending whether there is one to
// remove. Another origin is logged the first time it is met.
STATUSCODE addPostureCookie(CTransport& transport, const ConnectIfcData& data, const std::string& target,
                            std::set<std::string>& rLoggedOrigins, bool& rAdded)
{
    rAdded = false;
    std::string origin;
    if (!reachesGateway(transport, data, target, origin)) {
        if (rLoggedOrigins.insert(origin).second) {
            CAPPLOG_DEBUG(DBG_Warning, "Posture requests to %s go without the posture token: it is not the gateway",
                          origin.c_str());
        }
        return 0;
    }
    SecureString<std::string> cookie(kPostureCookiePrefix);
    cookie += data.getRLMToken();
    const STATUSCODE status = transport.AddRequestHeader("Cookie", cookie, false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTransport::AddRequestHeader", status);
    } else {
        rAdded = true;
    }
    return status;
}

// The common ending: the posture cookie goes, the status becomes the last error.
STATUSCODE finishPostureRequest(CTransport& transport, ConnectIfcData& data, STATUSCODE status, bool cookieAdded)
{
    const STATUSCODE removed = cookieAdded ? transport.RemoveLastFromRequestHeader("Cookie") : 0;
    if (removed != 0) {
        CAPPLOG_ERROR_RC("CTransport::RemoveLastFromRequestHeader", removed);
    }
    data.setLastError(ConnectIfc::TranslateStatusCode(status), status);
    return status;
}

void storeTextBody(const CTransport& transport, ConnectIfcData& data)
{
    if (transport.GetResponseHeader().isContentTypeText()) {
        const auto body = transport.GetResponseData();
        const SecureString<std::string> text(reinterpret_cast<const char*>(body.first),
                                             body.first != nullptr ? body.second : 0);
        data.setResponseString(text);
    }
}

// Adds a marker header unless the same line is there already (persistent or not).
STATUSCODE ensureRequestHeader(CTransport& transport, const std::string& name, const std::string& value)
{
    const std::string line = name + ": " + value;
    for (const auto& header : transport.GetRequestHeaderList()) {
        if (header.first == line) {
            return 0;
        }
    }
    const STATUSCODE status = transport.ReplaceRequestHeader(name, value);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTransport::ReplaceRequestHeader", status);
    }
    return status;
}

// Aims the transport at the wait page for the poll.
STATUSCODE preparePosturePoll(CTransport& transport, const ConnectIfcData& data,
                              std::set<std::string>& rLoggedOrigins, bool& rCookieAdded)
{
    rCookieAdded = false;
    const std::string waitUrl = data.getRLMWaitUrl();
    const std::string target = waitUrl.empty() ? std::string(kDefaultWaitPath) : waitUrl;
    STATUSCODE status = transport.SetPeerURL(target, true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTransport::SetPeerURL", status);
        return status;
    }
    // The wait page is fetched with a plain GET: whatever method and text
    // the previous request left in the transport (a document, credential
    // pairs) must not go with it, in a body or in the query.
    status = transport.SetUseHttpGet(true);
    if (status == 0) {
        status = transport.SetRequestString(std::string());
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTransport", status);
        return status;
    }
    // Each marker header goes once: the transport's persistent protocol
    // header already carries "X-Brisvane-Version: 1".
    status = ensureRequestHeader(transport, "X-Brisvane-Version", "1");
    if (status == 0 && data.isAggAuthEnabled()) {
        status = ensureRequestHeader(transport, "X-Aggregate-Auth", data.getAggAuthFlag());
    }
    if (status == 0) {
        status = addPostureCookie(transport, data, transport.GetPeerURL(), rLoggedOrigins, rCookieAdded);
    }
    if (status != 0) {
        return status;
    }
    status = transport.SetConnectTimeout(kPollTimeoutSeconds);
    if (status == 0) {
        status = transport.SetSendTimeout(kPollTimeoutSeconds);
    }
    if (status == 0) {
        status = transport.SetReceiveTimeout(kPollTimeoutSeconds);
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTransport::SetTimeout", status);
    }
    return status;
}

// The poll of the wait page: a request per round (with the posture library,
// only once it has finished), until a 302 says the token is valid, the
// posture event fires, or the state's limit is reached.
STATUSCODE pollWaitPage(CTransport& transport, ConnectIfcData& rConnectIfcData, bool bUseApi,
                        ConnectIfcData::RLMApiStateType limitState, const std::function<STATUSCODE()>& sendOnce,
                        const std::function<bool()>& certAuthFailed, const size_t (&limits)[4])
{

    STATUSCODE status = 0;
    size_t counter = 0;
    bool ended = false;  // by the gateway's answer or the posture event
    do {
        if (bUseApi) {
            if (!rConnectIfcData.isRlmApiInitialized()) {
                CAPPLOG_DEBUG(DBG_Error, "RLM isn't loaded. Setting token to invalid.");
                return CONNECTIFC_ERROR_RLM_TOKEN_INVALID;
            }
            const ConnectIfcData::RLMApiStateType state = rConnectIfcData.getRLMApiState();
            if (state != limitState) {
                limitState = state;
                counter = 0;
            }
        }
        bool requestFailed = false;
        if (!bUseApi || rConnectIfcData.getRLMApiState() == ConnectIfcData::RLMApiIsFinished) {
            status = sendOnce();
            if (status != 0) {
                CAPPLOG_ERROR_RC("CTransport::SendRequest", status);
                sleepMs(kPollFailurePauseMs);
                counter += 4;
                requestFailed = true;
            } else {
                if (certAuthFailed()) {
                    rConnectIfcData.setResponseType(ConnectIfcData::Response_RequestClientCert);
                }
                if (transport.GetResponseHeader().isRedirectFound()) {
                    rConnectIfcData.setRLMTokenVerified();
                    rConnectIfcData.setResponseType(ConnectIfcData::Response_RLMTokenValid);
                    // The wait page may sit on another server: the record
                    // takes only its path, so what follows (the answer with
                    // the password) still goes to the gateway.
                    const std::string waitPath = redirectPath(transport.GetPeerURL());
                    if (!waitPath.empty()) {
                        rConnectIfcData.setLocation(waitPath);
                    }
                    const std::string path = redirectPath(transport.GetResponseHeader().getLocation());
                    if (!path.empty()) {
                        rConnectIfcData.setLocation(path);
                    }
                    ended = true;
                    break;
                }
            }
        }
        if (!requestFailed && !bUseApi && !rConnectIfcData.hasRLMEventFired() &&
            rConnectIfcData.getRLMEvent() != nullptr) {
            status = rConnectIfcData.getRLMEvent()->WaitEvent(0, true, false);
            if (status == 0) {
                rConnectIfcData.setRLMEventFired();
                rConnectIfcData.setResponseType(ConnectIfcData::Response_RLMEventFired);
                ended = true;
                break;
            }
        }
        sleepMs(kPollRoundMs);
        ++counter;
    } while (counter < pollRounds(limits, limitState));

    CAPPLOG_DEBUG(DBG_Informational, "RLM token validity check completed.");
    if (!ended && counter == pollRounds(limits, limitState)) {
        return CONNECTIFC_ERROR_RLM_TOKEN_INVALID;
    }
    // Back from the wait page to the gateway page.
    transport.SetPeerURL(rConnectIfcData.getURL(), true);
    if (status == 0) {
        CAPPLOG_DEBUG(DBG_Informational, rConnectIfcData.isRLMTokenVerified() ? "RLM Token is now valid"
                                                                              : "RLM Event Fired");
    }
    return status;
}

}  // namespace

STATUSCODE ConnectIfc::getRLMStub(ConnectIfcData& rConnectIfcData)
{
    if (m_oTransport == nullptr) {
        CAPPLOG_ERROR_RC("ConnectIfc::getRLMStub", CONNECTIFC_ERROR_NOT_INITIALIZED);
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    STATUSCODE status = 0;
    if (!postureStateFits(m_eConnState, rConnectIfcData)) {
        status = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    } else if (!rConnectIfcData.hasHost()) {
        status = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (rConnectIfcData.getDestFilePath().empty()) {
        status = CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    } else if (!rConnectIfcData.hasRLMData()) {
        status = CONNECTIFC_ERROR_NEED_RLM_DATA;
    } else if (rConnectIfcData.getHost() != m_oTransport->GetHost()) {
        status = CONNECTIFC_ERROR_HOST_CHANGED;
    } else if (rConnectIfcData.getRLMStubUrl().empty()) {
        rConnectIfcData.setRlmErrorText(kStubUrlEmptyText);
        status = CONNECTIFC_ERROR_NEED_RLM_DATA;
    } else if (!rConnectIfcData.hasRLMToken()) {
        status = CONNECTIFC_ERROR_NEED_RLM_DATA;
    }
    bool cookieAdded = false;
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::getRLMStub", status);
    } else {
        status = addPostureCookie(*m_oTransport, rConnectIfcData, rConnectIfcData.getRLMStubUrl(),
                                  m_postureOtherOrigins, cookieAdded);
    }
    if (status == 0) {
        CAPPLOG_DEBUG(DBG_Informational, "RLM Stub located");
        if (!m_oTransport->SetFileDownloader(rConnectIfcData.getDestFilePath(), true)) {
            rConnectIfcData.setRlmErrorText(kStubCacheText);
            status = CONNECTIFC_ERROR_FILE_OPEN_FAILED;
            CAPPLOG_ERROR_RC("CTransport::SetFileDownloader", status);
        }
    }
    if (status == 0) {
        status = sendRequest(rConnectIfcData, rConnectIfcData.getRLMStubUrl(), kStubTimeoutSeconds, false, true,
                             std::string());
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
            rConnectIfcData.setRlmErrorText(kStubDownloadText);
        } else {
            m_oTransport->CloseFileDownloader();
            if (m_oTransport->GetResponseHeader().isOk()) {
                rConnectIfcData.setResponseType(ConnectIfcData::Response_RLMStubSuccess);
            } else {
                rConnectIfcData.setRlmErrorText(kStubDownloadText);
                status = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
                CAPPLOG_ERROR_RC("ConnectIfc::getRLMStub", status);
            }
        }
    }
    m_oTransport->CloseFileDownloader();
    return finishPostureRequest(*m_oTransport, rConnectIfcData, status, cookieAdded);
}

STATUSCODE ConnectIfc::getRLMUpdateFileContent(ConnectIfcData& rConnectIfcData)
{
    if (m_oTransport == nullptr) {
        CAPPLOG_ERROR_RC("ConnectIfc::getRLMUpdateFileContent", CONNECTIFC_ERROR_NOT_INITIALIZED);
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    STATUSCODE status = 0;
    if (!rConnectIfcData.hasHost()) {
        status = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (!rConnectIfcData.hasRLMData()) {
        status = CONNECTIFC_ERROR_NEED_RLM_DATA;
    } else if (rConnectIfcData.getHost() != m_oTransport->GetHost()) {
        // Back to the gateway (the stub may have come from elsewhere).
        status = m_oTransport->SetPeerURL(rConnectIfcData.getURL(), true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SetPeerURL", status);
        } else if (rConnectIfcData.hasGroupURLCookie()) {
            status = m_oTransport->SetGroupURLCookie(rConnectIfcData.getGroupURLCookie());
            if (status != 0) {
                CAPPLOG_ERROR_RC("CTransport::SetGroupURLCookie", status);
            }
        }
    }
    // The version file lies beside the stub; a stub URL without a "/" names
    // no directory, so there is nothing to ask for.
    const std::string stubUrl = rConnectIfcData.getRLMStubUrl();
    const size_t slash = stubUrl.rfind('/');
    if (status == 0 && (slash == std::string::npos || !rConnectIfcData.hasRLMToken())) {
        status = CONNECTIFC_ERROR_NEED_RLM_DATA;
        CAPPLOG_ERROR_RC("ConnectIfc::getRLMUpdateFileContent", status);
    } else if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::getRLMUpdateFileContent", status);
    }
    bool cookieAdded = false;
    const std::string versionUrl = status == 0 ? stubUrl.substr(0, slash) + kVersionFile : std::string();
    if (status == 0) {
        status = addPostureCookie(*m_oTransport, rConnectIfcData, versionUrl, m_postureOtherOrigins, cookieAdded);
    }
    if (status == 0) {
        CAPPLOG_DEBUG(DBG_Informational, "RLM version file located");
        status = sendRequest(rConnectIfcData, versionUrl, kVersionFileTimeoutSeconds, false, true, std::string());
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
        } else {
            rConnectIfcData.setResponseType(ConnectIfcData::Response_UpdateFileSuccess);
            storeTextBody(*m_oTransport, rConnectIfcData);
            convertContentTypeToXML(rConnectIfcData);
        }
    }
    return finishPostureRequest(*m_oTransport, rConnectIfcData, status, cookieAdded);
}

STATUSCODE ConnectIfc::getRlmDllFileContent(ConnectIfcData& rConnectIfcData)
{
    if (m_oTransport == nullptr) {
        CAPPLOG_ERROR_RC("ConnectIfc::getRlmDllFileContent", CONNECTIFC_ERROR_NOT_INITIALIZED);
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    STATUSCODE status = 0;
    if (!rConnectIfcData.hasHost()) {
        status = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (!rConnectIfcData.hasRLMData() || !rConnectIfcData.hasRLMToken()) {
        status = CONNECTIFC_ERROR_NEED_RLM_DATA;
    } else if (rConnectIfcData.getHost() != m_oTransport->GetHost()) {
        status = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    bool cookieAdded = false;
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::getRlmDllFileContent", status);
    } else {
        status = addPostureCookie(*m_oTransport, rConnectIfcData, kFileListPath, m_postureOtherOrigins, cookieAdded);
    }
    if (status == 0) {
        // A path alone: the transport keeps the gateway's protocol, host and port.
        status = sendRequest(rConnectIfcData, kFileListPath, kFileListTimeoutSeconds, false, true, std::string());
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
        } else if (m_oTransport->GetResponseHeader().isOk()) {
            rConnectIfcData.setResponseType(ConnectIfcData::Response_UpdateFileSuccess);
            storeTextBody(*m_oTransport, rConnectIfcData);
            convertContentTypeToXML(rConnectIfcData);
        } else {
            status = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
            CAPPLOG_ERROR_RC("ConnectIfc::getRlmDllFileContent", status);
        }
    }
    return finishPostureRequest(*m_oTransport, rConnectIfcData, status, cookieAdded);
}

STATUSCODE ConnectIfc::checkRLMTokenValidity(ConnectIfcData& rConnectIfcData)
{
    CAPPLOG_DEBUG(DBG_Informational, "Checking RLM token for validity.");
    const bool bUseApi = rConnectIfcData.getUseRlmApi();
    ConnectIfcData::RLMApiStateType limitState =
        bUseApi ? rConnectIfcData.getRLMApiState() : ConnectIfcData::RLMApiLast;
    const ConnectIfcData::Operation savedMethod = rConnectIfcData.getOpcode();

    if (bUseApi && !rConnectIfcData.getUserPromptDisplayed() && !rConnectIfcData.getVerifyRLMTokenOnly()) {
        CAPPLOG_DEBUG(DBG_Informational, "Displaying user credential prompts while the RLM scan is running.");
        return 0;
    }
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    if (m_bHttpNotAllowed) {
        CAPPLOG_ERROR_RC("ConnectIfc::checkRLMTokenValidity", CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED);
        return CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    }
    if (m_oTransport == nullptr) {
        CAPPLOG_ERROR_RC("ConnectIfc::checkRLMTokenValidity", CONNECTIFC_ERROR_NOT_INITIALIZED);
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }

    STATUSCODE status = 0;
    if (m_eConnState != CONNECTIFC_STATE_IDLE && m_eConnState != CONNECTIFC_STATE_CONNECTED) {
        status = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    } else if (!rConnectIfcData.hasHost()) {
        status = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (!rConnectIfcData.hasRLMToken()) {
        status = CONNECTIFC_ERROR_NEED_RLM_DATA;
    } else if (rConnectIfcData.getHost() != m_oTransport->GetHost()) {
        status = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    bool cookieAdded = false;
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::checkRLMTokenValidity", status);
    } else {
        status = preparePosturePoll(*m_oTransport, rConnectIfcData, m_postureOtherOrigins, cookieAdded);
    }
    if (status == 0) {
        rConnectIfcData.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_GET);
        m_bCheckingRlmTokenValidity = true;
        CAPPLOG_DEBUG(DBG_Informational, "Waiting for RLM token validity result.");
        status = pollWaitPage(
            *m_oTransport, rConnectIfcData, bUseApi, limitState,
            [&]() {
                populatePlintHeader(rConnectIfcData.GetPlintPubKey(), rConnectIfcData.GetPlintDHPubKey());
                return m_oTransport->SendRequest();
            },
            [&]() { return isCertAuthFailedCookieSet(); }, sm_RLMApiStateTimeoutValues);
        m_bCheckingRlmTokenValidity = false;
    }
    rConnectIfcData.setOpcode(savedMethod);
    return finishPostureRequest(*m_oTransport, rConnectIfcData, status, cookieAdded);
}

STATUSCODE ConnectIfc::doRLMBypass(ConnectIfcData& rConnectIfcData)
{
    if (m_oTransport == nullptr) {
        CAPPLOG_ERROR_RC("ConnectIfc::doRLMBypass", CONNECTIFC_ERROR_NOT_INITIALIZED);
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    STATUSCODE refused = 0;
    bool cookieAdded = false;
    if (postureStateFits(m_eConnState, rConnectIfcData) && rConnectIfcData.hasHost()) {
        if (rConnectIfcData.getProtocolType() == PROTOCOL_TYPE_IPSEC) {
            const STATUSCODE rc = m_oTransport->SetPeerURL(rConnectIfcData.getURL(), false);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CTransport::SetPeerURL", rc);
            }
            m_oTransport->CachePeerURLAsOrigURL();
            if (!rConnectIfcData.getActiveHostAddr().isZero()) {
                m_oTransport->SetPeerAddress(rConnectIfcData.getActiveHostAddr());
            }
        }
        if (rConnectIfcData.getHost() == m_oTransport->GetHost()) {
            STATUSCODE status = m_oTransport->SetUseHttpGet(false);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CTransport::SetUseHttpGet", status);
            }
            // The pairs go one per line: a line end inside a name or a value
            // would add a pair of the sender's choosing.
            if (!credentialsFitOnLines(rConnectIfcData)) {
                refused = CONNECTIFC_ERROR_BAD_PARAMETER;
                CAPPLOG_RC(DBG_Error, "ConnectIfc::doRLMBypass", refused,
                           "A credential name or value holds a line end; nothing is sent");
            } else {
                SecureString<std::string> request = getRequestStringFromCredentials(rConnectIfcData, "\n", FALSE);
                status = m_oTransport->SetRequestString(request);
                if (status != 0) {
                    CAPPLOG_ERROR_RC("CTransport::SetRequestString", status);
                }
            }
            if (refused == 0 && status == 0 && rConnectIfcData.hasRLMToken()) {
                status = m_oTransport->SetPeerURL(kScanPath, true);
                if (status != 0) {
                    CAPPLOG_ERROR_RC("CTransport::SetPeerURL", status);
                } else if (addPostureCookie(*m_oTransport, rConnectIfcData, kScanPath, m_postureOtherOrigins,
                                            cookieAdded) == 0) {
                    m_oTransport->SetClientCert(nullptr);
                    populatePlintHeader(rConnectIfcData.GetPlintPubKey(), rConnectIfcData.GetPlintDHPubKey());
                    status = m_oTransport->SendRequest();
                    if (status != 0) {
                        CAPPLOG_ERROR_RC("CTransport::SendRequest", status);
                        rConnectIfcData.setResponseType(ConnectIfcData::Response_HostUnreachable);
                    } else if (m_oTransport->GetResponseHeader().isOk()) {
                        rConnectIfcData.setResponseType(ConnectIfcData::Response_RLMBypassSuccess);
                        CAPPLOG_DEBUG(DBG_Informational, "RLM bypassed");
                    } else {
                        rConnectIfcData.setResponseType(ConnectIfcData::Response_HostUnreachable);
                    }
                }
            }
            // The credential pairs do not stay in the transport for a later request.
            m_oTransport->SetRequestString(std::string());
        }
    }
    const STATUSCODE removed = cookieAdded ? m_oTransport->RemoveLastFromRequestHeader("Cookie") : 0;
    if (removed != 0) {
        CAPPLOG_ERROR_RC("CTransport::RemoveLastFromRequestHeader", removed);
    }
    // The bypass's own outcome is the response type; a refused credential is
    // the caller's error and is reported as one.
    const STATUSCODE status = refused != 0 ? refused : removed;
    rConnectIfcData.setLastError(TranslateStatusCode(status), status);
    return status;
}
