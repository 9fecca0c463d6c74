// The operations of the connection record that compute rather than store:
// taking a host or URL text apart, the peer URL getters, the choice between
// the gateway's two addresses, cleaning a response body, the single-sign-on
// poll deadline, the posture event and the multiple-certificate signature.
#include "Api/ConnectIfcData.h"

#include <sstream>

#include "Api/CertObj.h"
#include "Api/xml/AggAuth.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/lBase64.h"
#include "CommonCrypt/Hash/CHash.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/IPADDRErrors.h"

namespace {

const char kPostureTokenPrefix[] = "rlmtoken=";
// Fed to the digest after the posture token; any fixed text of this form
// serves, the name only labels the event.
const char kPostureEventGuid[] = "{6F1A5C2E-3B4D-4E8F-9A0B-1C2D3E4F5A6B}";
const unsigned kSignatureLineLength = 64;

std::string upToNul(const std::string& text) { return std::string(text.c_str()); }

// Splits "host#piece#piece..." into the host part and the posture token of
// the first piece that carries one. found stays false when none does.
void splitHostText(const std::string& text, std::string& hostPart, SecureString<std::string>& token, bool& found)
{
    found = false;
    const size_t hash = text.find('#');
    hostPart = text.substr(0, hash);
    if (hash == std::string::npos) {
        return;
    }
    size_t start = hash + 1;
    while (start < text.size()) {
        const size_t end = text.find('#', start);
        const size_t length = (end == std::string::npos ? text.size() : end) - start;
        if (text.compare(start, sizeof(kPostureTokenPrefix) - 1, kPostureTokenPrefix) == 0 &&
            length >= sizeof(kPostureTokenPrefix) - 1) {
            const size_t tokenStart = start + sizeof(kPostureTokenPrefix) - 1;
            token = SecureString<std::string>(text.data() + tokenStart, start + length - tokenStart);
            found = true;
            return;
        }
        if (end == std::string::npos) {
            return;
        }
        start = end + 1;
    }
}

// A text the URL parser refused may still name a host (it is kept so the host
// is known), unless it holds a byte that would give a URL built from it
// another meaning: user information, a path, a query, a port, brackets.
bool isUsableRawHost(const std::string& text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || std::string("@/?#\\:[]").find(c) != std::string::npos) {
            return false;
        }
    }
    return true;
}

void resetAddress(CIPAddr& rAddr) { rAddr.clearIPAddress(); }

// 0, GLOBAL_ERROR_BAD_PARAMETER for text that is no address, or the parser's
// code for any other failure.
STATUSCODE parseAddress(const std::string& text, CIPAddr& rAddr, const char* which)
{
    const STATUSCODE status = rAddr.setIPAddress(text.c_str());
    if (status == IPADDR_ERROR_INVALID_IP_ADDRESS) {
        // The agent may hand back what the user typed, user information,
        // query and fragment included.
        CAPPLOG_DEBUG(DBG_Error, "Invalid %s address %s", which, URL::LoggableURL(text).c_str());
        resetAddress(rAddr);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", status);
        resetAddress(rAddr);
    }
    return status;
}

}  // namespace

void ConnectIfcData::setHost(std::string host)
{
    if (host.empty()) {
        return;
    }
    std::string hostPart;
    SecureString<std::string> token;
    bool found = false;
    splitHostText(host, hostPart, token, found);
    Secret::Reset(host);
    if (found) {
        m_tstrRLMToken = token;
    }
    if (m_oPeer.setURL(hostPart) == 0) {
        return;
    }
    CAPPLOG_DEBUG(DBG_Error, "Failed to parse URL %s.", URL::LoggableURL(hostPart).c_str());
    m_oPeer.clear();
    m_oPeer.setProtocol(URL::URLPROTOCOL_NONE);
    if (isUsableRawHost(upToNul(hostPart))) {
        m_oPeer.setHost(hostPart);
    } else {
        CAPPLOG_RC(DBG_Error, "ConnectIfcData::setHost", GLOBAL_ERROR_BAD_PARAMETER,
                   "Refused to keep an unparsable host that could name another server");
    }
}

