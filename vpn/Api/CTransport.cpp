/*
 * Holds the settings of an HTTPS request and its last response, and prepares the peer URL, the
 * header lines and the download file for a derived transport. The setters keep the record;
 * CTransportCurlStatic passes a value to its library first or afterwards and calls these versions
 * too. Header lines live in one list, and taking a line out calls OnRequestHeaderRemoved so that
 * the derived class can rebuild its own copy. The response body is reached through a plain pointer
 * and length, while a flag tells whether the bytes still belong to the transport and have to be
 * wiped. A download path is checked when it is set, and the file is written later under the same
 * choice of user identity.
 */
#include "Api/CTransport.h"

#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "Api/Preferences/PreferenceBase.h"
#include "Api/TransportPreferences.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Base/SecureString.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/linux/UserFileIdentity.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CERTSTOREErrors.h"

namespace {

// Used for the request text, which may carry credentials, so its characters do not stay in
// released memory.
void wipe(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

// Whether a header line belongs to the name: the name, a colon and a blank.
bool lineHasName(const std::string& line, const std::string& name)
{
    // The two extra characters are the colon and the blank, and the size test keeps both index
    // reads inside the line. "Host: a" matches "Host", while a suppressing line such as "Expect:"
    // has 7 characters where 8 are needed and does not match. The comparison is case-sensitive.
    return line.size() >= name.size() + 2 && line.compare(0, name.size(), name) == 0 &&
           line[name.size()] == ':' && line[name.size() + 1] == ' ';
}

}  // namespace

// Starting from the most restrictive policy means m_pPolicyInfo is never null and GetPolicyInfo
// can dereference it before InitializePolicyInfo has run.
CTransport::CTransport() : m_pPolicyInfo(new LocalQVPolicyInfo(LocalQVPolicyInfo::MostRestrictive())) {}

// Defined here because the header only forward-declares the policy, proxy and certificate classes,
// and unique_ptr needs the complete types to delete them.
CTransport::~CTransport()
{
    // Released in this order, before the download file closes.
    clearResponseBuffers();
    m_poPeerCert.reset();
    wipe(m_tstrRequestString);
    m_pPolicyInfo.reset();
    m_poProxy.reset();
    CloseFileDownloader();
}

// Replaces the URL used for the next request. An empty or unparsable URL returns an error before
// the original URL is touched.
STATUSCODE CTransport::SetPeerURL(const std::string& url, bool updateOrig)
{
    if (url.empty()) {
        CAPPLOG_ERROR_RC("CTransport::SetPeerURL", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    const long rc = m_oPeerURL.setURL(url);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("URL::setURL", rc);
        return rc;
    }
    // Callers that only swap the host for an address pass false, so GetOrigURL still gives the URL
    // that was asked for.
    if (updateOrig) {
        m_oOrigPeerURL = m_oPeerURL;
    }
    return 0;
}

STATUSCODE CTransport::SetPeerAddress(const CIPAddr& address)
{
    m_peerAddr = address;
    return 0;
}

STATUSCODE CTransport::SetConnectTimeout(const int32_t& seconds)
{
    m_iConnectTimeout = seconds;
    return 0;
}

STATUSCODE CTransport::SetReceiveTimeout(const int32_t& seconds)
{
    m_iReceiveTimeout = seconds;
    return 0;
}

STATUSCODE CTransport::SetSendTimeout(const int32_t& seconds)
{
    m_iSendTimeout = seconds;
    return 0;
}

STATUSCODE CTransport::SetHttpUserAgent(const std::string& agent)
{
    m_tstrHttpUserAgent = agent;
    return 0;
}

// Takes the text up to its first zero byte, because the copy is made through c_str().
STATUSCODE CTransport::SetRequestString(const std::string& request)
{
    // The request may be this transport's own (GetRequestString): it is
    // copied before the old one is wiped.
    std::string replacement(request.c_str());
    wipe(m_tstrRequestString);
    // Swapping hands the buffer over without making a further copy of the text that would need
    // wiping.
    m_tstrRequestString.swap(replacement);
    return 0;
}

STATUSCODE CTransport::SetUseHttpGet(bool get)
{
    m_bUseHttpGet = get;
    return 0;
}

STATUSCODE CTransport::SetHttpVersion(const std::string& version)
{
    m_tstrHttpVersion = version;
    return 0;
}

STATUSCODE CTransport::AddRequestHeader(const std::string& name, const std::string& value, bool persistent)
{
    m_listHttpRequestHeader.emplace_back(name + ": " + value, persistent);
    return 0;
}

// Removes every non-persistent line of that name; persistent lines stay. When nothing matched, the
// list is unchanged and the derived class is spared a rebuild.
STATUSCODE CTransport::RemoveRequestHeader(const std::string& name)
{
    const size_t before = m_listHttpRequestHeader.size();
    m_listHttpRequestHeader.remove_if(
        [&](const std::pair<std::string, bool>& line) { return !line.second && lineHasName(line.first, name); });
    if (m_listHttpRequestHeader.size() == before) {
        return 0;
    }
    const STATUSCODE rc = OnRequestHeaderRemoved();
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTransport::OnRequestHeaderRemoved", rc);
    }
    return rc;
}

// The new line goes to the end of the list and is not persistent, so a later RemoveRequestHeader
// can take it out again.
STATUSCODE CTransport::ReplaceRequestHeader(const std::string& name, const std::string& value)
{
    RemoveRequestHeader(name);
    const STATUSCODE rc = AddRequestHeader(name, value, false);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTransport::AddRequestHeader", rc);
    }
    return rc;
}

