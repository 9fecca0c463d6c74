// The pieces every request to the gateway is made of: preparing the transport
// from the connection record, one request, the method switch, the request
// text, the identification headers, and what an answer says about aggregate
// authentication, its content and its cookies.
#include "Api/ConnectIfc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Api/CTransport.h"
#include "Api/CertObj.h"
#include "Api/TransportPreferences.h"
#include "Common/IP/CHttpHeaderResponse.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/CURIUtility.h"
#include "PreferenceTypes.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

// Everything here works between two holders of state: the connection record (ConnectIfcData),
// which says what is to be sent, and m_oTransport, which holds the request being built and the
// last answer received. Preparing copies from the record into the transport; after a send, the
// answer's headers, cookies and body are read back from the transport. An answer must therefore be
// read before the next send replaces it.
const char kAggAuthHeader[] = "X-Aggregate-Auth";
const char kVersionHeader[] = "X-Brisvane-Version";
const char kPlintPubKeyHeader[] = "X-Glimmerway-PLINT-Pubkey";
const char kPlintDHPubKeyHeader[] = "X-Glimmerway-PLINT-DH-Pubkey";

// Used whenever no acceptable timeout is configured, and after authentication, when the profile is
// not consulted.
const unsigned int kDefaultReceiveTimeout = 30;
// Both limits are allowed values: 10 and 120 are accepted, 9 and 121 fall back to the default.
const long kMinAuthTimeout = 10;
const long kMaxAuthTimeout = 120;

typedef SecureString<std::string> Secret;

