#pragma once
// The record of one conversation with the secure gateway: where the client
// talks to (peer URL and addresses, proxy), what it sends (method,
// aggregate-auth request, credentials), what came back (response type, body,
// content type, cookies, server certificate), and the side conversations
// that hang off an exchange (posture module, single sign-on, client and
// multiple certificates, key exchange).
//
// The connection manager keeps one per connect attempt and hands it by
// reference to every gateway operation, all on its own thread. Only the
// posture library state, the certificate time-out flag, the wipe of the
// aggregate-auth request and the credentials are shared with other threads;
// they go through the class lock sm_ConnectIfcDataLock. The response type,
// the prompt-shown flag and the gateway's idle time-out, which others only
// look at, are atomic.
//
// Every credential, cookie, token and document field is a SecureString and is
// zeroed when it is cleared, replaced or destroyed.
//
// Copying exists for completeness (nothing copies a record in the program):
// it copies a fixed set of fields (see operator=). The posture event is not
// duplicated: a copy shares its source's event, and the event is freed once,
// when the last record that refers to it lets go.
//
// The operations marked "computing operation" are defined in
// ConnectIfcDataOps.cpp; everything else in ConnectIfcData.cpp.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

#include "Api/xml/AggAuthDocument.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Base/CManualLock.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Base/SecureString.h"
#include "Common/Utility/URL.h"
#include "CertificateTypes.h"
#include "ProtocolTypes.h"
#include "StatusCode.h"
#include "UserAuthMethod.h"
#include "VpnTunnelScope.h"

class CCEvent;
class CertObj;
class ProxyIfc;

// Credential name to value, names in byte order.
typedef std::map<std::string, SecureString<std::string>> CStringMap;

// Content type of a response body.
enum ContentType : int {
    ContentType_XML = 0,
    ContentType_HTML = 1,
    ContentType_PKCS12 = 2,
    ContentType_Text = 3,
    ContentType_Unknown = 4,
};

class ConnectIfcData {
public:
    // Outcome of one exchange.
    enum ResponseType : int {
        Response_Failed = 0,
        Response_Connected = 1,
        Response_RequestClientCert = 2,
        Response_RequestClientCertPin = 3,
        Response_RequestProxyAuth = 4,
        Response_UserAuthenticated = 5,
        Response_DownloaderSuccess = 6,
        Response_UpdateFileSuccess = 7,
        Response_RLMStubSuccess = 8,
        Response_RLMFailed = 9,
        Response_RLMTokenValid = 10,
        Response_RLMEventFired = 11,
        Response_RLMBypassSuccess = 12,
        Response_HostUnreachable = 13,
        Response_ServerCertError = 14,
        Response_XmlParseFailure = 15,
        Response_HttpNotAllowed = 16,
        Response_CSPortCertNotTrusted = 17,
        Response_ServerCertRejected = 18,
        Response_NotSupportedByProfile = 19,
        Response_DnsFailed = 20,
        Response_NoSrcAddress = 21,
        Response_IPv6NotSupported = 22,
        Response_NoNetworkConnectivity = 23,
        Response_InternalError = 24,
        Response_CaptivePortalDetected = 25,
        Response_LocalProxyNotAllowed = 26,
        Response_SsoAuthPending = 27,
        Response_RequestMultiClientCert = 28,
        Response_TouchIDNoPinSet = 29,
        Response_SslHandshakeError = 30,
        Response_SslSignHashError = 31,
        Response_UninitializedConnectParms = 32,
        Response_ConnectAlreadyPending = 33,
    };

    // HTTP method of the next request; only GET and POST are ever stored.
    enum Operation : int {
        CONNECTIFCDATA_OP_MIN = 0,
        CONNECTIFCDATA_OP_GET = 1,
        CONNECTIFCDATA_OP_POST = 2,
        CONNECTIFCDATA_OP_MAX = 3,
    };

    // State of the posture library.
    enum RLMApiStateType : int {
        RLMApiIsIdle = 0,
        RLMApiIsActive = 1,
        RLMApiIsFinished = 2,
        RLMApiLast = 3,
    };