void ConnectIfcData::setURL(std::string url)
{
    if (url.empty()) {
        return;
    }
    std::string hostPart;
    SecureString<std::string> token;
    bool found = false;
    splitHostText(url, hostPart, token, found);
    Secret::Reset(url);
    m_oPeer.setURL(hostPart);  // a failure leaves no host, so no request goes anywhere
    if (found) {
        m_tstrRLMToken = token;
    }
}

bool ConnectIfcData::hasHost() const { return !m_oPeer.getHost().empty(); }

std::string ConnectIfcData::getHost() const { return m_oPeer.getHost(); }

std::string ConnectIfcData::getHostURL() const { return m_oPeer.getHostURL(URL::URLPROTOCOL_HTTPS); }

std::string ConnectIfcData::getURL() const { return m_oPeer.getURL(URL::URLPROTOCOL_HTTPS); }

std::string ConnectIfcData::getPeerUrlHostFragment() const { return m_oPeer.getHostFragment(); }

void ConnectIfcData::setPort(std::string port)
{
    const std::string text = upToNul(port);
    // A port that is not a number would change what a URL built from the
    // record means ("443@other.example"); the old port stays.
    if (!text.empty() && !m_oPeer.isValidPort(text)) {
        CAPPLOG_RC(DBG_Error, "URL::isValidPort", GLOBAL_ERROR_BAD_PARAMETER, "Refused port %s", text.c_str());
        return;
    }
    m_oPeer.setPort(text);
}

bool ConnectIfcData::hasPort() const { return !m_oPeer.getPort().empty(); }

std::string ConnectIfcData::getPort() const { return m_oPeer.getPort(); }

void ConnectIfcData::setLocation(std::string location) { m_oPeer.setLocation(location); }

std::string ConnectIfcData::getLocation() const { return m_oPeer.getLocation(); }

void ConnectIfcData::setOrigURL() { m_oOrigPeerUrl = m_oPeer; }

void ConnectIfcData::setOrigURL(std::string url) { m_oOrigPeerUrl.setURL(upToNul(url)); }

std::string ConnectIfcData::getOrigURL() const { return m_oOrigPeerUrl.getURL(URL::URLPROTOCOL_HTTPS); }

std::string ConnectIfcData::getOrigLocation() const { return m_oOrigPeerUrl.getLocation(); }

void ConnectIfcData::setPrimaryHostAddr(const CIPAddr& rAddr) { m_peerPrimaryAddr = rAddr; }

void ConnectIfcData::setSecondaryHostAddr(const CIPAddr& rAddr) { m_peerSecondaryAddr = rAddr; }

const CIPAddr& ConnectIfcData::getPrimaryHostAddr() const { return m_peerPrimaryAddr; }

const CIPAddr& ConnectIfcData::getSecondaryHostAddr() const { return m_peerSecondaryAddr; }

void ConnectIfcData::clearPrimaryHostAddr() { resetAddress(m_peerPrimaryAddr); }

void ConnectIfcData::clearSecondaryHostAddr() { resetAddress(m_peerSecondaryAddr); }

bool ConnectIfcData::hasPrimaryHostAddr() const { return !m_peerPrimaryAddr.isZero(); }

bool ConnectIfcData::hasSecondaryHostAddr() const { return !m_peerSecondaryAddr.isZero(); }

void ConnectIfcData::SetUsePrimaryHostAddr(bool b) { m_bUsePrimaryHostAddr = b; }

bool ConnectIfcData::UsePrimaryHostAddr() const { return m_bUsePrimaryHostAddr; }

const CIPAddr& ConnectIfcData::getActiveHostAddr() const
{
    return m_bUsePrimaryHostAddr ? m_peerPrimaryAddr : m_peerSecondaryAddr;
}

bool ConnectIfcData::hasHostAddr() const { return !getActiveHostAddr().isZero(); }