// The number a profile's text starts with, read as strtol reads it: blanks
// before it and text after it are passed over; no number reads as 0.
long leadingDecimal(const std::string& text)
{
    // strtol reports overflow only through errno and leaves it alone on success, so a stale ERANGE
    // would turn a good number into 0.
    errno = 0;
    const long value = strtol(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

// A proxy record of type NoProxy counts as no proxy. The order matters: getProxy() is dereferenced
// only once hasProxy() has said there is one.
bool usesNoProxy(const ConnectIfcData& rData)
{
    return !rData.hasProxy() || rData.getProxy()->getProxyType() == NoProxy;
}

}  // namespace

// Indexed by CookieType, so the order must follow that enum. The "=" in the first two entries
// keeps "quorvel=" from matching a cookie named "quorvelc"; the third has none, so FindCookieValue
// looks for the "=" itself.
const char* const ConnectIfc::sm_cookieStrs[3] = {"quorvel=", "quorvelc=", "ClientCertAuthFailed"};

// Copies the record's settings into the transport ahead of a request and works out the receive
// timeout for the caller, who passes it on; it is not set on the transport here. The first step
// that fails ends the preparation, with the earlier settings already made.
STATUSCODE ConnectIfc::initTransportData(ConnectIfcData& rConnectIfcData, unsigned int& uiReceiveTimeout)
{
    // Set before the first check, so the caller has a usable timeout even when an error is
    // returned.
    uiReceiveTimeout = kDefaultReceiveTimeout;
    if (m_oTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    CAPPLOG_RETURN_IF_FAILED("CTransport::SetPeerURL", m_oTransport->SetPeerURL(rConnectIfcData.getURL(), true));
    // Must follow SetPeerURL, since it is the URL just set that is kept as the original one.
    m_oTransport->CachePeerURLAsOrigURL();

    const CIPAddr& active = rConnectIfcData.getActiveHostAddr();
    // An unknown address is tolerated at this stage; sendRequest refuses it later when the
    // connection is direct.
    if (!active.isZero()) {
        CAPPLOG_RETURN_IF_FAILED("CTransport::SetPeerAddress", m_oTransport->SetPeerAddress(active));
    }
    if (rConnectIfcData.hasGroupURLCookie()) {
        CAPPLOG_RETURN_IF_FAILED("CTransport::SetGroupURLCookie",
                                 m_oTransport->SetGroupURLCookie(rConnectIfcData.getGroupURLCookie()));
    }

    m_oTransport->SetUserCertSelectPrompt(rConnectIfcData.getUserCertSelectPrompt());
    if (rConnectIfcData.hasClientAuthCert()) {
        m_oTransport->SetClientCert(rConnectIfcData.getClientAuthCert()->getClientCertificate());
    } else {
        // The transport outlives a single request, so a certificate from an earlier attempt has to
        // be taken out explicitly.
        m_oTransport->ClearClientCert();
    }

    // Once authenticated the gateway answers promptly; only the dialogue with
    // the user's authentication server may take longer.
    if (m_eConnState != CONNECTIFC_STATE_AUTHENTICATED) {
        std::string value;
        bool available = false;
        const long rc = TransportPreferences::GetPreferenceValue(AuthenticationTimeout, value, available);
        if (rc == PREFERENCEMGR_ERROR_NO_INSTANCE) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", rc);
            return rc;
        }
        if (rc != 0) {
            CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceValue", rc);
            return rc;
        }
        // "45" gives 45 seconds. An empty text, a text without a number and an overflowing number
        // all read as 0, which is below the minimum and so leads to the default.
        const long seconds = leadingDecimal(value);
        if (seconds >= kMinAuthTimeout && seconds <= kMaxAuthTimeout) {
            uiReceiveTimeout = static_cast<unsigned int>(seconds);
        } else {
            // The message prints an int while the value is a long; a number that does not fit is
            // shown as 0 rather than cut to a misleading one.
            const int shown = (seconds > INT32_MAX || seconds < INT32_MIN) ? 0 : static_cast<int>(seconds);
            CAPPLOG_DEBUG(DBG_Warning,
                          "The authentication timeout configured in the profile (%i s) is outside the allowed "
                          "range. The default timeout will be used (%u s)",
                          shown, kDefaultReceiveTimeout);
        }
    }

    m_oTransport->SetStartBeforeLogon(rConnectIfcData.isStartBeforeLogon());
    return 0;
}

// Sends one request and leaves its answer in the transport for the caller to inspect. It follows
// no redirect itself: a redirect answer comes back as a success, and the caller must check for it.
STATUSCODE ConnectIfc::sendRequest(ConnectIfcData& rConnectIfcData, const std::string& peerURL, int iReceiveTimeout,
                                   bool bSetClientCert, bool bUseHttpGet, const std::string& tstrRequest)
{
    if (m_oTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (peerURL.empty()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    CAPPLOG_RETURN_IF_FAILED("CTransport::SetPeerURL", m_oTransport->SetPeerURL(peerURL, true));

    // Only a direct connection needs the gateway's address. Through a proxy the address is neither
    // required nor set, so a zero address is an error in this branch alone.
    if (usesNoProxy(rConnectIfcData)) {
        const CIPAddr& active = rConnectIfcData.getActiveHostAddr();
        if (active.isZero()) {
            return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        }
        CAPPLOG_RETURN_IF_FAILED("CTransport::SetPeerAddress", m_oTransport->SetPeerAddress(active));
        CAPPLOG_RETURN_IF_FAILED("CTransport::SetNoProxy", m_oTransport->SetNoProxy());
    }

    // The request text of a GET would become the query of the URL, where no
    // document and no credential may travel: such a request is refused.
    if (bUseHttpGet && !tstrRequest.empty()) {
        CAPPLOG_RC(DBG_Error, "ConnectIfc::sendRequest", CONNECTIFC_ERROR_BAD_PARAMETER,
                   "A request text is never sent in the URL of a GET");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    CAPPLOG_RETURN_IF_FAILED("CTransport::SetUseHttpGet", m_oTransport->SetUseHttpGet(bUseHttpGet));
    CAPPLOG_RETURN_IF_FAILED("CTransport::SetReceiveTimeout", m_oTransport->SetReceiveTimeout(iReceiveTimeout));
    // Set even when empty, so that the text of an earlier POST does not go out with this request.
    CAPPLOG_RETURN_IF_FAILED("CTransport::SetRequestString", m_oTransport->SetRequestString(tstrRequest));

    // Without the flag any certificate set earlier is taken out, so a side request does not
    // present the user's certificate.
    if (!bSetClientCert) {
        m_oTransport->SetClientCert(nullptr);
    } else if (rConnectIfcData.hasClientAuthCert()) {
        m_oTransport->SetClientCert(rConnectIfcData.getClientAuthCert()->getClientCertificate());
    }

    populatePlintHeader(rConnectIfcData.GetPlintPubKey(), rConnectIfcData.GetPlintDHPubKey());

    CAPPLOG_RETURN_IF_FAILED("CTransport::SendRequest", m_oTransport->SendRequest());
    // Recorded only after a successful send, because the thumbprint belongs to the server that has
    // just answered.
    rConnectIfcData.setServerCertThumbprint(m_oTransport->GetPeerCertThumbprint());
    return 0;
}

// Switches the record and the transport together, so that the opcode, the request text and the
// aggregate-auth flag agree on the method. The record's opcode changes first; after an error the
// two may differ, so the caller has to give up the request, as handleRedirects does.
STATUSCODE ConnectIfc::changeHttpRequestType(ConnectIfcData& rConnectIfcData, bool bUseHttpGet)
{
    if (m_oTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (bUseHttpGet) {
        rConnectIfcData.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_GET);
        CAPPLOG_RETURN_IF_FAILED("CTransport::SetUseHttpGet", m_oTransport->SetUseHttpGet(true));
        // A GET carries its request text in the URL, where neither the
        // document nor the credentials may go: it is sent without one.
        CAPPLOG_RETURN_IF_FAILED("CTransport::SetRequestString", m_oTransport->SetRequestString(std::string()));
        rConnectIfcData.setAggAuthFlag(std::string());
        return 0;
    }

    rConnectIfcData.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_POST);
    CAPPLOG_RETURN_IF_FAILED("CTransport::SetUseHttpGet", m_oTransport->SetUseHttpGet(false));
    CAPPLOG_RETURN_IF_FAILED("CTransport::SetRequestString",
                             m_oTransport->SetRequestString(rConnectIfcData.getAggAuthRequest()));
    // The flag is set before the header is written because the header takes its value from it.
    rConnectIfcData.setAggAuthFlag("1");
    // Replaced rather than added, so a request never carries two of them.
    CAPPLOG_RETURN_IF_FAILED("CTransport::ReplaceRequestHeader",
                             m_oTransport->ReplaceRequestHeader(kAggAuthHeader, rConnectIfcData.getAggAuthFlag()));
    return 0;
}

// The aggregate-auth document is used only if there is one and the gateway has the mode enabled;
// otherwise the text is built from the credentials. Separator and escaping apply to the
// credentials alone, the document is returned as it stands.
SecureString<std::string> ConnectIfc::getRequestString(ConnectIfcData& rConnectIfcData, const char* separator,
                                                       BOOL bEscape)
{
    if (!rConnectIfcData.getAggAuthRequest().empty() && rConnectIfcData.isAggAuthEnabled()) {
        return Secret(rConnectIfcData.getAggAuthRequest());
    }
    return getRequestStringFromCredentials(rConnectIfcData, separator, bEscape);
}

// Builds name=value pairs in the order of getCredentialNames. With the names "user" and "pin", the
// values "ann" and "12" and the separator "&", the result is "user=ann&pin=12". Without
// credentials it is empty.
SecureString<std::string> ConnectIfc::getRequestStringFromCredentials(ConnectIfcData& rConnectIfcData,
                                                                      const char* separator, BOOL bEscape)
{
    Secret result;
    if (!rConnectIfcData.hasCredentials()) {
        return result;
    }
    std::list<std::string> names;
    rConnectIfcData.getCredentialNames(names);
    bool first = true;
    for (const std::string& name : names) {
        Secret value(rConnectIfcData.getCredentialValue(name));
        Secret pair;
        if (bEscape) {
            std::string encoded = CURIUtility::URIEncoder(value);
            pair += CURIUtility::URIEncoder(name);
            pair += "=";
            pair += encoded;
            // The encoder returns a plain string, so this copy of the credential has to be wiped
            // by hand.
            Secret::Reset(encoded);
        } else {
            pair += name;
            pair += "=";
            pair += value;
        }
        // The separator goes between pairs only, never before the first. A null separator joins
        // the pairs directly.
        if (!first && separator != nullptr) {
            result += separator;
        }
        result += pair;
        first = false;
    }
    return result;
}

// Can be called before every request: the header is looked up first, so repeated calls do not pile
// up copies.
STATUSCODE ConnectIfc::AddPersistentHeaders()
{
    if (m_oTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    // The transport's list holds whole lines, so the comparison is with "X-Brisvane-Version: 1"
    // and not with the name alone. The spelling here must match the way the transport joins name
    // and value.
    const std::string line = std::string(kVersionHeader) + ": 1";
    for (const auto& header : m_oTransport->GetRequestHeaderList()) {
        if (header.second && header.first == line) {
            return 0;  // set once for the transport's lifetime
        }
    }
    CAPPLOG_RETURN_IF_FAILED("CTransport::AddRequestHeader", m_oTransport->AddRequestHeader(kVersionHeader, "1", true));
    return 0;
}

// Called before each send, redirect hops included. A missing key or a header that cannot be added
// is logged and does not stop the request.
void ConnectIfc::populatePlintHeader(const std::string& tstrPlintPubKey, const std::string& tstrPlintDHPubKey)
{
    if (m_oTransport == nullptr) {
        return;
    }
    // The table holds references to the two arguments and so is valid only during this call. Each
    // sendingText is used as a format string and must contain exactly one %s.
    const struct {
        const std::string& key;
        const char* header;
        const char* sendingText;
        const char* missingText;
    } kKeys[] = {
        {tstrPlintPubKey, kPlintPubKeyHeader, "Sending public key in header: %s", "PLINT Public key not set"},
        {tstrPlintDHPubKey, kPlintDHPubKeyHeader, "Sending DH public key in header: %s",
         "PLINT DH Public key not set"},
    };
    for (const auto& entry : kKeys) {
        if (entry.key.empty()) {
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, DBG_Warning, CLC_VPN_PLINT, CUST_LOG_LEVEL_1,
                                       "%s", entry.missingText);
            continue;
        }
        CAPPLOG_VERBOSE(CLC_VPN_PLINT, CUST_LOG_LEVEL_1, entry.sendingText, entry.key.c_str());
        // Takes out the header left by the previous request; without this, every hop would add
        // another copy.
        m_oTransport->RemoveLastFromRequestHeader(entry.header);
        const STATUSCODE rc = m_oTransport->AddRequestHeader(entry.header, entry.key, false);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "CTransport::AddRequestHeader", rc, "%s", entry.header);
        }
    }
}

void ConnectIfc::SetAggregateAuthFlag(ConnectIfcData& rConnectIfcData, const CHttpHeaderResponse& ResponseHeader)
{
    // With two or more fields it is unclear which one holds, so the flag is emptied and the mode
    // is off. Otherwise the field's value is stored as it came.
    if (ResponseHeader.getGenericFieldCount(kAggAuthHeader) < 2) {
        rConnectIfcData.setAggAuthFlag(ResponseHeader.getUniqueGenericFieldValue(kAggAuthHeader));
        return;
    }
    CAppLog::LogMessage(Logging::MID_PXNAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED, kAggAuthHeader);
    rConnectIfcData.setAggAuthFlag(std::string());
}

// HTML and plain text are recorded as XML too. For any type not named here the record keeps the
// content type it had.
void ConnectIfc::convertContentTypeToXML(ConnectIfcData& rConnectIfcData)
{
    if (m_oTransport == nullptr) {
        return;
    }
    const CHttpHeaderResponse& header = m_oTransport->GetResponseHeader();
    if (header.isContentTypeHTML() || header.isContentTypeXML() || header.isContentTypePLAINTEXT()) {
        rConnectIfcData.setContentType(ContentType_XML);
    } else if (header.isContentTypePKCS12()) {
        rConnectIfcData.setContentType(ContentType_PKCS12);
        // The transport left this body to us (it does not free a PKCS#12
        // body); taking it twice would free it twice.
        const std::pair<uint8_t*, uint32_t> body = m_oTransport->GetResponseData();
        // The same pointer means the record already has this body. Pointer and size are replaced
        // together, so they always describe the same buffer.
        if (body.first != rConnectIfcData.getResponseBlob()) {
            rConnectIfcData.setResponseBlob(body.first);
            rConnectIfcData.setResponseBlobSize(body.second);
        }
    }
}

// Reads the cookies of the last answer only, not those of earlier ones. If nothing is found,
// rValue keeps what it held.
bool ConnectIfc::getCookie(CookieType eType, std::string& rValue)
{
    if (m_oTransport == nullptr) {
        return false;
    }
    const CHttpHeaderResponse& header = m_oTransport->GetResponseHeader();
    if (header.getCookieCount() == 0) {
        return false;
    }
    return FindCookieValue(header.getCookies(), eType, rValue);
}

// Searches each Set-Cookie text piece by piece between semicolons. From "a=b; quorvel=xy=z;
// secure" the second piece, trimmed, matches and gives "xy=z", since only its first "=" divides
// name from value. A piece with an empty value is passed over.
bool ConnectIfc::FindCookieValue(const std::list<std::string>& setCookies, CookieType eType, std::string& rValue)
{
    if (eType < COOKIE_TYPE_AUTH || eType > COOKIE_TYPE_CERT_AUTH) {
        return false;
    }
    const std::string prefix = sm_cookieStrs[eType];
    bool found = false;
    for (const std::string& cookie : setCookies) {
        size_t start = 0;
        // When no semicolon is left, end is the size and start becomes size + 1, which ends the
        // loop. An empty cookie text is thus looked at once.
        while (start <= cookie.size()) {
            size_t end = cookie.find(';', start);
            if (end == std::string::npos) {
                end = cookie.size();
            }
            Secret piece;
            std::string& text = piece;
            text.assign(cookie, start, end - start);
            TrimWhiteSpace(text);
            const size_t equals = text.find('=');
            if (text.compare(0, prefix.size(), prefix) == 0 && equals != std::string::npos &&
                equals + 1 < text.size()) {
                // The later cookie wins; wipe what an earlier one gave.
                Secret::Reset(rValue);
                rValue.assign(text, equals + 1, std::string::npos);
                found = true;
                // Leaves only this cookie text; the following ones are still searched.
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

bool ConnectIfc::hasCookie(CookieType eType)
{
    Secret scratch;
    return getCookie(eType, scratch);
}

// Trims blanks and carriage returns only; tabs and line feeds stay. A text of nothing else becomes
// empty.
void ConnectIfc::TrimWhiteSpace(std::string& rText)
{
    const char kTrimmed[] = " \r";
    const size_t first = rText.find_first_not_of(kTrimmed);
    if (first == std::string::npos) {
        rText.clear();
        return;
    }
    const size_t last = rText.find_last_not_of(kTrimmed);
    // The tail goes first, because removing the front would shift the position held in last. For "
    // a b" and a carriage return, first is 1 and last is 3, which leaves "a b".
    rText.erase(last + 1);
    rText.erase(0, first);
}

// Only the exact value "1" counts; a missing cookie or any other value means no failure was
// reported.
bool ConnectIfc::isCertAuthFailedCookieSet()
{
    Secret value;
    return getCookie(COOKIE_TYPE_CERT_AUTH, value) && static_cast<const std::string&>(value) == "1";
}

// Keeps the whole cookie text, attributes included, for initTransportData to hand back to the
// transport. An answer without such a cookie leaves the stored one in place.
void ConnectIfc::storeGroupURLCookie(ConnectIfcData& rConnectIfcData)
{
    if (m_oTransport == nullptr) {
        return;
    }
    for (const std::string& cookie : m_oTransport->GetResponseHeader().getCookies()) {
        if (cookie.find("tg=0") != std::string::npos) {
            rConnectIfcData.setGroupURLCookie(cookie);  // the last one wins
        }
    }
}