    ConnectIfcData();
    // Both copy exactly the fields listed in operator=; the target lets go of
    // its own posture event and shares the source's.
    ConnectIfcData(const ConnectIfcData& rOther);
    ConnectIfcData& operator=(const ConnectIfcData& rOther);
    virtual ~ConnectIfcData();

    // Prepares the record for a new connect attempt (see the definition for
    // exactly what it clears and what it keeps).
    void reset();

    static const char* GetResponseTypeString(ResponseType eType);
    static const char* GetContentTypeString(ContentType eType);

    // Errors, cookies and response.
    void setLastError(const char* pText, STATUSCODE code);
    const std::string& getLastError() const { return ms_LastError; }
    STATUSCODE getLastErrorCode() const { return m_LastErrorCode; }

    void setResponseType(ResponseType eType) { me_ResponseType = eType; }
    ResponseType getResponseType() const { return me_ResponseType; }

    void setConfigCookie(const std::string& cookie) { ms_ConfigCookie = SecureString<std::string>(cookie); }
    bool hasConfigCookie() const { return ms_ConfigCookie.length() != 0; }
    const std::string& getConfigCookie() const { return ms_ConfigCookie; }
    void clearConfigCookie() { wipe(ms_ConfigCookie); }

    void setGroupURLCookie(const std::string& cookie) { ms_GroupURLCookie = SecureString<std::string>(cookie); }
    bool hasGroupURLCookie() const { return ms_GroupURLCookie.length() != 0; }
    const std::string& getGroupURLCookie() const { return ms_GroupURLCookie; }

    // Stored up to the first NUL; the old value is wiped first.
    void setAuthCookie(const std::string& cookie) { ms_AuthCookie = SecureString<std::string>(cookie); }
    bool hasAuthCookie() const { return ms_AuthCookie.length() != 0; }
    const std::string& getAuthCookie() const { return ms_AuthCookie; }
    void clearAuthCookie() { wipe(ms_AuthCookie); }

    void setAvailableVersion(const std::string& version) { ms_AvailableVersion = version; }
    bool hasAvailableVersion() const { return !ms_AvailableVersion.empty(); }
    const std::string& getAvailableVersion() const { return ms_AvailableVersion; }
    void clearAvailableVersion() { ms_AvailableVersion.clear(); }

    void setResponseString(const std::string& body);  // computing operation
    const std::string& getResponseString() const { return ms_ResponseString; }
    void clearResponseString() { wipe(ms_ResponseString); }

    void setCertMatchPattern(const std::string& pattern) { ms_CertMatchPattern = pattern; }
    const std::string& getCertMatchPattern() const { return ms_CertMatchPattern; }

    // Stored up to the first NUL.
    void setServerCertThumbprint(const std::string& thumbprint) { ms_ServerCertThumbprint = thumbprint.c_str(); }
    std::string getServerCertThumbprint() const { return ms_ServerCertThumbprint; }
    bool hasServerCertHash() const { return !ms_ServerCertThumbprint.empty(); }
    void clearServerCertHash() { ms_ServerCertThumbprint.clear(); }

    // Client certificate.
    void setClientAuthCertNeeded(bool b) { mb_isClientAuthCertNeeded = b; }
    bool isClientAuthCertNeeded() const { return mb_isClientAuthCertNeeded; }
    void setClientAuthCertFailed(bool b) { mb_ClientAuthCertFailed = b; }
    bool hasClientAuthCertFailed() const { return mb_ClientAuthCertFailed; }
    // The certificate object is not owned.
    void setClientAuthCert(CertObj* pCert) { mpo_ClientCert = pCert; }
    bool hasClientAuthCert() const { return mpo_ClientCert != nullptr; }
    CertObj* getClientAuthCert() const { return mpo_ClientCert; }
    void clearClientAuthCert() { mpo_ClientCert = nullptr; }
    void setClientAuthCertAccepted() { mb_ClientAuthCertAccepted = true; }
    void clearClientAuthCertAccepted() { mb_ClientAuthCertAccepted = false; }
    bool getClientAuthCertAccepted() const { return mb_ClientAuthCertAccepted; }
    void setClientCertThumbprint(const std::string& thumbprint) { ms_ClientCertThumbprint = thumbprint; }
    void getClientCertThumbprint(std::string& rOut) const { rOut = ms_ClientCertThumbprint; }