STATUSCODE ConnectIfcData::updateHostAddresses(const std::string& primary, const std::string& secondary)
{
    resetAddress(m_peerPrimaryAddr);
    resetAddress(m_peerSecondaryAddr);
    if (primary.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Primary IP address is not available.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    STATUSCODE status = parseAddress(primary, m_peerPrimaryAddr, "primary");
    if (status != 0 || secondary.empty()) {
        return status;
    }
    return parseAddress(secondary, m_peerSecondaryAddr, "secondary");
}

void ConnectIfcData::setResponseString(const std::string& body)
{
    wipe(ms_ResponseString);
    ms_ResponseString = Secret(body);
    std::string& stored = ms_ResponseString;
    if (stored.empty() || me_ResponseType != Response_Failed || stored[0] == '<') {
        return;
    }
    CAPPLOG_RC(DBG_Error, "ConnectIfcData::setResponseString", GLOBAL_ERROR_UNEXPECTED,
               "Incorrectly constructed response string.\n%s", AggAuth::MaskExcerpt(stored).c_str());
    // In place: the bytes moved off the end stay inside the wiping string.
    const size_t start = stored.find('<');
    stored.erase(0, start == std::string::npos ? stored.size() : start);
}

void ConnectIfcData::setSsoAuthPollExpireTime(unsigned long milliseconds)
{
    // A deadline for a wait: measured on the monotonic clock, so a change of
    // the system's date neither ends nor stretches the polling.
    m_ssoAuthPollExpireTime.TimeStamp();
    m_ssoAuthPollExpireTime += static_cast<uint64_t>(milliseconds);
}

bool ConnectIfcData::isSsoAuthPollTimeExpired() const
{
    if (m_ssoAuthPollExpireTime.IsZero()) {
        return true;
    }
    CTimeVal now;
    now.TimeStamp();
    return m_ssoAuthPollExpireTime.CompareTime(now) <= 0;
}

std::string ConnectIfcData::getRLMEventName() const
{
    long status = 0;
    COpenSSLHash digest(status, "sha1");
    if (status != 0 || m_tstrRLMToken.length() == 0) {
        return std::string();
    }
    Secret token(m_tstrRLMToken);
    std::string& bytes = token;
    const unsigned tokenLength = static_cast<unsigned>(bytes.size());
    std::string guid(kPostureEventGuid);
    const unsigned guidLength = static_cast<unsigned>(guid.size());
    std::string hex;
    if (digest.Update(reinterpret_cast<unsigned char*>(&bytes[0]), tokenLength) != 0 ||
        digest.Update(reinterpret_cast<unsigned char*>(&guid[0]), guidLength) != 0 || digest.GetHash(hex) != 0) {
        return std::string();
    }
    return "Local\\" + hex;
}

bool ConnectIfcData::createRLMEvent()
{
    if (m_pRLMEvent != nullptr) {
        removeRLMEvent();
        return false;
    }
    const std::string name = getRLMEventName();
    if (name.empty()) {
        return false;
    }
    STATUSCODE status = 0;
    std::unique_ptr<CCEvent> event(new CCEvent(status, 0, CCEvent::EHT_UNDEFINED, name.c_str()));
    if (status != 0) {
        return false;
    }
    m_pRLMEvent = std::move(event);
    return true;
}

STATUSCODE ConnectIfcData::HashAndSignMultiCertRequestData(CertObj* pCert, std::string& rSignature)
{
    if (pCert == nullptr || ms_MultiClientCertRequestMessage.empty() || m_HashAlgorithm == HASH_NONE) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const std::vector<unsigned char> message(ms_MultiClientCertRequestMessage.begin(),
                                             ms_MultiClientCertRequestMessage.end());
    std::vector<unsigned char> signature;
    const STATUSCODE status = pCert->HashAndSignData(message, signature, m_HashAlgorithm);
    if (status == CERTIFICATE_ERROR_BAD_PASSWORD) {
        return status;
    }
    CAPPLOG_RETURN_IF_FAILED("CertObj::HashAndSignData", status);
    std::istringstream in(std::string(signature.begin(), signature.end()));
    std::ostringstream out;
    lBase64::Encode(in, out, kSignatureLineLength);
    rSignature = out.str();
    return 0;
}
