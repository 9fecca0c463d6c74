/*
 * Carries out HTTPS requests through one libcurl easy handle that keeps its options between
 * requests. The constructor configures the handle and marks the object initialized, which many
 * setters require; accepted values are mirrored in CTransport. SendRequest adds the per-request
 * options, runs the transfer with limited retries and turns the outcome into a CTRANSPORT status.
 * During a transfer the static callbacks collect header lines and body chunks in two lists, which
 * are joined into the CTransport response fields once it has succeeded. Header lists, resolve
 * lists and the POST body are passed to libcurl by pointer, so they belong to this object and must
 * stay alive while the handle refers to them.
 */
#include "Api/CTransportCurlStatic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Api/TransportPreferences.h"
#include "Common/Base/CTimeVal.h"
#include "Common/HttpSession/CurlTrace.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Base/SecureString.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/CCertSigningKey.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "TestSeams.h"

namespace {

// Overwrites the used bytes before clear(), which would only set the size to 0 and leave the
// content in the allocation. explicit_bzero is used because an ordinary memset may be optimised
// away.
void wipe(std::vector<char>& bytes)
{
    if (!bytes.empty()) {
        explicit_bzero(bytes.data(), bytes.size());
    }
    bytes.clear();
}

void wipe(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

}  // namespace

// Prefers the detailed text libcurl wrote into m_strErrorBuf and falls back to the general text
// for the code. The buffer is registered late in the constructor, so earlier failures get the
// general text.
void CTransportCurlStatic::logCurlError(const char* pCallee, STATUSCODE status, CURLcode result)
{
    CAPPLOG_RC(DBG_Error, pCallee, status, "%d : %s", static_cast<int>(result),
               m_strErrorBuf[0] != '\0' ? m_strErrorBuf : curl_easy_strerror(result));
}

// Reports its outcome through status, which is set to the failure code of each stage before that
// stage runs, so an early return leaves the right error behind. A caller has to check it before
// using the transport.
CTransportCurlStatic::CTransportCurlStatic(STATUSCODE& status)
{
    status = CTRANSPORT_ERROR_INIT;
    COpensslUtility::InitOpenSSL(true);
    CurlGlobal::Ensure();
    m_hCurlHandle = curl_easy_init();
    if (m_hCurlHandle == nullptr) {
        CAPPLOG_ERROR_RC("curl_easy_init", status);
        return;
    }

    status = CTRANSPORT_ERROR_CONFIG;
    // The && chain below stops at the first option that fails, and rc then holds that option's
    // code for the log.
    CURLcode rc = CURLE_OK;
    // Our verification replaces libcurl's: the TLS-context callback always
    // installs it. Every connection does a full handshake so every
    // connection is verified; redirects belong to the gateway exchange; the
    // cookie engine runs in memory only.
    const bool configured =
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_WRITEFUNCTION, &CTransportCurlStatic::CurlDataCB)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_WRITEDATA, this)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_HEADERFUNCTION, &CTransportCurlStatic::CurlHeaderCB)) ==
            CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_HEADERDATA, this)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_SSL_CTX_FUNCTION, &CTransportCurlStatic::SslCtxFun)) ==
            CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_SSL_CTX_DATA, this)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_SSL_VERIFYHOST, 0L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_SSL_VERIFYPEER, 0L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_SSL_SESSIONID_CACHE, 0L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_CAINFO, "")) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_FOLLOWLOCATION, 0L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_COOKIESESSION, 1L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_COOKIEFILE, "")) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_DNS_CACHE_TIMEOUT, 0L)) == CURLE_OK &&
        // TLS 1.2 at the least (the TLS context callback enforces it too).
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_SSLVERSION,
                               static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3))) ==
            CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_FAILONERROR, 1L)) == CURLE_OK;
    if (!configured) {
        CAPPLOG_RC(DBG_Warning, "curl_easy_setopt", status, "%s", curl_easy_strerror(rc));
        return;
    }

    clearRequestHeader("Expect", true);
    // Has to come before SetHttpVersion and setDefaultTimeouts, because the setters they use
    // return CTRANSPORT_ERROR_NOT_INITIALIZED until the flag is set.
    setInitialized();
    status = SetHttpVersion("");
    if (status != 0) {
        return;
    }
    // Inside this constructor the virtual timeout setters already resolve to this class, so the
    // limits reach the handle as well as the base record.
    status = setDefaultTimeouts();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTransport::setDefaultTimeouts", status);
        return;
    }

    // Trace texts only (never headers or bodies); no signals; credentials
    // stay with the host they were given for.
    const bool extras =
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_DEBUGFUNCTION, &CTransportCurlStatic::curl_trace_cb)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_VERBOSE, 1L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_HEADER, 0L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_NOPROGRESS, 1L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_NOSIGNAL, 1L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_AUTOREFERER, 1L)) == CURLE_OK &&
        // No content encoding is offered: nothing in the exchange needs one,
        // and a small compressed body could inflate without bound.
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_ACCEPT_ENCODING, static_cast<char*>(nullptr))) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_HTTP_CONTENT_DECODING, 0L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_UNRESTRICTED_AUTH, 0L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_MAXREDIRS, 0L)) == CURLE_OK &&
        (rc = curl_easy_setopt(m_hCurlHandle, CURLOPT_ERRORBUFFER, m_strErrorBuf)) == CURLE_OK;
    // A failure among these options is logged but does not fail the construction. It returns
    // before InitializePolicyInfo, so the most restrictive policy from the base constructor stays
    // in place.
    if (!extras) {
        CAPPLOG_RC(DBG_Error, "curl_easy_setopt", CTRANSPORT_ERROR_SET_OPTION, "%s", curl_easy_strerror(rc));
        status = 0;
        return;
    }
    status = InitializePolicyInfo();
    if (status != 0) {
        CAPPLOG_ERROR_RC("InitializePolicyInfo", status);
    }
}