    // Multiple-certificate authentication.
    void setFirstMultiClientCertRequestProcessed(bool b) { mb_FirstMultiClientCertRequestProcessed = b; }
    bool getFirstMultiClientCertRequestProcessed() const { return mb_FirstMultiClientCertRequestProcessed; }
    void setMultipleClientAuthCertsAccepted(bool b) { mb_MultipleClientAuthCertsAccepted = b; }
    bool getMultipleClientAuthCertsAccepted() const { return mb_MultipleClientAuthCertsAccepted; }
    void setMultipleClientAuthCertConnection(bool b) { mb_MultipleClientAuthCertConnection = b; }
    bool isMultipleClientAuthCertConnection() const { return mb_MultipleClientAuthCertConnection; }
    void setMultipleClientAuthCertNeeded(bool b) { mb_isMultipleClientAuthCertNeeded = b; }
    bool isMultipleClientAuthCertNeeded() const { return mb_isMultipleClientAuthCertNeeded; }
    void setMultipleClientAuthCertFailed(bool b) { mb_MultipleClientAuthCertFailed = b; }
    bool hasMultipleClientAuthCertFailed() const { return mb_MultipleClientAuthCertFailed; }
    void setAuthIdleTimeoutSeconds(uint32_t seconds) { m_authIdleTimeoutSeconds = seconds; }
    uint32_t getAuthIdleTimeoutSeconds() const { return m_authIdleTimeoutSeconds; }
    void setAggAuthClientCert(CertObj* pCert) { mp_AggAuthClientCert = pCert; }
    bool hasAggAuthClientCert() const { return mp_AggAuthClientCert != nullptr; }
    CertObj* getAggAuthClientCert() const { return mp_AggAuthClientCert; }
    void clearAggAuthClientCert() { mp_AggAuthClientCert = nullptr; }
    void clearMultiClientCertRequestInfo();
    void setHashAlgorithm(eHashAlg eHash) { m_HashAlgorithm = eHash; }
    eHashAlg getHashAlgorithm() const { return m_HashAlgorithm; }
    void setHashAlgorithmStr(const std::string& name) { m_tstrHashAlgorithm = name; }
    const std::string& getHashAlgorithmStr() const { return m_tstrHashAlgorithm; }
    void setMultiClientCertRequestMessage(const std::string& message) { ms_MultiClientCertRequestMessage = message; }
    bool hasMultiClientCertRequestMessage() const { return !ms_MultiClientCertRequestMessage.empty(); }
    const std::string& getMultiClientCertRequestMessage() const { return ms_MultiClientCertRequestMessage; }
    void clearMultiClientCertRequestMessage() { ms_MultiClientCertRequestMessage.clear(); }
    STATUSCODE HashAndSignMultiCertRequestData(CertObj* pCert, std::string& rSignature);  // computing operation

    void SetCertificatePins(const std::list<std::string>& pins) { m_lCertificatePins = pins; }
    const std::list<std::string>& GetCertificatePins() const { return m_lCertificatePins; }

    // Proxy: the record owns the object it is given.
    void setProxy(ProxyIfc* pProxy);
    bool hasProxy() const { return mpo_ProxyInfo != nullptr; }
    ProxyIfc* getProxy() const { return mpo_ProxyInfo.get(); }
    void clearProxy();

    // Stored up to the first NUL.
    void setCachedProxyString(const std::string& proxy) { m_tstrCachedProxyString = proxy.c_str(); }
    std::string getCachedProxyString() const { return m_tstrCachedProxyString; }
    bool hasCachedProxyString() const { return !m_tstrCachedProxyString.empty(); }
    void clearCachedProxyString() { m_tstrCachedProxyString.clear(); }
    void setDetermineProxy(bool b) { m_bDetermineProxy = b; }
    bool getDetermineProxy() const { return m_bDetermineProxy; }
    void setConnectRequiresProxyWithAlwaysOn(bool b) { m_bConnectRequiresProxyWithAlwaysOn = b; }
    bool connectRequiresProxyWithAlwaysOn() const { return m_bConnectRequiresProxyWithAlwaysOn; }
    void setConnectMightRequireProxyWithAlwaysOn(bool b) { m_bConnectMightRequireProxyWithAlwaysOn = b; }
    bool connectMightRequireProxyWithAlwaysOn() const { return m_bConnectMightRequireProxyWithAlwaysOn; }