STATUSCODE CTransport::RemoveLastFromRequestHeader(const std::string& name)
{
    for (auto it = m_listHttpRequestHeader.rbegin(); it != m_listHttpRequestHeader.rend(); ++it) {
        if (!it->second && lineHasName(it->first, name)) {
            // A reverse iterator's base() points one element past the one it denotes, so the
            // iterator is advanced first to make base() land on the matching line.
            m_listHttpRequestHeader.erase(std::next(it).base());
            const STATUSCODE rc = OnRequestHeaderRemoved();
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CTransport::OnRequestHeaderRemoved", rc);
            }
            return rc;
        }
    }
    return 0;
}

// Puts the pinned address into the peer URL and keeps the name in a Host line. An old Host line is
// removed first, so repeated calls do not pile them up. With a proxy in use or no address set, the
// URL keeps its host name.
STATUSCODE CTransport::PreparePeerUrlAndHeaderForRequest()
{
    STATUSCODE rc = RemoveRequestHeader("Host");
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTransport::RemoveRequestHeader", rc);
        return rc;
    }
    if ((m_poProxy != nullptr && m_poProxy->getProxyType() != NoProxy) || m_peerAddr.isZero()) {
        return 0;
    }
    URL working = m_oPeerURL;
    if (working.getHost().empty()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // The Host value is taken before the URL is changed: host "gw.example" with port "8443" gives
    // "gw.example:8443", and without a port just "gw.example".
    std::string host = working.getHostFragment();
    if (!working.getPort().empty()) {
        host += ":" + working.getPort();
    }
    const std::string name = working.getHost();
    working.setHost(m_peerAddr.getIPAddrStr());
    // The call is virtual, so the derived class also updates its handle. Passing false keeps the
    // original URL with its name.
    rc = SetPeerURL(working.getURL(URL::URLPROTOCOL_HTTPS), false);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTransport::SetPeerURL", rc);
        return rc;
    }
    // A host that was already a literal address needs no Host line of its own.
    if (!CIPAddr::IsIPv4Address(name.c_str()) && !CIPAddr::IsIPv6Address(name.c_str())) {
        rc = AddRequestHeader("Host", host, false);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CTransport::AddRequestHeader", rc);
        }
    }
    return rc;
}

// Keeps a private copy, so the caller's object may go away afterwards. The copy is made before the
// old one is deleted, which also allows passing the proxy already held here.
STATUSCODE CTransport::SetProxy(ProxyIfc* pProxy)
{
    m_poProxy.reset(pProxy != nullptr ? new ProxyIfc(*pProxy) : nullptr);
    return 0;
}

STATUSCODE CTransport::SetNoProxy()
{
    // Only the type changes and the other proxy fields stay. PreparePeerUrlAndHeaderForRequest and
    // CurlHeaderCB test this type and not just the pointer.
    if (m_poProxy != nullptr) {
        m_poProxy->setProxyType(NoProxy);
    }
    return 0;
}