// The handle goes first, so that it no longer refers to the header and resolve lists when they are
// freed. curl_slist_free_all accepts a null list, so those two need no test.
CTransportCurlStatic::~CTransportCurlStatic()
{
    if (m_hCurlHandle != nullptr) {
        curl_easy_cleanup(m_hCurlHandle);
    }
    if (m_hMulti != nullptr) {
        curl_multi_cleanup(m_hMulti);
    }
    curl_slist_free_all(m_CurlHeaderList);
    curl_slist_free_all(m_CurlResolveList);
    wipe(m_szRequestString);
    clearLocalTransferBuffers();
    wipe(m_strQuorvelCookie);
    m_pSigningKey.reset();
}

// Converts seconds to the milliseconds libcurl expects, so 8 becomes 8000 before scaling. The
// multiplication is done in 64 bits, and negative values count as 0. To libcurl 0 is not an
// instant timeout: it means the default limit for connecting and no limit for the whole transfer.
CURLcode CTransportCurlStatic::setTimeoutOption(CURLoption option, int32_t seconds)
{
    const uint64_t ms = TestSeams::ScaledMs(static_cast<uint64_t>(seconds < 0 ? 0 : seconds) * 1000);
    return curl_easy_setopt(m_hCurlHandle, option, static_cast<long>(ms));
}

// Updates the base URL first, because the text given to libcurl is rendered from it by GetPeerURL,
// always with the https scheme. The base checks the URL's form, and a URL that renders empty is
// refused here.
STATUSCODE CTransportCurlStatic::SetPeerURL(const std::string& url, bool updateOrig)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (url.empty()) {
        CAPPLOG_ERROR_RC("CTransportCurlStatic::SetPeerURL", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    STATUSCODE rc = CTransport::SetPeerURL(url, updateOrig);
    if (rc != 0) {
        return rc;
    }
    std::string rendered = GetPeerURL();
    if (rendered.empty()) {
        CAPPLOG_ERROR_RC("CTransport::GetPeerURL", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    std::string escaped;
    // Only blanks are escaped, so "a b" becomes "a%20b". Other characters, including existing
    // percent escapes, pass unchanged and are not escaped twice.
    for (char c : rendered) {
        if (c == ' ') {
            escaped += "%20";
        } else {
            escaped += c;
        }
    }
    // The URL can contain the request text, since SendRequest appends it for a GET, so the
    // temporary copies and the previous URL are wiped.
    wipe(rendered);
    wipe(m_szPeerURL);
    m_szPeerURL = escaped;
    wipe(escaped);
    const CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_URL, m_szPeerURL.c_str());
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_SET_PEER, res);
        return CTRANSPORT_ERROR_SET_PEER;
    }
    return 0;
}

STATUSCODE CTransportCurlStatic::SetConnectTimeout(const int32_t& seconds)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Kept in this class as well because SetReceiveTimeout adds it. A later change of the connect
    // limit does not recompute the receive limit already set, so set the connect limit first.
    m_iConnectTimeout = seconds;
    const CURLcode res = setTimeoutOption(CURLOPT_CONNECTTIMEOUT_MS, seconds);
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_SET_TIMEOUT, res);
        return CTRANSPORT_ERROR_SET_TIMEOUT;
    }
    return CTransport::SetConnectTimeout(seconds);
}

STATUSCODE CTransportCurlStatic::SetReceiveTimeout(const int32_t& seconds)
{
    // The receive limit is a whole-transfer limit: it includes the time to connect.
    const int32_t total = seconds + m_iConnectTimeout;
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    const CURLcode res = setTimeoutOption(CURLOPT_TIMEOUT_MS, total);
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_SET_TIMEOUT, res);
        return CTRANSPORT_ERROR_SET_TIMEOUT;
    }
    // The total is what gets recorded: after setting 8 and then 30, GetReceiveTimeout returns 38
    // and not 30.
    return CTransport::SetReceiveTimeout(total);
}

STATUSCODE CTransportCurlStatic::SetHttpUserAgent(const std::string& agent)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // An empty agent is refused before anything changes, so the previous one stays in force.
    if (agent.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_szHttpUserAgent = agent;
    const CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_USERAGENT, m_szHttpUserAgent.c_str());
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_SET_USERAGENT, res);
        return CTRANSPORT_ERROR_SET_USERAGENT;
    }
    return CTransport::SetHttpUserAgent(agent);
}

// Switches the method on the handle and records it only once libcurl has accepted it. SendRequest
// relies on the recorded flag to decide whether the request text becomes a query or a body.
STATUSCODE CTransportCurlStatic::SetUseHttpGet(bool get)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    const CURLcode res = get ? curl_easy_setopt(m_hCurlHandle, CURLOPT_HTTPGET, 1L)
                             : curl_easy_setopt(m_hCurlHandle, CURLOPT_POST, 1L);
    if (res != CURLE_OK) {
        const STATUSCODE status = get ? CTRANSPORT_ERROR_SET_GETREQ : CTRANSPORT_ERROR_SET_POSTREQ;
        logCurlError("curl_easy_setopt", status, res);
        return status;
    }
    return CTransport::SetUseHttpGet(get);
}

STATUSCODE CTransportCurlStatic::SetHttpVersion(const std::string& version)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // "1.0" and "1.1" select that version, and other text leaves the choice to libcurl. The base
    // still records the text as given, so GetHttpVersion may return a value that had no effect
    // here.
    long value = CURL_HTTP_VERSION_NONE;
    if (version == "1.0") {
        value = CURL_HTTP_VERSION_1_0;
    } else if (version == "1.1") {
        value = CURL_HTTP_VERSION_1_1;
    }
    const CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_HTTP_VERSION, value);
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_SET_HTTP_VERSION, res);
        return CTRANSPORT_ERROR_SET_HTTP_VERSION;
    }
    return CTransport::SetHttpVersion(version);
}