    // Peer URL and gateway addresses: computing operations.
    void setHost(std::string host);
    void setURL(std::string url);
    bool hasHost() const;
    std::string getHost() const;
    std::string getHostURL() const;
    std::string getURL() const;
    std::string getPeerUrlHostFragment() const;
    void setPort(std::string port);
    bool hasPort() const;
    std::string getPort() const;
    void setLocation(std::string location);
    std::string getLocation() const;
    void setOrigURL();
    void setOrigURL(std::string url);
    std::string getOrigURL() const;
    std::string getOrigLocation() const;

    void setPrimaryHostAddr(const CIPAddr& rAddr);
    void setSecondaryHostAddr(const CIPAddr& rAddr);
    const CIPAddr& getPrimaryHostAddr() const;
    const CIPAddr& getSecondaryHostAddr() const;
    void clearPrimaryHostAddr();
    void clearSecondaryHostAddr();
    bool hasPrimaryHostAddr() const;
    bool hasSecondaryHostAddr() const;
    void SetUsePrimaryHostAddr(bool b);
    bool UsePrimaryHostAddr() const;
    const CIPAddr& getActiveHostAddr() const;
    bool hasHostAddr() const;
    STATUSCODE updateHostAddresses(const std::string& primary, const std::string& secondary);

    void setDestFilePath(const std::string& path) { m_sDestFilePath = path; }
    std::string getDestFilePath() const { return m_sDestFilePath; }

    void setVpnTunnelScope(VPN_TUNNEL_SCOPE eScope) { m_eVpnTunnelScope = eScope; }
    VPN_TUNNEL_SCOPE getVpnTunnelScope() const { return m_eVpnTunnelScope; }

    // Credentials: the first value given for a name stays. The application's
    // thread reads them while the manager's thread answers and clears them:
    // the map is used only under the class lock.
    void addCredential(const std::string& name, const SecureString<std::string>& value);
    bool hasCredentials() const;
    std::list<std::string>& getCredentialNames(std::list<std::string>& rOut) const;
    SecureString<std::string> getCredentialValue(const std::string& name) const;
    CStringMap& getCredentialMapCopy(CStringMap& rOut) const;
    void clearCredentialsMap();
    static void clearCredentialsMap(CStringMap& rMap) { rMap.clear(); }

    // Refuses anything but GET and POST with false; the method stays.
    bool setOpcode(Operation eOpcode);
    Operation getOpcode() const { return me_Opcode; }

    void setAutomaticReconnect(bool b) { mb_AutomaticReconnect = b; }
    bool isAutomaticReconnect() const { return mb_AutomaticReconnect; }

    void setUseEnrollmentCA(bool b) { mb_UseEnrollmentCA = b; }
    bool useEnrollmentCA() const { return mb_UseEnrollmentCA; }
    void setEnrollmentCAHref(const std::string& href) { ms_EnrollmentCAHref = href; }
    bool hasEnrollmentCAHref() const { return !ms_EnrollmentCAHref.empty(); }
    std::string getEnrollmentCAHref() const { return ms_EnrollmentCAHref; }

    void setContentType(ContentType eType) { me_ContentType = eType; }
    ContentType getContentType() const { return me_ContentType; }

    // Binary response body (a PKCS#12 file, say): the record takes ownership
    // of a buffer allocated with new[] and zeroes it before freeing it.
    void setResponseBlob(uint8_t* pBuffer);
    uint8_t* getResponseBlob() const { return m_pDataBlobBuffer.get(); }
    void setResponseBlobSize(uint32_t size) { m_DataBlobBufferSize = size; }
    uint32_t getResponseBlobSize() const { return m_DataBlobBufferSize; }
    void clearResponseBlob();