// Stores a bare "name:" line. CTransportCurlStatic's libcurl list receives it when
// OnRequestHeaderRemoved rebuilds that list from this one.
STATUSCODE CTransport::clearRequestHeader(const std::string& name, bool persistent)
{
    m_listHttpRequestHeader.emplace_back(name + ":", persistent);
    return 0;
}

STATUSCODE CTransport::SetGroupURLCookie(const std::string&)
{
    return 0;
}

bool CTransport::SetClientCert(CCertificate* pCert)
{
    // The pointer is borrowed: the destructor does not delete it, so the certificate has to
    // outlive its use here.
    m_poClientCert = pCert;
    return true;
}

STATUSCODE CTransport::InitializePolicyInfo()
{
    long rc = 0;
    // The policy is replaced whatever rc says, so after an error GetPolicyInfo returns what
    // LocalPolicyInForce supplied along with that error.
    m_pPolicyInfo.reset(new LocalQVPolicyInfo(TransportPreferences::LocalPolicyInForce(rc)));
    if (rc == PREFERENCEMGR_ERROR_NO_INSTANCE) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", rc);
    } else if (rc != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", rc);
    }
    return rc;
}

std::string CTransport::GetPeerURL() const
{
    return m_oPeerURL.getURL(URL::URLPROTOCOL_HTTPS);
}

// Reads the schemes from the last parsed response, which is why SendRequest still parses the
// headers of a 407 answer to CONNECT.
std::string CTransport::PickProxyAuthScheme() const
{
    bool basic = false;
    for (const std::string& scheme : m_oResponseHeader.getProxyAuthSchemes()) {
        // NTLM wins wherever it stands in the list, so the search can stop here; Basic is only
        // remembered until the end.
        if (strcasecmp(scheme.c_str(), "ntlm") == 0) {
            return "NTLM";
        }
        basic = basic || strcasecmp(scheme.c_str(), "basic") == 0;
    }
    return basic ? "Basic" : std::string();
}

namespace {

// The identity a download file is worked on with: the process's own, or the
// real user's for a file in that user's keeping (false when unknown).
bool downloadIdentity(bool bAsRealUser, UserFileIdentity::Identity& rIdentity)
{
    if (!bAsRealUser) {
        rIdentity = UserFileIdentity::Own();
        return true;
    }
    return UserFileIdentity::Lookup(std::string(), rIdentity);
}

}  // namespace

// Checks the target early and only remembers the path; nothing is created here.
// CloseFileDownloader has to run before another path is accepted.
bool CTransport::SetFileDownloader(const std::string& path, bool bAsRealUser)
{
    if (!m_tstrDownloadPath.empty() || path.empty() || path.back() == '/') {
        return false;
    }
    UserFileIdentity::Identity identity;
    if (!downloadIdentity(bAsRealUser, identity)) {
        CAPPLOG_RC(DBG_Error, "CTransport::SetFileDownloader", CTRANSPORT_ERROR_BAD_PARAMETER,
                   "The user of %s is unknown", path.c_str());
        return false;
    }
    // Has to live until the function returns, because the directory and file checks below are
    // meant to run under this identity.
    const UserFileIdentity::Scope asOwner(identity);
    if (!asOwner.Ok()) {
        return false;
    }
    const size_t slash = path.rfind('/');
    // "dir/f" gives "dir", "/f" gives "/" and a bare "f" gives the current directory.
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat info;
    // The file is created with the effective ids: the check uses them too
    // (access() would ask about the real ids of a set-id client).
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        CAPPLOG_RC(DBG_Error, "CTransport::SetFileDownloader", CTRANSPORT_ERROR_BAD_PARAMETER,
                   "Cannot write a file into %s", directory.c_str());
        return false;
    }
    // A path that does not exist yet is fine, as is an existing file; only a directory is refused.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        CAPPLOG_RC(DBG_Error, "CTransport::SetFileDownloader", CTRANSPORT_ERROR_BAD_PARAMETER,
                   "%s is a directory", path.c_str());
        return false;
    }
    m_tstrDownloadPath = path;
    m_bDownloadAsRealUser = bAsRealUser;
    return true;
}

void CTransport::CloseFileDownloader() { m_tstrDownloadPath.clear(); }