// Adds the line to libcurl's list and, once the handle has taken that list, to the base list from
// which OnRequestHeaderRemoved rebuilds. An empty name is refused; an empty value is allowed and
// gives "Name: ".
STATUSCODE CTransportCurlStatic::AddRequestHeader(const std::string& name, const std::string& value,
                                                  bool persistent)
{
    if (name.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // A line break would end the line early and start a header of the
    // value's choosing.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
        // The value stays out of the log, and the name is shown only when it has no line break, so
        // that it cannot split the log entry.
        CAPPLOG_RC(DBG_Error, "CTransportCurlStatic::AddRequestHeader", CTRANSPORT_ERROR_BAD_PARAMETER,
                   "refused header %s", name.find_first_of("\r\n") == std::string::npos ? name.c_str() : "");
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    const std::string line = name + ": " + value;
    // On failure curl_slist_append returns null and leaves the old list intact, so the result is
    // checked before m_CurlHeaderList is overwritten. Otherwise the old list would be lost.
    curl_slist* pList = curl_slist_append(m_CurlHeaderList, line.c_str());
    if (pList == nullptr) {
        CAPPLOG_ERROR_RC("curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    m_CurlHeaderList = pList;
    const CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_HTTPHEADER, m_CurlHeaderList);
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_ADD_HEADER, res);
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    return CTransport::AddRequestHeader(name, value, persistent);
}

// libcurl's list type has no call for removing one line, so the whole list is rebuilt from
// m_listHttpRequestHeader. This is also where the bare "Name:" lines of clearRequestHeader enter
// it.
STATUSCODE CTransportCurlStatic::OnRequestHeaderRemoved()
{
    // The handle must never read a released list: point it away first.
    curl_easy_setopt(m_hCurlHandle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(m_CurlHeaderList);
    m_CurlHeaderList = nullptr;
    for (const auto& line : m_listHttpRequestHeader) {
        curl_slist* pList = curl_slist_append(m_CurlHeaderList, line.first.c_str());
        // On failure the handle is left without a header list, and the part built so far stays
        // owned by m_CurlHeaderList until it is freed.
        if (pList == nullptr) {
            CAPPLOG_ERROR_RC("curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
            return CTRANSPORT_ERROR_ADD_HEADER;
        }
        m_CurlHeaderList = pList;
    }
    // With no lines left the pointer is null, which tells libcurl to send no custom headers.
    const CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_HTTPHEADER, m_CurlHeaderList);
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_ADD_HEADER, res);
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    return 0;
}

void CTransportCurlStatic::clearProxyCredentials()
{
    // Credentials belong to the proxy they were given for: the handle keeps
    // them across a change of proxy unless they are taken back.
    curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXYUSERNAME, static_cast<char*>(nullptr));
    curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXYPASSWORD, static_cast<char*>(nullptr));
}

// Old credentials are dropped before anything else, so a failure further down cannot leave them in
// use with the new host. The base copy is replaced only after the options were accepted.
STATUSCODE CTransportCurlStatic::SetProxy(ProxyIfc* pProxy)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    clearProxyCredentials();
    if (pProxy != nullptr && !pProxy->getProxyHost().empty()) {
        CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXY, pProxy->getProxyHost().c_str());
        if (res != CURLE_OK) {
            CAPPLOG_RC(DBG_Error, "curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, "Curl Error: %d %s",
                       static_cast<int>(res), curl_easy_strerror(res));
            return CTRANSPORT_ERROR_SET_PROXY;
        }
        const std::string& port = pProxy->getProxyPort();
        if (!port.empty()) {
            // The port text is read as a decimal number, "8080" as 8080, and reading stops at the
            // first character that is not a digit.
            res = curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXYPORT, std::strtol(port.c_str(), nullptr, 10));
            if (res != CURLE_OK) {
                CAPPLOG_RC(DBG_Warning, "curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, "Curl Error: %d %s",
                           static_cast<int>(res), curl_easy_strerror(res));
                return CTRANSPORT_ERROR_SET_PROXY;
            }
        }
        // The scheme the proxy is known to use, never "any": credentials are
        // not offered to a scheme nobody chose.
        long auth = CURLAUTH_BASIC;
        // Proxy types other than NTLM and Kerberos keep Basic.
        if (pProxy->getProxyType() == NTLMProxy) {
            auth = CURLAUTH_NTLM;
        } else if (pProxy->getProxyType() == KerberosProxy) {
            auth = CURLAUTH_NEGOTIATE;
        }
        res = curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXYAUTH, auth);
        if (res != CURLE_OK) {
            CAPPLOG_RC(DBG_Warning, "curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, "Curl Error: %d %s",
                       static_cast<int>(res), curl_easy_strerror(res));
            return CTRANSPORT_ERROR_SET_PROXY;
        }
        // libcurl copies both strings, so these objects may end with the block. A password is
        // passed only together with a user name, and res carries the failure of either call to the
        // check below.
        UnprotectedCredential user = pProxy->getProxyUser();
        if (!user.empty()) {
            res = curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXYUSERNAME, user.c_str());
            if (res == CURLE_OK) {
                UnprotectedCredential password = pProxy->getProxyPswd();
                if (!password.empty()) {
                    res = curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXYPASSWORD, password.c_str());
                }
            }
            if (res != CURLE_OK) {
                CAPPLOG_RC(DBG_Warning, "curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, "Curl Error: %d %s",
                           static_cast<int>(res), curl_easy_strerror(res));
                return CTRANSPORT_ERROR_SET_PROXY;
            }
        }
    }
    // The base copy is what CurlHeaderCB and PreparePeerUrlAndHeaderForRequest look at to learn
    // whether a proxy is in use.
    return CTransport::SetProxy(pProxy);
}