    // Posture texts.
    void setRLMToken(const std::string& token) { m_tstrRLMToken = SecureString<std::string>(token); }
    std::string getRLMToken() const { return m_tstrRLMToken; }
    bool hasRLMToken() const { return m_tstrRLMToken.length() != 0; }
    void setRLMTicket(const std::string& ticket) { m_tstrRLMTicket = SecureString<std::string>(ticket); }
    std::string getRLMTicket() const { return m_tstrRLMTicket; }
    void setRLMStubUrl(const std::string& url) { m_tstrRLMStubUrl = url; }
    std::string getRLMStubUrl() const { return m_tstrRLMStubUrl; }
    void setRLMStartUrl(const std::string& url) { m_tstrRLMStartUrl = url; }
    std::string getRLMStartUrl() const { return m_tstrRLMStartUrl; }
    void setRLMWaitUrl(const std::string& url) { m_tstrRLMWaitUrl = url; }
    std::string getRLMWaitUrl() const { return m_tstrRLMWaitUrl; }
    bool hasRLMData() const;
    void clearRLMData();

    // Posture flags.
    void setRLMTokenVerified() { m_bRLMTokenVerified = 1; }
    void clearRLMTokenVerified() { m_bRLMTokenVerified = 0; }
    bool isRLMTokenVerified() const { return m_bRLMTokenVerified != 0; }
    void setProcessedRLMData() { m_bProcessedRLMData = 1; }
    bool getProcessedRLMData() const { return m_bProcessedRLMData != 0; }
    void clearProcessedRLMData() { m_bProcessedRLMData = 0; }
    void setVerifyRLMTokenOnly() { m_bVerifyRLMTokenOnly = 1; }
    bool getVerifyRLMTokenOnly() const { return m_bVerifyRLMTokenOnly != 0; }
    void clearVerifyRLMTokenOnly() { m_bVerifyRLMTokenOnly = 0; }
    void setRLMEventFired() { m_bRLMEventFired = 1; }
    bool hasRLMEventFired() const { return m_bRLMEventFired != 0; }
    void clearRLMEventFired() { m_bRLMEventFired = 0; }
    void setUserPromptDisplayed() { m_bUserPromptDisplayed = true; }
    bool getUserPromptDisplayed() const { return m_bUserPromptDisplayed; }
    void clearUserPromptDisplayed() { m_bUserPromptDisplayed = false; }

    // Posture library state, under the class lock.
    void setUseRlmApi();
    void clearUseRlmApi();
    bool getUseRlmApi() const;
    void setRlmApiInitialized();
    void clearRlmApiInitialized();
    bool isRlmApiInitialized() const;
    void setRLMApiState(RLMApiStateType eState);
    void resetRLMApiState();
    RLMApiStateType getRLMApiState() const;
    void setRlmErrorText(const std::string& text);
    std::string getRlmErrorText() const;
    void resetRlmErrorText();
    void setKelpwatchText(const std::string& text);
    std::string getKelpwatchText() const;
    void resetKelpwatchText();

    // Posture event; it stays owned by the record (shared with its copies).
    std::string getRLMEventName() const;  // computing operation
    bool createRLMEvent();                // computing operation
    void removeRLMEvent();
    CCEvent* getRLMEvent() const { return m_pRLMEvent.get(); }

    // Agent and session context.
    void setGUI(bool b) { m_bIsGUI = b; }
    bool isGUI() const { return m_bIsGUI; }
    void setUserCertSelectPrompt(bool b) { m_bUserCertSelectPrompt = b; }
    bool getUserCertSelectPrompt() const { return m_bUserCertSelectPrompt; }
    void setAgent(bool b) { m_bIsAgent = b; }
    bool isAgent() const { return m_bIsAgent; }
    void setPID(pid_t pid) { m_PID = pid; }
    pid_t getPID() const { return m_PID; }
    void setAgentIfcConnectResult(STATUSCODE status) { m_statusAgentIfcConnect = status; }
    STATUSCODE getAgentIfcConnectResult() const { return m_statusAgentIfcConnect; }
    void setIsAgentIfcConnectResponse(bool b) { m_bIsAgentIfcConnectResponse = b; }
    bool getIsAgentIfcConnectResponse() const { return m_bIsAgentIfcConnectResponse; }

