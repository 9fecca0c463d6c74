/*
 * Manages the lifetime of the connection record: default values, copying, the reset between
 * connect attempts, and the release of what it owns. Constructors run initialize on a fresh
 * object, while reset works on a live one and therefore goes through the wiping and clearing
 * methods. Secrets and the binary body are overwritten before they are let go, and the proxy
 * object and body belong to one record each. Fields that other threads use, such as the
 * credentials and the posture library state, are reached through methods that take one static lock
 * for the length of a single call.
 */
#include "Api/ConnectIfcData.h"

#include "Common/Event/CCEvent.h"
#include "Common/Proxy/ProxyIfc.h"
#include "errors/GLOBALErrors.h"

namespace {

// Starting value of both the RLM error text and the Kelpwatch text, and the value their reset
// methods restore.
const char POSTURE_CONTACT_TEXT[] = "Contact your IT administrator for more assistance.";

// Texts that hold no secret are copied up to their first NUL, as the
// secrets are (SecureString copies stop there too).
std::string upToNul(const std::string& text)
{
    // Building from c_str drops everything after the first NUL: the five characters a, b, NUL, c,
    // d become "ab".
    return std::string(text.c_str());
}

}  // namespace

// Being static, the one lock serves all records, so work on one record's credentials also holds up
// another's. No method here calls another locking method while it holds the lock; keep it so
// unless CManualLock is known to allow nesting.
CManualLock ConnectIfcData::sm_ConnectIfcDataLock(500);

ConnectIfcData::ConnectIfcData()
{
    initialize();
}

ConnectIfcData::ConnectIfcData(const ConnectIfcData& rOther)
{
    // Defaults come first because operator= copies only part of the fields. The protocol type, for
    // example, is not copied, and without this call it would hold an indeterminate value in the
    // new record.
    initialize();
    *this = rOther;
}

ConnectIfcData::~ConnectIfcData()
{
    clearCredentialsMap();
    clearAggAuthData();
    wipe(ms_AuthCookie);
    wipe(ms_ResponseString);
    // Needed although the members would free themselves: the unique_ptr holding the body would
    // release it without zeroing it.
    releaseOwned();
}

// For construction only. It sets the buffer pointer to null directly, which on a live record would
// free a body without wiping it, and it writes lock-guarded fields without the lock because no
// other thread can know the object yet. A new plain field needs its starting value here, since the
// language gives it none.
void ConnectIfcData::initialize()
{
    ms_LastError.clear();
    me_ResponseType = Response_Failed;
    me_Opcode = CONNECTIFCDATA_OP_GET;
    mb_isClientAuthCertNeeded = false;
    mb_ClientAuthCertFailed = false;
    mb_ClientAuthCertAccepted = false;
    mb_FirstMultiClientCertRequestProcessed = false;
    mpo_ClientCert = nullptr;
    mpo_ProxyInfo = nullptr;
    m_bUsePrimaryHostAddr = true;
    m_eVpnTunnelScope = VPN_TUNNEL_SCOPE_UNDEFINED;
    m_bDetermineProxy = false;
    mb_AutomaticReconnect = false;
    mb_UseEnrollmentCA = false;
    m_bDoSCEPEnroll = false;
    me_ContentType = ContentType_Unknown;
    m_pDataBlobBuffer = nullptr;
    m_DataBlobBufferSize = 0;
    m_tstrRlmErrorText = POSTURE_CONTACT_TEXT;
    m_tstrKelpwatchText = POSTURE_CONTACT_TEXT;
    m_bRLMTokenVerified = 0;
    m_bProcessedRLMData = 0;
    m_bVerifyRLMTokenOnly = 0;
    m_bUseRlmApi = false;
    m_bRlmApiInitialized = false;
    m_bUserPromptDisplayed = false;
    m_eRLMApiState = RLMApiIsIdle;
    m_bRLMEventFired = 0;
    m_bIsGUI = false;
    m_bUserCertSelectPrompt = false;
    m_statusAgentIfcConnect = 0;
    // Stands until the first setLastError call, so a record that has recorded no error does not
    // read as a success.
    m_LastErrorCode = GLOBAL_ERROR_UNEXPECTED;
    m_bIsAgentIfcConnectResponse = false;
    m_PID = 0;
    m_bIsAgent = false;
    m_protocolType = PROTOCOL_TYPE_SSL;
    m_protocolVersion = PROTO_VERSION_UNKNOWN;
    m_ikeAuthMethod = USER_AUTH_UNKNOWN;
    m_bIsStartBeforeLogon = false;
    m_bCertAuthTimedOut = false;
    m_bConnectRequiresProxyWithAlwaysOn = false;
    m_bConnectMightRequireProxyWithAlwaysOn = false;
    m_HashAlgorithm = HASH_NONE;
    m_uiNumUserCertsRequested = 0;
    mb_MultipleClientAuthCertConnection = false;
    mb_isMultipleClientAuthCertNeeded = false;
    mb_MultipleClientAuthCertFailed = false;
    mb_MultipleClientAuthCertsAccepted = false;
    mp_AggAuthClientCert = nullptr;
    m_authIdleTimeoutSeconds = 0;
}