// Takes the credentials, the proxy and its port off the handle, then marks the stored proxy as
// NoProxy so that the code testing its type agrees with the handle.
STATUSCODE CTransportCurlStatic::SetNoProxy()
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    clearProxyCredentials();
    CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXY, "");
    if (res == CURLE_OK) {
        res = curl_easy_setopt(m_hCurlHandle, CURLOPT_PROXYPORT, 0L);
    }
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, res);
        return CTRANSPORT_ERROR_SET_PROXY;
    }
    return CTransport::SetNoProxy();
}

STATUSCODE CTransportCurlStatic::SetGroupURLCookie(const std::string& cookie)
{
    if (cookie.empty()) {
        return CTRANSPORT_ERROR_SET_PROXY;
    }
    // The handle has a single Cookie option, so when SetQuorvelCookie has stored a value,
    // SendRequest replaces this one with it.
    const CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_COOKIE, cookie.c_str());
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, res);
        return CTRANSPORT_ERROR_SET_PROXY;
    }
    return 0;
}

// Normally this just stores the borrowed pointer. When the server has asked for a certificate and
// none was set, the handle is replaced as well, because the open connection was set up without
// one.
bool CTransportCurlStatic::SetClientCert(CCertificate* pCert)
{
    if (IsClientAuthCertNeeded() && GetClientCert() == nullptr && pCert != nullptr) {
        // The server asked on a connection that had nothing to present: a
        // copy of the handle opens a fresh connection for the next request.
        CURL* pCopy = curl_easy_duphandle(m_hCurlHandle);
        // Nothing has changed yet at this point, so after a failed copy the old handle stays
        // usable and the certificate is not stored.
        if (pCopy == nullptr) {
            CAPPLOG_ERROR_RC("curl_easy_duphandle", CTRANSPORT_ERROR_INIT);
            return false;
        }
        // libcurl starts the copy with an empty cookie jar: the gateway's
        // cookies move over one by one.
        curl_slist* pCookies = nullptr;
        // The list returned by CURLINFO_COOKIELIST belongs to the caller and has to be freed here.
        // If it cannot be read, the copy simply starts without cookies.
        if (curl_easy_getinfo(m_hCurlHandle, CURLINFO_COOKIELIST, &pCookies) == CURLE_OK) {
            for (curl_slist* p = pCookies; p != nullptr; p = p->next) {
                curl_easy_setopt(pCopy, CURLOPT_COOKIELIST, p->data);
            }
            curl_slist_free_all(pCookies);
        }
        // The old handle may go only now, after its cookies were read.
        curl_easy_cleanup(m_hCurlHandle);
        m_hCurlHandle = pCopy;
        // The kept connections belong to the multi handle: without it they
        // go, and the next request makes its own.
        if (m_hMulti != nullptr) {
            curl_multi_cleanup(m_hMulti);
            m_hMulti = nullptr;
        }
    }
    return CTransport::SetClientCert(pCert);
}

// Only stores the text; SendRequest puts it on the handle before the transfer. A value "abc" is
// kept as "quorvel=abc". An empty value still gives "quorvel=", which is not empty and is
// therefore sent; ClearCookieOption is what stops it.
STATUSCODE CTransportCurlStatic::SetQuorvelCookie(const std::string& value)
{
    std::string cookie = "quorvel=" + value;
    wipe(m_strQuorvelCookie);
    m_strQuorvelCookie = cookie;
    wipe(cookie);
    return 0;
}

STATUSCODE CTransportCurlStatic::ClearCookieOption()
{
    // The stored cookie has to go along with the option, otherwise the next SendRequest would set
    // it again.
    wipe(m_strQuorvelCookie);
    if (m_hCurlHandle == nullptr) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    CURLcode res = curl_easy_setopt(m_hCurlHandle, CURLOPT_COOKIE, nullptr);
    // The cookie engine scopes what the gateway set by host alone, whatever
    // the port: on a move to another origin its jar is emptied too.
    if (res == CURLE_OK) {
        res = curl_easy_setopt(m_hCurlHandle, CURLOPT_COOKIELIST, "ALL");
    }
    if (res != CURLE_OK) {
        logCurlError("curl_easy_setopt", CTRANSPORT_ERROR_SET_OPTION, res);
        return CTRANSPORT_ERROR_SET_OPTION;
    }
    return 0;
}

// Percent-encodes the text with its explicit length. A failure gives an empty string, the same as
// for empty input, so callers cannot tell the two apart. The buffer comes from libcurl and must be
// released with curl_free.
std::string CTransportCurlStatic::URIEncode(const std::string& text)
{
    char* pEncoded = curl_easy_escape(m_hCurlHandle, text.c_str(), static_cast<int>(text.size()));
    if (pEncoded == nullptr) {
        return std::string();
    }
    std::string encoded(pEncoded);
    curl_free(pEncoded);
    return encoded;
}