    void setProtocolType(ConnectProtocolType eType) { m_protocolType = eType; }
    ConnectProtocolType getProtocolType() const { return m_protocolType; }
    void setProtocolVersion(ProtocolVersion eVersion) { m_protocolVersion = eVersion; }
    ProtocolVersion getProtocolVersion() const { return m_protocolVersion; }
    void setIKEAuthMethod(USER_AUTH_METHOD eMethod) { m_ikeAuthMethod = eMethod; }
    USER_AUTH_METHOD getIKEAuthMethod() const { return m_ikeAuthMethod; }
    void setIKEIdentity(const std::string& identity) { m_tstrIKEIdentity = identity; }
    const std::string& getIKEIdentity() const { return m_tstrIKEIdentity; }

    // The aggregate-auth request document; it may hold the password. A
    // refused document (AggAuthDocument.h) leaves no request text and the
    // refusal in its place: no exchange sends anything for it, and the
    // sender tells the user the refused field.
    void setAggAuthRequest(const std::string& request)
    {
        m_tstrAggAuthRequest = SecureString<std::string>(request);
        ms_RefusedAggAuthField.clear();
    }
    void setAggAuthRequest(const AggAuthDocument& request)
    {
        m_tstrAggAuthRequest = request.text;
        ms_RefusedAggAuthField = request.refusedField;
    }
    const std::string& getAggAuthRequest() const { return m_tstrAggAuthRequest; }
    // The request as set, refusal included.
    AggAuthDocument getAggAuthRequestDocument() const { return AggAuthDocument{m_tstrAggAuthRequest, ms_RefusedAggAuthField}; }
    bool isAggAuthRequestRefused() const { return !ms_RefusedAggAuthField.empty(); }
    // Forgets the request and its refusal.
    void clearAggAuthData();
    void setAggAuthFlag(const std::string& flag) { m_tstrAggAuthFlag = flag; }
    const std::string& getAggAuthFlag() const { return m_tstrAggAuthFlag; }
    bool isAggAuthEnabled() const { return !m_tstrAggAuthFlag.empty(); }

    void setBasePkgURI(const std::string& uri) { m_tstrBasePkgURI = uri; }
    const std::string& getBasePkgURI() const { return m_tstrBasePkgURI; }
    bool IsRemotePackageAvailable() const { return !m_tstrBasePkgURI.empty(); }

    void setStartBeforeLogon(bool b) { m_bIsStartBeforeLogon = b; }
    bool isStartBeforeLogon() const { return m_bIsStartBeforeLogon; }

    // Under the class lock.
    void setCertAuthTimedOut(bool b);
    bool isCertAuthTimedOut() const;