// Zeroes the body through clearResponseBlob and gives up only this record's share of the posture
// event, which lives on if a copy still refers to it.
void ConnectIfcData::releaseOwned()
{
    clearProxy();
    clearResponseBlob();
    removeRLMEvent();
}

// Copies the fields listed here and no others; the rest, such as the protocol type, the single
// sign-on fields and the certificate pins, keep the target's values. A new field is carried to
// copies only if it is added to this list.
ConnectIfcData& ConnectIfcData::operator=(const ConnectIfcData& rOther)
{
    // Without this check, self-assignment would wipe the body and delete the proxy before they
    // could be copied from.
    if (this == &rOther) {
        return *this;
    }
    ms_LastError = upToNul(rOther.ms_LastError);
    ms_ConfigCookie = rOther.ms_ConfigCookie;
    ms_CertMatchPattern = upToNul(rOther.ms_CertMatchPattern);
    ms_EnrollmentCAHref = upToNul(rOther.ms_EnrollmentCAHref);
    ms_ServerCertThumbprint = upToNul(rOther.ms_ServerCertThumbprint);
    ms_ServerCertInfo = upToNul(rOther.ms_ServerCertInfo);
    ms_ClientCertThumbprint = upToNul(rOther.ms_ClientCertThumbprint);
    m_tstrCachedProxyString = upToNul(rOther.m_tstrCachedProxyString);
    ms_GroupURLCookie = rOther.ms_GroupURLCookie;
    m_sDestFilePath = upToNul(rOther.m_sDestFilePath);
    m_tstrRLMToken = rOther.m_tstrRLMToken;
    m_tstrRLMTicket = rOther.m_tstrRLMTicket;
    m_tstrRLMStubUrl = upToNul(rOther.m_tstrRLMStubUrl);
    m_tstrRLMStartUrl = upToNul(rOther.m_tstrRLMStartUrl);
    m_tstrAggAuthRequest = rOther.m_tstrAggAuthRequest;
    ms_RefusedAggAuthField = rOther.ms_RefusedAggAuthField;
    m_tstrAggAuthFlag = upToNul(rOther.m_tstrAggAuthFlag);
    m_tstrHashAlgorithm = upToNul(rOther.m_tstrHashAlgorithm);
    ms_MultiClientCertRequestMessage = upToNul(rOther.ms_MultiClientCertRequestMessage);
    m_tstrPlintPubKey = rOther.m_tstrPlintPubKey;
    m_tstrPlintDHPubKey = rOther.m_tstrPlintDHPubKey;
    m_tstrSGFriendlyHostName = rOther.m_tstrSGFriendlyHostName;

    // SecureString assignment wipes the old value before taking the new one.
    ms_AuthCookie = rOther.ms_AuthCookie;
    ms_ResponseString = rOther.ms_ResponseString;

    // An atomic cannot be assigned from another atomic, so the value is loaded first and then
    // stored. Each step is atomic, but the two together are not.
    me_ResponseType = rOther.me_ResponseType.load();
    me_Opcode = rOther.me_Opcode;
    m_bUsePrimaryHostAddr = rOther.m_bUsePrimaryHostAddr;
    m_eVpnTunnelScope = rOther.m_eVpnTunnelScope;
    mb_AutomaticReconnect = rOther.mb_AutomaticReconnect;
    mb_UseEnrollmentCA = rOther.mb_UseEnrollmentCA;
    me_ContentType = rOther.me_ContentType;
    m_bRLMTokenVerified = rOther.m_bRLMTokenVerified.load();
    m_bProcessedRLMData = rOther.m_bProcessedRLMData;
    m_bVerifyRLMTokenOnly = rOther.m_bVerifyRLMTokenOnly;
    m_bIsGUI = rOther.m_bIsGUI;
    m_statusAgentIfcConnect = rOther.m_statusAgentIfcConnect;
    m_bIsAgentIfcConnectResponse = rOther.m_bIsAgentIfcConnectResponse;
    m_PID = rOther.m_PID;
    m_bIsStartBeforeLogon = rOther.m_bIsStartBeforeLogon;
    m_bConnectRequiresProxyWithAlwaysOn = rOther.m_bConnectRequiresProxyWithAlwaysOn;
    m_bConnectMightRequireProxyWithAlwaysOn = rOther.m_bConnectMightRequireProxyWithAlwaysOn;
    m_HashAlgorithm = rOther.m_HashAlgorithm;

    m_oPeer = rOther.m_oPeer;
    m_oOrigPeerUrl = rOther.m_oOrigPeerUrl;
    m_peerPrimaryAddr = rOther.m_peerPrimaryAddr;
    m_peerSecondaryAddr = rOther.m_peerSecondaryAddr;

    {
        // One lock covers both maps because it is shared by all records. Assignment replaces the
        // whole map, unlike addCredential, which keeps existing values.
        CAutoLock guard(sm_ConnectIfcDataLock);
        msm_CredentialsMap = rOther.msm_CredentialsMap;
    }

    clearResponseBlob();
    // A source with a size but no buffer, or a buffer with size 0, leaves the target with no body
    // and size 0. Otherwise the bytes are duplicated, so each record can zero and free its own.
    if (rOther.m_DataBlobBufferSize != 0 && rOther.m_pDataBlobBuffer != nullptr) {
        m_pDataBlobBuffer.reset(new uint8_t[rOther.m_DataBlobBufferSize]);
        std::copy(rOther.m_pDataBlobBuffer.get(), rOther.m_pDataBlobBuffer.get() + rOther.m_DataBlobBufferSize,
                  m_pDataBlobBuffer.get());
        m_DataBlobBufferSize = rOther.m_DataBlobBufferSize;
    }

    clearProxy();
    // A separate object is made because both records delete the proxy they hold; sharing the
    // pointer would delete it twice.
    if (rOther.mpo_ProxyInfo != nullptr) {
        mpo_ProxyInfo.reset(new ProxyIfc(*rOther.mpo_ProxyInfo));
    }

    // Only the pointer is copied, as no record owns the certificate; it has to outlive every
    // record that refers to it.
    mpo_ClientCert = rOther.mpo_ClientCert;
    // Shared, not duplicated: the event is freed once, by whichever record
    // lets go of it last.
    m_pRLMEvent = rOther.m_pRLMEvent;
    return *this;
}