bool CTransport::writeDownloadFile(const uint8_t* pBody, size_t length)
{
    if (m_tstrDownloadPath.empty()) {
        return true;
    }
    // The identity is looked up again at write time from the remembered flag, since the scope used
    // for the check ended with SetFileDownloader.
    UserFileIdentity::Identity identity;
    if (!downloadIdentity(m_bDownloadAsRealUser, identity)) {
        return false;
    }
    const UserFileIdentity::Scope asOwner(identity);
    if (!asOwner.Ok()) {
        return false;
    }
    // SetDownloadedFileContents logs its own failure.
    return SysUtils::SetDownloadedFileContents(
        m_tstrDownloadPath, std::string(reinterpret_cast<const char*>(pBody), pBody != nullptr ? length : 0));
}

bool CTransport::IsAlwaysOnEnabled() const
{
    // Where the preference does not exist the answer is a quiet false, without a lookup and an
    // error in the log.
    if (!PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        return false;
    }
    const struct {
        PreferenceId id;
        const char* name;
    } kRequired[] = {{AutomaticVPNPolicy, "AutomaticVPNPolicy"}, {AlwaysOn, "AlwaysOn"}};
    // Both values must be enabled. The first failed lookup or different value ends the search with
    // false, so an unreadable policy counts as not enabled.
    for (const auto& pref : kRequired) {
        std::string value;
        bool available = false;
        const long rc = TransportPreferences::GetPreferenceValue(pref.id, value, available);
        if (rc == PREFERENCEMGR_ERROR_NO_INSTANCE) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", rc);
            return false;
        }
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", rc, "%s", pref.name);
            return false;
        }
        if (value != PreferenceBase::PreferenceEnabled) {
            return false;
        }
    }
    return true;
}

// Expects a real error: a verdict of 0 would end in the default case and come back as
// CTRANSPORT_ERROR_PEER_CERT. Verdicts without a case of their own are reported the same way.
STATUSCODE CTransport::TranslateCertificateErrors(STATUSCODE verdict)
{
    STATUSCODE status;
    switch (verdict) {
    case CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND:
    case CERTSTORE_ERROR_NSS_INIT_FAILED:
        status = CTRANSPORT_ERROR_NSS_INIT_FAILED;
        break;
    case CERTSTORE_ERROR_NO_STORE:
        status = CTRANSPORT_ERROR_NO_CERT_STORE;
        break;
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
        status = CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT;
        break;
    case CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED:
        status = CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
        break;
    case CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED:
        status = CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED;
        break;
    case CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE:
        status = CTRANSPORT_ERROR_PEER_CERT_REJECTED;
        break;
    case CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        status = CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
        break;
    default:
        status = CTRANSPORT_ERROR_PEER_CERT;
        break;
    }
    // Indexing the name table this way works because each branch above assigns a CTRANSPORT
    // status.
    CAPPLOG_RC(DBG_Error, "Certificate Error", verdict, "Translated to %s",
               CTRANSPORT_ERROR_NAMES[PXN_STATUS_INDEX(status)]);
    return status;
}

// The connect limit has to be set first, because CTransportCurlStatic adds it to the receive
// limit: 30 + 8 makes 38 seconds for the whole transfer.
STATUSCODE CTransport::setDefaultTimeouts()
{
    STATUSCODE rc = SetConnectTimeout(8);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTransport::setConnectTimeout", rc);
        return rc;
    }
    rc = SetReceiveTimeout(30);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTransport::setReceiveTimeout", rc);
        return rc;
    }
    rc = SetSendTimeout(8);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTransport::setSendTimeout", rc);
    }
    return rc;
}

void CTransport::clearResponseBuffers()
{
    m_oResponseHeader = CHttpHeaderResponse();
    m_tstrRawResponseHeader.clear();
    clearResponseData();
}

void CTransport::clearResponseData()
{
    // The bytes are wiped before m_responseBody frees them. A body that was handed over is left
    // alone, since its new owner may still be using it.
    if (m_pResponseData.first != nullptr && m_bDeleteResponseData) {
        explicit_bzero(m_pResponseData.first, m_pResponseData.second);
    }
    m_responseBody.reset();
    m_pResponseData = {nullptr, 0};
    // A body handed over to the gateway exchange was that one body only; the
    // next ones are ours to wipe and free again.
    m_bDeleteResponseData = true;
}