    // Single sign-on. The session id and its base64 form are wiped on clear.
    void setSsoSessionId(const std::string& id) { ms_SsoSessionId = SecureString<std::string>(id); }
    bool hasSsoSessionId() const { return ms_SsoSessionId.length() != 0; }
    const std::string& getSsoSessionId() const { return ms_SsoSessionId; }
    void clearSsoSessionId() { wipe(ms_SsoSessionId); }
    void setSsoSessionIdBase64(const std::string& id) { ms_SsoSessionIdBase64 = SecureString<std::string>(id); }
    bool hasSsoSessionIdBase64() const { return ms_SsoSessionIdBase64.length() != 0; }
    const std::string& getSsoSessionIdBase64() const { return ms_SsoSessionIdBase64; }
    void clearSsoSessionIdBase64() { wipe(ms_SsoSessionIdBase64); }
    void setSsoSessionIdHash(const std::string& hash) { ms_SsoSessionIdHash = hash; }
    bool hasSsoSessionIdHash() const { return !ms_SsoSessionIdHash.empty(); }
    const std::string& getSsoSessionIdHash() const { return ms_SsoSessionIdHash; }
    void clearSsoSessionIdHash() { ms_SsoSessionIdHash.clear(); }
    void setSsoSessionIdHashBase64(const std::string& hash) { ms_SsoSessionIdHashBase64 = hash; }
    bool hasSsoSessionIdHashBase64() const { return !ms_SsoSessionIdHashBase64.empty(); }
    const std::string& getSsoSessionIdHashBase64() const { return ms_SsoSessionIdHashBase64; }
    void clearSsoSessionIdHashBase64() { ms_SsoSessionIdHashBase64.clear(); }
    void setSsoLoginUrl(const std::string& url) { m_tstrSsoLoginUrl = url; }
    const std::string& getSsoLoginUrl() const { return m_tstrSsoLoginUrl; }
    void setSsoLoginFinalUrl(const std::string& url) { m_tstrSsoLoginFinalUrl = url; }
    const std::string& getSsoLoginFinalUrl() const { return m_tstrSsoLoginFinalUrl; }
    void setSsoLogoutUrl(const std::string& url) { m_tstrSsoLogoutUrl = url; }
    const std::string& getSsoLogoutUrl() const { return m_tstrSsoLogoutUrl; }
    void setSsoLogoutFinalUrl(const std::string& url) { m_tstrSsoLogoutFinalUrl = url; }
    const std::string& getSsoLogoutFinalUrl() const { return m_tstrSsoLogoutFinalUrl; }
    void setSsoTokenCookieName(const std::string& name) { m_tstrSsoTokenCookieName = name; }
    const std::string& getSsoTokenCookieName() const { return m_tstrSsoTokenCookieName; }
    void setSsoErrorCookieName(const std::string& name) { m_tstrSsoErrorCookieName = name; }
    const std::string& getSsoErrorCookieName() const { return m_tstrSsoErrorCookieName; }
    void setSsoBrowserMode(const std::string& mode) { m_tstrSsoBrowserMode = mode; }
    const std::string& getSsoBrowserMode() const { return m_tstrSsoBrowserMode; }
    bool isSsoBrowserModeExternal() const { return m_tstrSsoBrowserMode == "external"; }
    void setSsoAuthPollExpireTime(unsigned long milliseconds);  // computing operation
    bool isSsoAuthPollTimeExpired() const;                      // computing operation

    // Key exchange: the public key, then the Diffie-Hellman public key.
    void SetPlintPubKey(const std::string& publicKey, const std::string& dhPublicKey)
    {
        m_tstrPlintPubKey = publicKey;
        m_tstrPlintDHPubKey = dhPublicKey;
    }
    std::string GetPlintPubKey() const { return m_tstrPlintPubKey; }
    std::string GetPlintDHPubKey() const { return m_tstrPlintDHPubKey; }

    void SetSGFriendlyHostName(const std::string& name) { m_tstrSGFriendlyHostName = name; }
    std::string GetSGFriendlyHostName() const { return m_tstrSGFriendlyHostName; }

private:
    friend class ConnectIfcDataInspector;  // tests read the fields that have no accessor

    typedef SecureString<std::string> Secret;

    static void wipe(Secret& rText) { Secret::Reset(rText); }
    void initialize();
    void releaseOwned();

    // Errors, cookies and response.
    std::string ms_LastError;
    Secret ms_ConfigCookie;
    Secret ms_GroupURLCookie;
    Secret ms_AuthCookie;
    std::string ms_AvailableVersion;
    Secret ms_ResponseString;
    std::string ms_CertMatchPattern;
    std::string ms_EnrollmentCAHref;
    Secret ms_EnrollmentChallengePW;
    Secret ms_emptystring;
    // The application's thread may look at the outcome while the manager's
    // thread sets it.
    std::atomic<ResponseType> me_ResponseType{Response_Failed};
    Operation me_Opcode;
    std::string ms_ServerCertThumbprint;
    std::string ms_ServerCertInfo;

    // Client certificate.
    bool mb_isClientAuthCertNeeded;
    std::atomic<bool> mb_ClientAuthCertFailed;  // also read on the IPC thread (enrollment trigger)
    bool mb_ClientAuthCertAccepted;
    bool mb_FirstMultiClientCertRequestProcessed;
    CertObj* mpo_ClientCert;
    std::string ms_ClientCertThumbprint;

    // Peer, addresses and proxy.
    std::unique_ptr<ProxyIfc> mpo_ProxyInfo;
    URL m_oPeer;
    URL m_oOrigPeerUrl;
    CIPAddr m_peerPrimaryAddr;
    CIPAddr m_peerSecondaryAddr;
    bool m_bUsePrimaryHostAddr;
    VPN_TUNNEL_SCOPE m_eVpnTunnelScope;
    std::string m_tstrCachedProxyString;
    bool m_bDetermineProxy;