// Works on a record in use, so secrets are wiped and owned objects released instead of being
// overwritten with defaults. Some things are kept on purpose of the field list below: the protocol
// type, the original peer URL, the client certificate pointer and the aggregate-auth request all
// survive. A caller that wants the last one gone calls clearAggAuthData as well.
void ConnectIfcData::reset()
{
    m_protocolVersion = PROTO_VERSION_UNKNOWN;
    clearCredentialsMap();
    m_oPeer.clear();
    m_peerPrimaryAddr.clearIPAddress();
    m_peerSecondaryAddr.clearIPAddress();
    m_bUsePrimaryHostAddr = true;
    m_eVpnTunnelScope = VPN_TUNNEL_SCOPE_UNDEFINED;
    m_sDestFilePath.clear();
    // The proxy object and the cached string are separate, and clearing one leaves the other; both
    // must go, or the next attempt would still count as proxied.
    clearProxy();
    m_bDetermineProxy = false;
    m_tstrCachedProxyString.clear();
    m_bConnectRequiresProxyWithAlwaysOn = false;
    m_bConnectMightRequireProxyWithAlwaysOn = false;
    ms_LastError.clear();
    me_ResponseType = Response_Failed;
    me_ContentType = ContentType_Unknown;
    // Secrets need wipe because clear on a plain string only sets its length to zero and can leave
    // the old characters in memory.
    wipe(ms_ConfigCookie);
    wipe(ms_GroupURLCookie);
    wipe(ms_AuthCookie);
    wipe(ms_ResponseString);
    ms_CertMatchPattern.clear();
    ms_EnrollmentCAHref.clear();
    mb_MultipleClientAuthCertConnection = false;
    mb_isClientAuthCertNeeded = false;
    mb_ClientAuthCertFailed = false;
    mb_isMultipleClientAuthCertNeeded = false;
    mb_MultipleClientAuthCertFailed = false;
    m_authIdleTimeoutSeconds = 0;
    setCertAuthTimedOut(false);  // read under the class lock elsewhere
    m_bDoSCEPEnroll = false;
    wipe(ms_EnrollmentChallengePW);
    me_Opcode = CONNECTIFCDATA_OP_GET;
    clearResponseBlob();
    clearRLMData();
    clearRLMTokenVerified();
    removeRLMEvent();
    clearRLMEventFired();
    // Each of these calls takes and releases the class lock by itself, so another thread may see
    // some of the posture state reset and the rest not yet. The flag behind isRlmApiInitialized is
    // left alone and carries over to the next attempt.
    clearUseRlmApi();
    resetRLMApiState();
    resetRlmErrorText();
    resetKelpwatchText();
    clearUserPromptDisplayed();
    clearProcessedRLMData();
    clearVerifyRLMTokenOnly();
    m_serverIPAddr.clearIPAddress();
    ms_AvailableVersion.clear();
    m_lCertificatePins.clear();
    wipe(ms_SsoSessionId);
    wipe(ms_SsoSessionIdBase64);
    ms_SsoSessionIdHash.clear();
    m_tstrSsoLoginUrl.clear();
    m_tstrSsoLoginFinalUrl.clear();
    m_tstrSsoTokenCookieName.clear();
    m_tstrSsoErrorCookieName.clear();
    m_tstrPlintPubKey.clear();
    m_tstrPlintDHPubKey.clear();
    m_tstrSGFriendlyHostName.clear();
}