// Runs one request in a fixed order: check the peer, pin its address, prepare the query or body,
// adjust limits, cookie and Expect line, transfer with retries, unpin, classify the result and
// store the response. The URL, headers and other options must have been set before the call. Once
// the transfer loop has begun there is no early return, so unpinning and wiping the POST body at
// the end always happen.
STATUSCODE CTransportCurlStatic::SendRequest()
{
    URL working;
    const std::string rendered = GetPeerURL();
    if (!rendered.empty()) {
        working.setURL(rendered);
    }
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (working.getHost().empty()) {
        CAPPLOG_ERROR_RC("CTransportCurlStatic::SendRequest", CTRANSPORT_ERROR_PEER_NOT_SPECIFIED);
        return CTRANSPORT_ERROR_PEER_NOT_SPECIFIED;
    }
    // The URL is always rendered as https, so a missing port means 443. The resolve entry needs
    // the port spelled out, because libcurl matches it by host and port.
    const std::string port = !working.getPort().empty() ? working.getPort() : std::string("443");
    const std::string hostPort = working.getHostFragment() + ":" + port;

    // Pinning: the host name goes to the given address only; the system
    // resolver never sees it.
    const std::string& host = working.getHost();
    const bool literal = CIPAddr::IsIPv4Address(host.c_str()) || CIPAddr::IsIPv6Address(host.c_str());
    // A literal address needs no name resolution, and without a stored peer address there is
    // nothing to pin to.
    const bool pinned = !literal && !GetPeerAddress().isZero();
    if (pinned) {
        std::string address = GetPeerAddress().getIPAddrStr();
        // An entry has the form host:port:address, such as "gw.example:443:" followed by the
        // address. An IPv6 address contains colons itself and is put in brackets to set it apart.
        if (CIPAddr::IsIPv6Address(address.c_str())) {
            address = "[" + address + "]";
        }
        // The handle is detached from the old list before that list is freed.
        curl_easy_setopt(m_hCurlHandle, CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
        curl_slist_free_all(m_CurlResolveList);
        m_CurlResolveList = curl_slist_append(nullptr, (hostPort + ":" + address).c_str());
        for (curl_slist* p = m_CurlResolveList; p != nullptr; p = p->next) {
            CAPPLOG_VERBOSE(CLC_VPN_CURL, CUST_LOG_LEVEL_1,
                            "Populating resolve cache for next request with entry: %s", p->data);
        }
        // Without the entry libcurl would ask the system resolver, so the request fails instead of
        // going to an address that was not chosen.
        if (m_CurlResolveList == nullptr ||
            curl_easy_setopt(m_hCurlHandle, CURLOPT_RESOLVE, m_CurlResolveList) != CURLE_OK) {
            CAPPLOG_ERROR_RC("curl_easy_setopt", CTRANSPORT_ERROR_SET_RESOLVE_LIST);
            return CTRANSPORT_ERROR_SET_RESOLVE_LIST;
        }
    } else {
        CAPPLOG_VERBOSE(CLC_VPN_CURL, CUST_LOG_LEVEL_1, "Not populating resolve cache for host: %s", host.c_str());
    }

    bool madePostCopy = false;
    size_t postLength = 0;
    STATUSCODE status = 0;
    // A POST has to have a body, while a GET may have an empty request text and then uses the URL
    // as it is.
    if (!GetUseHttpGet() && GetRequestString().empty()) {
        CAPPLOG_ERROR_RC("CTransportCurlStatic::SendRequest", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (GetUseHttpGet() && !GetRequestString().empty()) {
        // For a GET the request text becomes the query: path "/x" with text "a=1" is requested as
        // "/x?a=1". Going through SetPeerURL also escapes blanks in the query.
        std::string composed = GetPeerURL() + "?" + GetRequestString();
        status = SetPeerURL(composed, true);
        wipe(composed);
        if (status != 0) {
            return status;
        }
    } else if (!GetUseHttpGet()) {
        // The previous body is wiped before the swap below releases its memory.
        wipe(m_szRequestString);
        postLength = GetRequestString().size();
        // Room for the body and its terminator at once: growing the copy
        // would release a block that holds the body unwiped.
        std::vector<char>().swap(m_szRequestString);
        m_szRequestString.reserve(postLength + 1);
        m_szRequestString.assign(GetRequestString().begin(), GetRequestString().end());
        // No size is given to libcurl, so it measures the body with strlen and needs this
        // terminator. For "abc", 4 bytes are reserved, 3 assigned and 1 appended, so the vector
        // does not reallocate.
        m_szRequestString.push_back('\0');
        madePostCopy = true;
        // libcurl keeps this pointer and does not copy the body, so m_szRequestString must not
        // change until the transfer and its retries are over.
        if (curl_easy_setopt(m_hCurlHandle, CURLOPT_POSTFIELDS, m_szRequestString.data()) != CURLE_OK) {
            CAPPLOG_ERROR_RC("curl_easy_setopt", CTRANSPORT_ERROR_SET_POSTREQ);
            wipe(m_szRequestString);
            return CTRANSPORT_ERROR_SET_POSTREQ;
        }
    }
    (void)postLength;

    // A client certificate may wait for a person to enter a PIN: longer limits.
    if (GetClientCert() != nullptr) {
        // The connect limit is raised first because SetReceiveTimeout adds it. From the defaults,
        // 8 becomes 120, the receive limit of 38 gives a candidate of 120, and the whole transfer
        // is allowed 240 seconds.
        if (GetConnectTimeout() <= 119) {
            SetConnectTimeout(120);
        }
        const int32_t candidate = std::max<int32_t>(GetReceiveTimeout(), 120);
        std::string value;
        bool available = false;
        const long rc = TransportPreferences::GetPreferenceValue(AuthenticationTimeout, value, available);
        if (rc == PREFERENCEMGR_ERROR_NO_INSTANCE) {
            CAPPLOG_RC(DBG_Warning, "CInstanceSmartPtr<PreferenceMgr>", rc, nullptr);
        } else if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "PreferenceMgr::getPreferenceValue", rc, "AuthenticationTimeout");
        } else if (!available) {
            SetReceiveTimeout(candidate);
        }
    }

    // The callbacks append to the lists, so leftovers of an earlier request have to be gone before
    // the transfer starts.
    clearLocalTransferBuffers();
    if (!m_strQuorvelCookie.empty()) {
        curl_easy_setopt(m_hCurlHandle, CURLOPT_COOKIE, m_strQuorvelCookie.c_str());
    }

    // One "Expect: " line keeps libcurl from sending its own Expect header;
    // it is added once, never again per request.
    bool haveExpect = false;
    for (const auto& line : GetRequestHeaderList()) {
        // Only a non-persistent "Expect: " with its blank counts. The persistent "Expect:" line
        // stored by the constructor does not, since it is not in libcurl's list until a rebuild.
        haveExpect = haveExpect || (!line.second && line.first == "Expect: ");
    }
    if (!haveExpect) {
        status = AddRequestHeader("Expect", "", false);
        if (status != 0) {
            wipe(m_szRequestString);
            return status;
        }
    }

    // libcurl's trace costs more than the transfer itself on a kept
    // connection (every TLS record is described); it runs only while its
    // texts would be logged.
    curl_easy_setopt(m_hCurlHandle, CURLOPT_VERBOSE, CAppLog::GetLogLevel(CLC_VPN_CURL) >= CUST_LOG_LEVEL_2 ? 1L : 0L);

    // Retries are bounded twice, by this count and by the time window below. The window is tested
    // between transfers only, so it does not cut a running one short.
    m_numberOfRetriesRemaining = sm_uiMaxRetries;
    const uint64_t retryWindow = TestSeams::ScaledMs(sm_uiTotalRetryTime);
    // A monotonic clock keeps the window right when the system time is changed during the request.
    const uint64_t t0 = CTimeVal::MonotonicMs();
    CURLcode result = CURLE_OK;
    bool ended = false;
    for (;;) {
        result = performTransfer();
        if (result != CURLE_OK && m_strErrorBuf[0] != '\0') {
            CAPPLOG_DEBUG(DBG_Error, "CURL error: %d = %s", static_cast<int>(result), m_strErrorBuf);
            // Emptied after logging, so that logCurlError does not show this text for a later,
            // unrelated failure.
            std::memset(m_strErrorBuf, 0, sizeof m_strErrorBuf);
        }
        noteSigningFailure();
        // A verdict from the certificate check takes precedence over libcurl's own code and is
        // never retried. It is reset here so that it does not fail the next request as well.
        if (m_serverCertVerifyError != 0) {
            status = TranslateCertificateErrors(m_serverCertVerifyError);
            m_serverCertVerifyError = 0;
            ended = true;
            break;
        }
        // Leaving here keeps the last result, which is classified below like that of a request
        // without retries.
        if (m_numberOfRetriesRemaining <= 0 || CTimeVal::MonotonicMs() - t0 >= retryWindow) {
            break;
        }
        bool retry = false;
        if (result == CURLE_OPERATION_TIMEDOUT) {
            // Only timeouts and the answers 500, 502, 503 and 504 are tried again; a 404 or 501
            // ends the loop at once. CURLOPT_FAILONERROR is what makes libcurl report answers of
            // 400 and above as CURLE_HTTP_RETURNED_ERROR.
            retry = true;
        } else if (result == CURLE_HTTP_RETURNED_ERROR) {
            long code = 0;
            const CURLcode info = curl_easy_getinfo(m_hCurlHandle, CURLINFO_RESPONSE_CODE, &code);
            if (info != CURLE_OK) {
                status = mapCurlError(info);
                CAPPLOG_ERROR_RC("curl_easy_getinfo", status);
                ended = true;
                break;
            }
            retry = code == 500 || code == 502 || code == 503 || code == 504;
        }
        if (!retry) {
            break;
        }
        // Asked only when another attempt is due. The replaced result is later mapped by
        // mapCurlError to CTRANSPORT_ERROR_USER_CANCELED.
        if (isRequestAbandoned()) {
            // An abandoned request is never tried again.
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        --m_numberOfRetriesRemaining;
        // Drops the partial answer, otherwise the body of the next attempt would be appended to
        // it.
        clearLocalTransferBuffers();
    }

    // Done after failed transfers too, so the name is not tied to this address in later requests.
    // The new "-host:port" entry is set before the old list is freed, and m_CurlResolveList owns
    // it from then on.
    if (pinned) {
        // The handle drops the pinned entry the next time it reads the list.
        curl_slist* pRemove = curl_slist_append(nullptr, ("-" + hostPort).c_str());
        curl_easy_setopt(m_hCurlHandle, CURLOPT_RESOLVE, pRemove);
        curl_slist_free_all(m_CurlResolveList);
        m_CurlResolveList = pRemove;
    }

    // Set when the proxy answers CONNECT with 407. That case leaves status at 0 for now, so the
    // headers are still parsed and PickProxyAuthScheme can read the offered schemes.
    bool proxyAuthDemanded = false;
    if (!ended) {
        long connectCode = 0;
        if (result != CURLE_OK && result != CURLE_HTTP_RETURNED_ERROR &&
            curl_easy_getinfo(m_hCurlHandle, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
            connectCode >= 300) {
            // libcurl reports a refused tunnel as a receive error; it is the
            // proxy's HTTP answer all the same.
            result = CURLE_HTTP_RETURNED_ERROR;
        }
        if (result == CURLE_HTTP_RETURNED_ERROR) {
            // This is the gateway's own answer code. It is 0 when the proxy refused the tunnel,
            // since no gateway answer arrived, and the CONNECT code is then asked for instead.
            long code = 0;
            CURLcode info = curl_easy_getinfo(m_hCurlHandle, CURLINFO_RESPONSE_CODE, &code);
            if (info != CURLE_OK) {
                status = mapCurlError(info);
                CAPPLOG_ERROR_RC("curl_easy_getinfo", status);
            } else if (code != 0) {
                // Only the code is stored on this path; the received headers and body are not
                // turned into a response.
                m_oResponseHeader.setResponseCode(std::to_string(code));
                status = code == 502 ? CTRANSPORT_ERROR_BAD_GATEWAY : CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
                CAPPLOG_RC(DBG_Error, "curl_easy_perform", status, "HTTP status code received %ld", code);
            } else {
                info = curl_easy_getinfo(m_hCurlHandle, CURLINFO_HTTP_CONNECTCODE, &code);
                if (info != CURLE_OK) {
                    status = mapCurlError(info);
                    CAPPLOG_ERROR_RC("curl_easy_getinfo", status);
                } else {
                    // For a 407 from the proxy, the receive error was turned into an HTTP error
                    // above, the response code is 0 and the CONNECT code is 407. The error status
                    // follows after parsing.
                    proxyAuthDemanded = code == 407;
                    if (!proxyAuthDemanded) {
                        status = CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
                        CAPPLOG_RC(DBG_Error, "curl_easy_perform", status, "HTTP status code received %ld", code);
                        m_oResponseHeader.setResponseCode(std::to_string(code));
                    }
                }
            }
            if (status != 0) {
                ended = true;  // ends the request here
            }
        } else if (result != CURLE_OK) {
            status = mapCurlError(result);
            CAPPLOG_RC(DBG_Error, "curl_easy_perform", status, "%d : %s", static_cast<int>(result),
                       curl_easy_strerror(result));
            ended = true;
        }
    }

    if (!ended) {
        // Clears the previous response, not the new one, which is still waiting in the two chunk
        // lists. setResponseHeaders appends, so it needs an empty header text.
        clearResponseBuffers();
        std::string code;
        status = setResponseHeaders(code);
        if (status != 0) {
            status = CTRANSPORT_ERROR_SET_RESPONSE_HEADER;
            CAPPLOG_ERROR_RC("CTransportCurlStatic::setResponseHeaders", status);
        } else if (proxyAuthDemanded) {
            // The request still fails, but the proxy's parsed headers are now available to the
            // caller.
            status = CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
            CAPPLOG_RC(DBG_Error, "curl_easy_perform", status, "HTTP status code received %s", code.c_str());
        } else {
            const long numeric = std::strtol(code.c_str(), nullptr, 10);
            // A redirect such as 302 also gets here with status 0, since redirects are not
            // followed. Its headers are stored, but its body is not taken over.
            if (numeric >= 200 && numeric <= 299) {
                status = setResponseData();
                if (status != 0) {
                    CAPPLOG_ERROR_RC("CTransportCurlStatic::setResponseData", status);
                }
            }
        }
    }

    if (madePostCopy) {
        // The handle still points at this buffer. wipe() keeps the allocation, so the pointer
        // stays valid until the next line takes it away.
        wipe(m_szRequestString);
        curl_easy_setopt(m_hCurlHandle, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    }
    return status;
}

// Joins the collected lines into the raw header text and has it parsed; code is set only when that
// succeeds. The collected lines are dropped in either case.
STATUSCODE CTransportCurlStatic::setResponseHeaders(std::string& code)
{
    for (auto& chunk : listResponseHeader) {
        // Chunks carry no terminator, so strnlen keeps the reading within the chunk; a line with a
        // zero byte is cut there.
        m_tstrRawResponseHeader.append(chunk.data(), strnlen(chunk.data(), chunk.size()));
    }
    clearResponseHeaderList();
    if (!m_oResponseHeader.set(m_tstrRawResponseHeader)) {
        return CTRANSPORT_ERROR_UNKNOWN;
    }
    code = m_oResponseHeader.getResponseCode();
    return 0;
}

// Joins the chunks into one block and publishes it through m_pResponseData. The caller has to
// clear the previous response first, or m_pResponseData would keep pointing at a block that the
// reset below frees.
STATUSCODE CTransportCurlStatic::setResponseData()
{
    size_t total = 0;
    for (const auto& chunk : listResponseData) {
        total += chunk.size();
    }
    if (total == 0) {
        // A successful but empty answer still replaces the download file, with empty content.
        // Without a download file the write reports true and the result is 0.
        return writeDownloadFile(nullptr, 0) ? STATUSCODE(0) : STATUSCODE(CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED);
    }
    // The length is published as a 32-bit number, so a larger total is refused rather than cut.
    if (total > 0xFFFFFFFFu) {
        return CTRANSPORT_ERROR_SET_RESPONSE_DATA;
    }
    m_responseBody.reset(new (std::nothrow) uint8_t[total]);
    uint8_t* pBody = m_responseBody.get();
    if (pBody == nullptr) {
        return CTRANSPORT_ERROR_SET_RESPONSE_DATA;
    }
    size_t offset = 0;
    for (const auto& chunk : listResponseData) {
        std::memcpy(pBody + offset, chunk.data(), chunk.size());
        offset += chunk.size();
    }
    m_pResponseData = {pBody, static_cast<uint32_t>(total)};
    // A body written to a file also stays in memory and remains owned here. A PKCS12 body is
    // handed over only when no download file is set.
    if (hasDownloadFile()) {
        if (!writeDownloadFile(pBody, total)) {
            return CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED;
        }
    } else if (m_oResponseHeader.isContentTypePKCS12()) {
        // The gateway exchange takes this body over.
        m_bDeleteResponseData = false;
        // release() gives up ownership without freeing. m_pResponseData still points at the body,
        // and the cleared flag keeps clearResponseData from wiping it.
        m_responseBody.release();
    }
    return 0;
}

// Translates a libcurl code into a CTRANSPORT status; codes without a case become
// CTRANSPORT_ERROR_CONN_UNKNOWN. CURLE_WRITE_ERROR is also what libcurl reports when CurlDataCB
// refuses an oversized body.
STATUSCODE CTransportCurlStatic::mapCurlError(CURLcode result)
{
    switch (result) {
    case CURLE_OK:
        return 0;
    case CURLE_ABORTED_BY_CALLBACK:
        return CTRANSPORT_ERROR_USER_CANCELED;
    case CURLE_FAILED_INIT:
        return CTRANSPORT_ERROR_INIT;
    case CURLE_URL_MALFORMAT:
        return CTRANSPORT_ERROR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
        return CTRANSPORT_ERROR_HOST_RESOLUTION;
    case CURLE_COULDNT_CONNECT:
        return CTRANSPORT_ERROR_CONNECT_FAILED;
    case CURLE_PARTIAL_FILE:
        return CTRANSPORT_ERROR_PARTIAL_DATA;
    case CURLE_WRITE_ERROR:
        return CTRANSPORT_ERROR_PARSE_RESPONSE;
    case CURLE_OPERATION_TIMEDOUT:
        return CTRANSPORT_ERROR_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
        // A failed handshake may come from the client certificate's key, so the flags are looked
        // at before the general handshake error. A signing error takes precedence when both are
        // set.
        if (m_bHadCertSignHashError) {
            CAPPLOG_DEBUG(DBG_Error, "user cert SignHash error");
            return CTRANSPORT_ERROR_USER_CERT_SIGNHASH;
        }
        if (m_bHadCertPasswordError) {
            CAPPLOG_DEBUG(DBG_Error, "user cert password error");
            return CTRANSPORT_ERROR_USER_CERT_PASSWORD;
        }
        return CTRANSPORT_ERROR_SSL_HANDSHAKE;
    case CURLE_GOT_NOTHING:
        return CTRANSPORT_ERROR_EMPTY_REPLY;
    case CURLE_SEND_ERROR:
        return CTRANSPORT_ERROR_SEND_FAILED;
    case CURLE_RECV_ERROR:
        return CTRANSPORT_ERROR_RECV;
    case CURLE_SSL_CERTPROBLEM:
        return CTRANSPORT_ERROR_USER_CERT;
    case CURLE_SSL_CIPHER:
        return CTRANSPORT_ERROR_CIPHER_LIST;
    case CURLE_PEER_FAILED_VERIFICATION:
        return CTRANSPORT_ERROR_PEER_CERT;
    default:
        return CTRANSPORT_ERROR_CONN_UNKNOWN;
    }
}

void CTransportCurlStatic::clearResponseHeaderList()
{
    listResponseHeader.clear();
}

// Used before a request, between retries and in the destructor. Body chunks are wiped before their
// memory is released.
void CTransportCurlStatic::clearLocalTransferBuffers()
{
    clearResponseHeaderList();
    for (auto& chunk : listResponseData) {
        wipe(chunk);
    }
    listResponseData.clear();
    // Has to be reset together with the list, because CurlDataCB measures the room left from this
    // count.
    m_uiResponseDataBytes = 0;
}

// Called by libcurl for each piece of the body. Returning anything other than the length offered
// makes libcurl stop the transfer, which is how a refusal is signalled.
size_t CTransportCurlStatic::CurlDataCB(char* pData, size_t size, size_t count, void* pTransport)
{
    CTransportCurlStatic* pThis = static_cast<CTransportCurlStatic*>(pTransport);
    const size_t length = size * count;
    if (pThis == nullptr) {
        return 0;
    }
    // Comparing with the room left avoids a sum that could wrap around, and the count never
    // exceeds the limit, so the subtraction cannot either. With a limit of 10 and 7 bytes held, a
    // piece of 3 is taken and one of 4 refused.
    if (length > sm_uiMaxResponseBytes - pThis->m_uiResponseDataBytes) {
        CAPPLOG_DEBUG(DBG_Error, "Reply body larger than %zu bytes refused", sm_uiMaxResponseBytes);
        return 0;  // libcurl ends the transfer with a write error
    }
    pThis->listResponseData.emplace_back(pData, pData + length);
    pThis->m_uiResponseDataBytes += length;
    // The body may be confidential, so libcurl's own buffer is wiped once the bytes are copied.
    explicit_bzero(pData, length);
    return length;
}

// Called by libcurl for each complete header line, including those of a proxy's answer to CONNECT.
size_t CTransportCurlStatic::CurlHeaderCB(char* pData, size_t size, size_t count, void* pTransport)
{
    CTransportCurlStatic* pThis = static_cast<CTransportCurlStatic*>(pTransport);
    const size_t length = size * count;
    if (pThis == nullptr) {
        return 0;
    }
    // The tunnel reply of a proxy ends with an empty line; only the
    // gateway's own header block is kept.
    if (!pThis->listResponseHeader.empty() && pThis->m_poProxy != nullptr &&
        pThis->m_poProxy->getProxyType() != NoProxy) {
        // The old block is dropped when the next line arrives, not at its empty line. After a
        // tunnel is opened, the gateway's first line therefore clears the proxy's block. After a
        // refused tunnel no further line comes, so the proxy's headers remain for
        // setResponseHeaders.
        const std::vector<char>& last = pThis->listResponseHeader.back();
        if (last.size() == 2 && last[0] == '\r' && last[1] == '\n') {
            pThis->listResponseHeader.clear();
        }
    }
    pThis->listResponseHeader.emplace_back(pData, pData + length);
    return length;
}

// The handle and user pointer are not needed, since nothing here depends on one transport. libcurl
// expects a debug callback to return 0.
int CTransportCurlStatic::curl_trace_cb(CURL*, curl_infotype type, char* pData, size_t size, void*)
{
    // Informational texts only, and none that names a cookie or a credential.
    CurlTrace::LogInfoText(type, pData, size);
    return 0;
}