    // Credentials and request.
    CStringMap msm_CredentialsMap;
    bool mb_AutomaticReconnect;
    bool mb_UseEnrollmentCA;
    bool m_bDoSCEPEnroll;
    ContentType me_ContentType;
    std::unique_ptr<uint8_t[]> m_pDataBlobBuffer;  // wiped before it is freed
    uint32_t m_DataBlobBufferSize;
    std::string m_sDestFilePath;

    // Posture module.
    Secret m_tstrRLMToken;
    Secret m_tstrRLMTicket;
    std::string m_tstrRLMStubUrl;
    std::string m_tstrRLMStartUrl;
    std::string m_tstrRLMWaitUrl;
    std::string m_tstrRlmErrorText;   // class lock
    std::string m_tstrKelpwatchText;  // class lock
    std::atomic<int32_t> m_bRLMTokenVerified{0};  // the application's thread reads it too
    int32_t m_bProcessedRLMData;
    int32_t m_bVerifyRLMTokenOnly;
    bool m_bUseRlmApi;           // class lock
    bool m_bRlmApiInitialized;   // class lock
    std::atomic<bool> m_bUserPromptDisplayed{false};  // the application's thread looks at it too
    RLMApiStateType m_eRLMApiState;  // class lock
    std::shared_ptr<CCEvent> m_pRLMEvent;  // owned, shared with copies
    int32_t m_bRLMEventFired;

    // Agent and session context.
    bool m_bIsGUI;
    bool m_bUserCertSelectPrompt;
    STATUSCODE m_statusAgentIfcConnect;
    STATUSCODE m_LastErrorCode;
    bool m_bIsAgentIfcConnectResponse;
    pid_t m_PID;
    bool m_bIsAgent;
    CIPAddr m_serverIPAddr;
    static CManualLock sm_ConnectIfcDataLock;
    ConnectProtocolType m_protocolType;
    ProtocolVersion m_protocolVersion;
    USER_AUTH_METHOD m_ikeAuthMethod;
    std::string m_tstrIKEIdentity;
    Secret m_tstrAggAuthRequest;  // its wipe in clearAggAuthData takes the class lock
    std::string ms_RefusedAggAuthField;
    std::string m_tstrAggAuthFlag;
    std::string m_tstrBasePkgURI;
    bool m_bIsStartBeforeLogon;
    bool m_bCertAuthTimedOut;  // class lock
    bool m_bConnectRequiresProxyWithAlwaysOn;
    bool m_bConnectMightRequireProxyWithAlwaysOn;

    // Single sign-on.
    Secret ms_SsoSessionId;
    Secret ms_SsoSessionIdBase64;
    std::string ms_SsoSessionIdHash;
    std::string ms_SsoSessionIdHashBase64;
    CTimeVal m_ssoAuthPollExpireTime;
    std::string m_tstrSsoLoginUrl;
    std::string m_tstrSsoLogoutUrl;
    std::string m_tstrSsoLoginFinalUrl;
    std::string m_tstrSsoLogoutFinalUrl;
    std::string m_tstrSsoTokenCookieName;
    std::string m_tstrSsoErrorCookieName;
    std::string m_tstrSsoBrowserMode;

    // Multiple-certificate authentication.
    eHashAlg m_HashAlgorithm;
    std::string m_tstrHashAlgorithm;
    std::string ms_MultiClientCertRequestMessage;
    std::string ms_MultiClientCertStore;
    size_t m_uiNumUserCertsRequested;
    bool mb_MultipleClientAuthCertConnection;
    bool mb_isMultipleClientAuthCertNeeded;
    bool mb_MultipleClientAuthCertFailed;
    bool mb_MultipleClientAuthCertsAccepted;
    CertObj* mp_AggAuthClientCert;
    std::list<std::string> m_lCertificatePins;
    // Read by the idle timer's arming on whichever thread shows a prompt.
    std::atomic<uint32_t> m_authIdleTimeoutSeconds;

    // Key exchange and naming.
    std::string m_tstrPlintPubKey;
    std::string m_tstrPlintDHPubKey;
    std::string m_tstrSGFriendlyHostName;
};