// Forgets the multiple-certificate exchange, including the acceptance flag of the single
// certificate. The certificate pointer is merely dropped, since the record does not own it. The
// flag that a first request was processed stays set, as do the needed and failed flags of the
// single certificate.
void ConnectIfcData::clearMultiClientCertRequestInfo()
{
    ms_MultiClientCertRequestMessage.clear();
    m_HashAlgorithm = HASH_NONE;
    mp_AggAuthClientCert = nullptr;
    m_uiNumUserCertsRequested = 0;
    mb_MultipleClientAuthCertConnection = false;
    mb_isMultipleClientAuthCertNeeded = false;
    mb_MultipleClientAuthCertFailed = false;
    mb_MultipleClientAuthCertsAccepted = false;
    m_authIdleTimeoutSeconds = 0;
    mb_ClientAuthCertAccepted = false;
}

// Returns literals that the caller must not free. Values without a case give "undefined", for
// example Response_XmlParseFailure. The texts are more than log output:
// processNotifyAgentConnectResponse stores them as the response string.
const char* ConnectIfcData::GetResponseTypeString(ResponseType eType)
{
    switch (eType) {
    case Response_Failed: return "failed";
    case Response_Connected: return "connected";
    case Response_RequestClientCert: return "request client cert";
    case Response_RequestClientCertPin: return "request client cert pin";
    case Response_RequestProxyAuth: return "request proxy auth";
    case Response_UserAuthenticated: return "user authenticated";
    case Response_DownloaderSuccess: return "downloader success";
    case Response_UpdateFileSuccess: return "update file success";
    case Response_RLMStubSuccess: return "RLM stub success";
    case Response_RLMFailed: return "RLM failed";
    case Response_RLMTokenValid: return "RLM token valid";
    case Response_RLMEventFired: return "RLM event fired";
    case Response_RLMBypassSuccess: return "RLM bypass success";
    case Response_HostUnreachable: return "host unreachable";
    case Response_ServerCertError: return "server cert error";
    case Response_NotSupportedByProfile: return "not supported by profile settings";
    case Response_DnsFailed: return "DNS resolution failed";
    case Response_NoSrcAddress: return "no acceptable source address available";
    case Response_IPv6NotSupported: return "IPv6 connnection not supported";
    case Response_NoNetworkConnectivity: return "no network connectivity";
    case Response_InternalError: return "internal error";
    case Response_CaptivePortalDetected: return "Captive Portal detected";
    case Response_LocalProxyNotAllowed: return "local proxy connection not allowed";
    case Response_SsoAuthPending: return "Waiting for the authentication.";
    case Response_ConnectAlreadyPending: return "connect already pending";
    default: return "undefined";
    }
}

// ContentType_Unknown is a regular value and gives "unknown"; a number outside the enum, such as
// 9, gives "undefined".
const char* ConnectIfcData::GetContentTypeString(ContentType eType)
{
    switch (eType) {
    case ContentType_XML: return "xml";
    case ContentType_HTML: return "html";
    case ContentType_PKCS12: return "pkcs12";
    case ContentType_Text: return "text";
    case ContentType_Unknown: return "unknown";
    default: return "undefined";
    }
}

// The text is copied, so the caller's buffer may go away afterwards, and null is stored as an
// empty text.
void ConnectIfcData::setLastError(const char* pText, STATUSCODE code)
{
    ms_LastError = pText != nullptr ? pText : "";
    m_LastErrorCode = code;
}

// Takes ownership of an object made with new, so the caller must neither delete it nor give it to
// a second record. Null leaves the record without a proxy object.
void ConnectIfcData::setProxy(ProxyIfc* pProxy)
{
    if (pProxy == mpo_ProxyInfo.get()) {
        return;  // already ours; deleting it first would leave a dangling pointer
    }
    clearProxy();
    mpo_ProxyInfo.reset(pProxy);
}

void ConnectIfcData::clearProxy()
{
    mpo_ProxyInfo.reset();
}

void ConnectIfcData::addCredential(const std::string& name, const SecureString<std::string>& value)
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    // emplace leaves an existing value alone: the first answer for a name wins.
    msm_CredentialsMap.emplace(name, value);
}

bool ConnectIfcData::hasCredentials() const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    return !msm_CredentialsMap.empty();
}

// Appends to the caller's list without emptying it, so a list used twice holds the names twice.
// The names are copies, which lets the caller walk them without the lock.
std::list<std::string>& ConnectIfcData::getCredentialNames(std::list<std::string>& rOut) const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    for (const auto& entry : msm_CredentialsMap) {
        rOut.push_back(entry.first);
    }
    return rOut;
}

// Returns a copy, because a reference into the map could be cut off by another thread's
// clearCredentialsMap once the lock is released.
SecureString<std::string> ConnectIfcData::getCredentialValue(const std::string& name) const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    const auto it = msm_CredentialsMap.find(name);
    return it != msm_CredentialsMap.end() ? it->second : ms_emptystring;
}

CStringMap& ConnectIfcData::getCredentialMapCopy(CStringMap& rOut) const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    for (const auto& entry : msm_CredentialsMap) {
        // An entry already in the caller's map wins over the record's, so pass an empty map to get
        // an exact copy.
        rOut.emplace(entry.first, entry.second);
    }
    return rOut;
}

void ConnectIfcData::clearCredentialsMap()
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    msm_CredentialsMap.clear();
}

// The MIN and MAX values only mark the ends of the enum and are refused: passing 3 returns false
// and a stored GET stays GET.
bool ConnectIfcData::setOpcode(Operation eOpcode)
{
    if (eOpcode != CONNECTIFCDATA_OP_GET && eOpcode != CONNECTIFCDATA_OP_POST) {
        return false;
    }
    me_Opcode = eOpcode;
    return true;
}

void ConnectIfcData::setResponseBlob(uint8_t* pBuffer)
{
    // Setting the buffer already held must do nothing, as the code below would zero and free it
    // and then store the dangling pointer.
    if (pBuffer == m_pDataBlobBuffer.get()) {
        return;
    }
    // The size belongs to the old buffer until the caller sets the new one;
    // the old buffer is zeroed with the size it was stored with.
    const uint32_t size = m_DataBlobBufferSize;
    // This call sets the size to 0, hence the saved copy: with no buffer held and a size of 4096
    // set beforehand, the new buffer keeps 4096. When a buffer is held, call setResponseBlob
    // before setResponseBlobSize, because the zeroing here relies on the size of the old one.
    clearResponseBlob();
    m_DataBlobBufferSize = size;
    m_pDataBlobBuffer.reset(pBuffer);
}

void ConnectIfcData::clearResponseBlob()
{
    if (m_pDataBlobBuffer != nullptr) {
        // A body may be a PKCS#12 file with its key.
        explicit_bzero(m_pDataBlobBuffer.get(), m_DataBlobBufferSize);
    }
    m_pDataBlobBuffer.reset();
    m_DataBlobBufferSize = 0;
}

// All four parts are required: a token and ticket without both URLs count as no data. The wait URL
// is not part of the test.
bool ConnectIfcData::hasRLMData() const
{
    return m_tstrRLMToken.length() != 0 && m_tstrRLMTicket.length() != 0 && !m_tstrRLMStubUrl.empty() &&
           !m_tstrRLMStartUrl.empty();
}

void ConnectIfcData::clearRLMData()
{
    wipe(m_tstrRLMToken);
    wipe(m_tstrRLMTicket);
    m_tstrRLMStubUrl.clear();
    m_tstrRLMStartUrl.clear();
}

void ConnectIfcData::setUseRlmApi()
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    m_bUseRlmApi = true;
}

void ConnectIfcData::clearUseRlmApi()
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    m_bUseRlmApi = false;
}

// Returns the flag as it was under the lock; it may change as soon as the call returns, so do not
// build a check followed by a set on it.
bool ConnectIfcData::getUseRlmApi() const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    return m_bUseRlmApi;
}

void ConnectIfcData::setRlmApiInitialized()
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    m_bRlmApiInitialized = true;
}

void ConnectIfcData::clearRlmApiInitialized()
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    m_bRlmApiInitialized = false;
}

bool ConnectIfcData::isRlmApiInitialized() const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    return m_bRlmApiInitialized;
}

void ConnectIfcData::setRLMApiState(RLMApiStateType eState)
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    m_eRLMApiState = eState;
}

void ConnectIfcData::resetRLMApiState()
{
    // Takes no lock itself, since setRLMApiState does.
    setRLMApiState(RLMApiIsIdle);
}

ConnectIfcData::RLMApiStateType ConnectIfcData::getRLMApiState() const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    return m_eRLMApiState;
}

void ConnectIfcData::setRlmErrorText(const std::string& text)
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    m_tstrRlmErrorText = text;
}

// The copy is made while the lock is held; a returned reference would let the caller read the text
// while another thread replaces it.
std::string ConnectIfcData::getRlmErrorText() const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    return m_tstrRlmErrorText;
}

void ConnectIfcData::resetRlmErrorText()
{
    setRlmErrorText(POSTURE_CONTACT_TEXT);
}

void ConnectIfcData::setKelpwatchText(const std::string& text)
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    m_tstrKelpwatchText = text;
}

std::string ConnectIfcData::getKelpwatchText() const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    return m_tstrKelpwatchText;
}

void ConnectIfcData::resetKelpwatchText()
{
    setKelpwatchText(POSTURE_CONTACT_TEXT);
}

void ConnectIfcData::removeRLMEvent()
{
    m_pRLMEvent.reset();
}

// The request and its refusal go together, so afterwards the record counts as neither filled nor
// refused. The aggregate-auth flag stays, and isAggAuthEnabled keeps its answer.
void ConnectIfcData::clearAggAuthData()
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    wipe(m_tstrAggAuthRequest);
    ms_RefusedAggAuthField.clear();
}

void ConnectIfcData::setCertAuthTimedOut(bool b)
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    m_bCertAuthTimedOut = b;
}

bool ConnectIfcData::isCertAuthTimedOut() const
{
    CAutoLock guard(sm_ConnectIfcDataLock);
    return m_bCertAuthTimedOut;
}
