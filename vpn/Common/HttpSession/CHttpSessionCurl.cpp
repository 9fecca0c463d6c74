// The session keeps libcurl's double-valued progress callback, the form its
// callers hand in; libcurl marks that option deprecated.
#define CURL_DISABLE_DEPRECATION
#include "Common/HttpSession/CHttpSessionCurl.h"

#include "Common/HttpSession/CurlGlobal.h"
#include "Common/HttpSession/CurlTrace.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "Common/HttpSession/TlsContext.h"
#include "Common/HttpSession/TlsPolicy.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CBinHex.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Utility/URL.h"

namespace {

// OpenRequest and CloseRequest use this to skip the resolve entry for a host that is already an
// address, and OpenRequest also checks the fixed server address with it.
bool isAddressLiteral(const std::string& host)
{
    return CIPAddr::IsIPv4Address(host.c_str()) || CIPAddr::IsIPv6Address(host.c_str());
}

// The address part of a resolve entry: libcurl wants IPv6 in brackets.
std::string resolveAddress(const std::string& address)
{
    // Colons separate the fields of a resolve entry, and an IPv6 address contains them too, so
    // brackets mark where it begins and ends. A text that already starts with a bracket passes
    // through, which avoids doubling them.
    if (CIPAddr::IsIPv6Address(address.c_str()) && (address.empty() || address[0] != '[')) {
        return "[" + address + "]";
    }
    return address;
}

void wipe(std::vector<char>& bytes)
{
    // explicit_bzero is used because a compiler may drop an ordinary memset on memory that is not
    // read again. It must run before clear(), which sets the size it works from to zero.
    if (!bytes.empty()) {
        explicit_bzero(bytes.data(), bytes.size());
    }
    bytes.clear();
}

}  // namespace

// Sets up one libcurl handle for one server and reports the outcome through status. An early
// return leaves the object half set up, with m_hCurl possibly null, so status has to be tested
// before anything is sent. Only the host part of the server name is kept; OpenRequest later holds
// each URL against it. Options set here stay on the handle from one request to the next, unless a
// later call changes them.
CHttpSessionCurl::CHttpSessionCurl(long& status, const std::string& tstrServerName,
                                   const std::string& tstrServerIPAddr,
                                   const std::list<std::string>& proxyAddressList,
                                   const std::string& tstrCachedProxyUser,
                                   const std::string& tstrCachedProxyPassword, const std::string& tstrAuthCookie,
                                   const std::string& tstrAgentName, unsigned short nPort, bool bUseHttps,
                                   bool /*bInitOpenSsl*/, HTTP_CERT_TRUST_MODE eCertTrustMode,
                                   const std::string& tstrTrustedServerCertHash, void* pCryptoContext,
                                   fpHttpSessionCryptoVerifyCert fpVC, unsigned ulDownloadChunkSize,
                                   fpHttpSessionProgressCB cbProgress, void* pProgressContext)
    : m_bUseHttps(bUseHttps),
      m_tstrServerIPAddr(tstrServerIPAddr),
      m_nPort(nPort),
      m_tstrUserAgent(tstrAgentName),
      m_eCertTrustMode(eCertTrustMode),
      m_tstrTrustedServerCertHash(tstrTrustedServerCertHash),
      m_pCryptoContext(pCryptoContext),
      m_tstrProxyAddressList(proxyAddressList),
      m_tstrCachedProxyUser(tstrCachedProxyUser),
      m_tstrCachedProxyPassword(tstrCachedProxyPassword),
      m_fpCryptoVerifyCert(fpVC)
{
    URL url;
    status = url.setURL(tstrServerName);
    if (status != 0) {
        CAPPLOG_ERROR_RC("URL::URL", status);
        return;
    }
    m_tstrServerName = url.getHost();

    CurlGlobal::Ensure();
    m_hCurl = curl_easy_init();
    if (m_hCurl == nullptr) {
        CAPPLOG_ERROR_RC("curl_easy_init", HTTP_SESSION_ERROR_UNEXPECTED);
        status = HTTP_SESSION_ERROR_NOT_INITIALIZED;
        return;
    }

    unsigned lastError = 0;
    // Remembers the first failure and answers whether to go on. Joined with && below, the calls
    // stop at the first option that fails, and status keeps that option's error.
    auto set = [&](long rc) {
        if (rc != 0 && status == 0) {
            CAPPLOG_ERROR_RC("CHttpSessionCurl::SetOption", rc);
            status = rc;
        }
        return status == 0;
    };
    status = 0;
    // The cookie file set to an empty text turns on the in-memory cookie
    // engine: cookies the server sets are sent back within the session.
    set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_DEBUGFUNCTION, &CHttpSessionCurl::CurlTrace)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_VERBOSE, 1L)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_ERRORBUFFER, m_strCurlError)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_COOKIEFILE, "")) &&
        (tstrAuthCookie.empty() ||
         set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_COOKIE, "quorvel", tstrAuthCookie.c_str()))) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_WRITEFUNCTION, &CHttpSessionCurl::CurlDiscard)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_HEADERFUNCTION, &CHttpSessionCurl::CurlHeader)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_HEADERDATA, this)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_PROGRESSFUNCTION, cbProgress)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_PROGRESSDATA, pProgressContext)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_NOPROGRESS, cbProgress == nullptr ? 1L : 0L)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_SSL_CTX_FUNCTION, &CHttpSessionCurl::CurlSslCtx)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_SSL_CTX_DATA, this)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_USERAGENT, tstrAgentName.c_str())) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_SSLVERSION,
                      static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3))) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_TLS13_CIPHERS, TlsPolicy::kTls13Ciphersuites)) &&
        set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_BUFFERSIZE, static_cast<long>(ulDownloadChunkSize)));
    // From here the handle discards bodies, collects headers into this object and reports progress
    // only if a callback was given. libcurl now holds this object's address for its callbacks, so
    // the session must stay alive and in place while a transfer runs.
    if (status != 0) {
        return;
    }

    // An empty list turns proxies off explicitly. Otherwise the first usable entry is taken now
    // and the rest stay in the list as fallbacks for HandleError.
    if (m_tstrProxyAddressList.empty()) {
        status = setNoProxy();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CHttpSessionCurl::setNoProxy", status);
            return;
        }
    } else {
        status = setNextProxy();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CHttpSessionCurl::setNextProxy", status);
            return;
        }
        // The credentials stay on the handle when HandleError moves to another proxy, so the same
        // pair serves the whole list. A password without a user name is ignored.
        if (m_tstrCachedProxyUser.length() != 0 &&
            !set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_PROXY_USERNAME, m_tstrCachedProxyUser.c_str()))) {
            return;
        }
        if (m_tstrCachedProxyUser.length() != 0 && m_tstrCachedProxyPassword.length() != 0 &&
            !set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_PROXY_PASSWORD,
                           m_tstrCachedProxyPassword.c_str()))) {
            return;
        }
    }
    // Port 0 means the caller named none: the port then comes from the request URL or its scheme.
    // Any other value overrides the one in the URL.
    if (nPort != 0 && !set(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_PORT, static_cast<long>(nPort)))) {
        return;
    }
    // libcurl's own checks give way to the TLS-context callback, which always
    // installs the session's verification.
    long rc = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_SSL_VERIFYPEER, 0L);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "CHttpSessionCurl::SetOption", rc, nullptr);
    }
    rc = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_SSL_VERIFYHOST, 0L);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "CHttpSessionCurl::SetOption", rc, nullptr);
    }
    status = rc;
}

// The handle goes first: it may still point to the lists, the post body and the error buffer,
// which libcurl does not copy. The body is then wiped before its memory is given back.
CHttpSessionCurl::~CHttpSessionCurl()
{
    if (m_hCurl != nullptr) {
        curl_easy_cleanup(m_hCurl);
    }
    wipe(m_pcOptionalPostData);
    curl_slist_free_all(m_CurlResolveList);
    curl_slist_free_all(m_RequestHeaderList);
    clearCachedProxyCredentials();
}

// Empties both texts in this object only. libcurl keeps its own copies of what was set on the
// handle, so a live session goes on authenticating with them, while GetProxyUser and
// GetProxyPassword return empty texts from then on.
void CHttpSessionCurl::clearCachedProxyCredentials()
{
    m_tstrCachedProxyUser = SecureString<std::string>();
    m_tstrCachedProxyPassword = SecureString<std::string>();
}

// Walks a fixed table and hands back a readable name for SetOption's log line along with the
// libcurl option. An option without a row yields CURLOPT_LASTENTRY, which SetOption takes as a
// refusal. A new option needs a row here and also a case in SetOption, where the argument type is
// chosen; with the row alone it ends in the default branch there.
CURLoption CHttpSessionCurl::TranslateSessionOptions(HTTP_SESSION_OPTIONS option, std::string& name)
{
    struct Row {
        HTTP_SESSION_OPTIONS option;
        CURLoption curl;
        const char* name;
    };
    // The names serve only for logging. POST_DATA maps to CURLOPT_POSTFIELDS, which keeps the
    // given pointer, so the body has to outlive the transfer; SendRequest holds a copy for that.
    static const Row kRows[] = {
        {HTTP_SESSION_OPTION_CONNECT_TIMEOUT, CURLOPT_CONNECTTIMEOUT, "CONNECTTIMEOUT"},
        {HTTP_SESSION_OPTION_FOLLOWLOCATION, CURLOPT_FOLLOWLOCATION, "FOLLOWLOCATION"},
        {HTTP_SESSION_OPTION_CONNECTION_CLOSE, CURLOPT_FORBID_REUSE, "FORBID_REUSE"},
        {HTTP_SESSION_OPTION_COOKIEFILE, CURLOPT_COOKIEFILE, "COOKIEFILE"},
        {HTTP_SESSION_OPTION_COOKIE, CURLOPT_COOKIE, "COOKIE"},
        {HTTP_SESSION_OPTION_WRITEFUNCTION, CURLOPT_WRITEFUNCTION, "WRITEFUNCTION"},
        {HTTP_SESSION_OPTION_WRITEDATA, CURLOPT_WRITEDATA, "WRITEDATA"},
        {HTTP_SESSION_OPTION_HEADERFUNCTION, CURLOPT_HEADERFUNCTION, "HEADERFUNCTION"},
        {HTTP_SESSION_OPTION_HEADERDATA, CURLOPT_HEADERDATA, "HEADERDATA"},
        {HTTP_SESSION_OPTION_PROGRESSFUNCTION, CURLOPT_PROGRESSFUNCTION, "PROGRESSFUNCTION"},
        {HTTP_SESSION_OPTION_PROGRESSDATA, CURLOPT_PROGRESSDATA, "PROGRESSDATA"},
        {HTTP_SESSION_OPTION_NOPROGRESS, CURLOPT_NOPROGRESS, "NOPROGRESS"},
        {HTTP_SESSION_OPTION_SSL_CTX_FUNCTION, CURLOPT_SSL_CTX_FUNCTION, "SSL_CTX_FUNCTION"},
        {HTTP_SESSION_OPTION_SSL_CTX_DATA, CURLOPT_SSL_CTX_DATA, "SSL_CTX_DATA"},
        {HTTP_SESSION_OPTION_USERAGENT, CURLOPT_USERAGENT, "USERAGENT"},
        {HTTP_SESSION_OPTION_BUFFERSIZE, CURLOPT_BUFFERSIZE, "BUFFERSIZE"},
        {HTTP_SESSION_OPTION_PROXY, CURLOPT_PROXY, "PROXY"},
        {HTTP_SESSION_OPTION_PROXY_PORT, CURLOPT_PROXYPORT, "PROXYPORT"},
        {HTTP_SESSION_OPTION_PORT, CURLOPT_PORT, "PORT"},
        {HTTP_SESSION_OPTION_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYPEER, "SSL_VERIFYPEER"},
        {HTTP_SESSION_OPTION_SSL_VERIFYHOST, CURLOPT_SSL_VERIFYHOST, "SSL_VERIFYHOST"},
        {HTTP_SESSION_OPTION_URL, CURLOPT_URL, "URL"},
        {HTTP_SESSION_OPTION_HEADER, CURLOPT_HTTPHEADER, "HTTPHEADER"},
        {HTTP_SESSION_OPTION_SSLVERSION, CURLOPT_SSLVERSION, "SSLVERSION"},
        {HTTP_SESSION_OPTION_ERRORBUFFER, CURLOPT_ERRORBUFFER, "ERRORBUFFER"},
        {HTTP_SESSION_OPTION_VERBOSE, CURLOPT_VERBOSE, "VERBOSE"},
        {HTTP_SESSION_OPTION_STDERR, CURLOPT_STDERR, "STDERR"},
        {HTTP_SESSION_OPTION_NOSIGNAL, CURLOPT_NOSIGNAL, "NOSIGNAL"},
        {HTTP_SESSION_OPTION_PROXY_USERNAME, CURLOPT_PROXYUSERNAME, "PROXYUSERNAME"},
        {HTTP_SESSION_OPTION_PROXY_PASSWORD, CURLOPT_PROXYPASSWORD, "PROXYPASSWORD"},
        {HTTP_SESSION_OPTION_GET, CURLOPT_HTTPGET, "HTTPGET"},
        {HTTP_SESSION_OPTION_POST, CURLOPT_POST, "POST"},
        {HTTP_SESSION_OPTION_POST_DATA, CURLOPT_POSTFIELDS, "COPYPOSTFIELDS"},
        {HTTP_SESSION_OPTION_POST_DATA_LEN, CURLOPT_POSTFIELDSIZE, "POSTFIELDSIZE"},
        {HTTP_SESSION_OPTION_LOW_SPEED_LIMIT, CURLOPT_LOW_SPEED_LIMIT, "LOW_SPEED_LIMIT"},
        {HTTP_SESSION_OPTION_LOW_SPEED_TIME, CURLOPT_LOW_SPEED_TIME, "LOW_SPEED_TIME"},
        {HTTP_SESSION_OPTION_FAILONERROR, CURLOPT_FAILONERROR, "FAILONERROR"},
        {HTTP_SESSION_OPTION_DEBUGFUNCTION, CURLOPT_DEBUGFUNCTION, "DEBUGFUNCTION"},
        {HTTP_SESSION_OPTION_RESOLVE, CURLOPT_RESOLVE, "RESOLVE"},
        {HTTP_SESSION_OPTION_TLS_CIPHERS, CURLOPT_SSL_CIPHER_LIST, "TLS12_CIPHERS"},
        {HTTP_SESSION_OPTION_TLS13_CIPHERS, CURLOPT_TLS13_CIPHERS, "TLS13_CIPHERS"},
    };
    for (const Row& row : kRows) {
        if (row.option == option) {
            name = row.name;
            return row.curl;
        }
    }
    CAPPLOG_DEBUG(DBG_Error, "Invalid option: %d", static_cast<int>(option));
    name = "!BAD OPTION!";
    return CURLOPT_LASTENTRY;
}

// Covers just the two values libcurl can report as numbers. Location and the raw header text come
// from what CurlHeader gathered, so those types end in the default branch with CURLINFO_NONE.
CURLINFO CHttpSessionCurl::TranslateQueryType(HTTP_SESSION_QUERY_TYPE type)
{
    switch (type) {
    case HTTP_SESSION_QUERY_STATUS_CODE:
        return CURLINFO_RESPONSE_CODE;
    case HTTP_SESSION_QUERY_CONTENT_LENGTH:
        return CURLINFO_CONTENT_LENGTH_DOWNLOAD_T;
    default:
        CAPPLOG_DEBUG(DBG_Error, "Invalid type: %d", static_cast<int>(type));
        return CURLINFO_NONE;
    }
}

// The value is a variable argument, so the compiler does not check it: the caller must pass
// exactly the type the matching case reads. Numbers are read as long, which is why callers write
// 0L or cast; a plain int would be undefined behaviour. A cookie takes two C strings, name and
// value. ulLastError is written only when libcurl refuses the option.
long CHttpSessionCurl::SetOption(const void* pHandle, unsigned& ulLastError, HTTP_SESSION_OPTIONS option, ...)
{
    std::string name;
    const CURLoption curlOption = TranslateSessionOptions(option, name);
    if (curlOption == CURLOPT_LASTENTRY) {
        CAPPLOG_DEBUG(DBG_Error, "bad option: %d", static_cast<int>(option));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    // Callers outside the session (the headend probe) have no handle of
    // their own and pass none: the option is for the session's handle.
    CURL* pCurl = pHandle != nullptr ? static_cast<CURL*>(const_cast<void*>(pHandle)) : m_hCurl;
    va_list args;
    va_start(args, option);
    CURLcode rc = CURLE_FAILED_INIT;
    switch (option) {
    case HTTP_SESSION_OPTION_CONNECT_TIMEOUT:
    case HTTP_SESSION_OPTION_FOLLOWLOCATION:
    case HTTP_SESSION_OPTION_CONNECTION_CLOSE:
    case HTTP_SESSION_OPTION_NOPROGRESS:
    case HTTP_SESSION_OPTION_BUFFERSIZE:
    case HTTP_SESSION_OPTION_PROXY_PORT:
    case HTTP_SESSION_OPTION_PORT:
    case HTTP_SESSION_OPTION_SSL_VERIFYPEER:
    case HTTP_SESSION_OPTION_SSL_VERIFYHOST:
    case HTTP_SESSION_OPTION_SSLVERSION:
    case HTTP_SESSION_OPTION_VERBOSE:
    case HTTP_SESSION_OPTION_NOSIGNAL:
    case HTTP_SESSION_OPTION_GET:
    case HTTP_SESSION_OPTION_POST:
    case HTTP_SESSION_OPTION_POST_DATA_LEN:
    case HTTP_SESSION_OPTION_LOW_SPEED_LIMIT:
    case HTTP_SESSION_OPTION_LOW_SPEED_TIME:
    case HTTP_SESSION_OPTION_FAILONERROR:
        rc = curl_easy_setopt(pCurl, curlOption, va_arg(args, long));
        break;
    case HTTP_SESSION_OPTION_COOKIE: {
        const char* pName = va_arg(args, const char*);
        const char* pValue = va_arg(args, const char*);
        // Name a and value b become a=b, and a null part counts as empty. Each call replaces the
        // whole cookie text set before.
        m_tstrCookie = SecureString<std::string>(pName != nullptr ? pName : "");
        m_tstrCookie += "=";
        m_tstrCookie += pValue != nullptr ? pValue : "";
        rc = curl_easy_setopt(pCurl, curlOption, m_tstrCookie.c_str());
        break;
    }
    case HTTP_SESSION_OPTION_COOKIEFILE:
    case HTTP_SESSION_OPTION_WRITEFUNCTION:
    case HTTP_SESSION_OPTION_WRITEDATA:
    case HTTP_SESSION_OPTION_HEADERFUNCTION:
    case HTTP_SESSION_OPTION_HEADERDATA:
    case HTTP_SESSION_OPTION_PROGRESSFUNCTION:
    case HTTP_SESSION_OPTION_PROGRESSDATA:
    case HTTP_SESSION_OPTION_SSL_CTX_FUNCTION:
    case HTTP_SESSION_OPTION_SSL_CTX_DATA:
    case HTTP_SESSION_OPTION_USERAGENT:
    case HTTP_SESSION_OPTION_PROXY:
    case HTTP_SESSION_OPTION_URL:
    case HTTP_SESSION_OPTION_HEADER:
    case HTTP_SESSION_OPTION_ERRORBUFFER:
    case HTTP_SESSION_OPTION_STDERR:
    case HTTP_SESSION_OPTION_PROXY_USERNAME:
    case HTTP_SESSION_OPTION_PROXY_PASSWORD:
    case HTTP_SESSION_OPTION_POST_DATA:
    case HTTP_SESSION_OPTION_DEBUGFUNCTION:
    case HTTP_SESSION_OPTION_RESOLVE:
    case HTTP_SESSION_OPTION_TLS_CIPHERS:
    case HTTP_SESSION_OPTION_TLS13_CIPHERS:
        // Strings, data pointers and callbacks all travel as void*, so a wrong pointer type goes
        // unnoticed. libcurl copies texts such as the URL or the agent name during the call; the
        // header and resolve lists, the error buffer and the post body are only pointed to.
        rc = curl_easy_setopt(pCurl, curlOption, va_arg(args, void*));
        break;
    default:
        CAPPLOG_DEBUG(DBG_Error, "unhandled CURLoption %d", static_cast<int>(curlOption));
        rc = CURLE_FAILED_INIT;
        break;
    }
    va_end(args);
    // Callers get one common status for every refusal by libcurl; the exact code survives only in
    // ulLastError and the log.
    if (rc != CURLE_OK) {
        CAPPLOG_RC(DBG_Error, "curl_easy_setopt", HTTP_SESSION_ERROR_SET_OPTION, "%s: %d %s", name.c_str(),
                   static_cast<int>(rc), curl_easy_strerror(rc));
        ulLastError = static_cast<unsigned>(rc);
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// Takes entries off the front of the list, so each is tried at most once and HandleError's retries
// must come to an end. The chosen one is kept for GetProxyServer. With a list of blank, A, B the
// first call picks A and leaves B, the next picks B, and a third fails on the empty list.
long CHttpSessionCurl::setNextProxy()
{
    if (m_hCurl == nullptr || m_tstrProxyAddressList.empty()) {
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    while (!m_tstrProxyAddressList.empty() && m_tstrProxyAddressList.front().empty()) {
        m_tstrProxyAddressList.pop_front();
    }
    // Only blank entries were left. That is an error, not leave to connect without a proxy.
    if (m_tstrProxyAddressList.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid Proxy address specified");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    m_tstrSelectedProxyAddress = m_tstrProxyAddressList.front();
    m_tstrProxyAddressList.pop_front();
    unsigned lastError = 0;
    long rc = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_PROXY, m_tstrSelectedProxyAddress.c_str());
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CHttpSessionCurl::SetOption", rc);
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// Clears the address and then the port, so nothing of a proxy setting stays on the handle. The
// port is touched only if the address was accepted, and either failure comes back as the same
// status.
long CHttpSessionCurl::setNoProxy()
{
    if (m_hCurl == nullptr) {
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    unsigned lastError = 0;
    // An empty proxy text means no proxy at all, none from the environment either.
    long rc = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_PROXY, "");
    if (rc == 0) {
        rc = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_PROXY_PORT, 0L);
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CHttpSessionCurl::SetOption", rc);
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// Prepares the handle for one request; nothing is sent until SendRequest. The host must be the one
// given to the constructor, because the certificate check and the resolve entry both use
// m_tstrServerName. With a fixed server address each call appends to the resolve list, so
// CloseRequest belongs between two requests.
long CHttpSessionCurl::OpenRequest(const std::string& tstrURL, HTTP_SESSION_REQUEST_FLAGS RequestFlags,
                                   void* /*pContext*/, HTTP_SESSION_VERB HttpVerb)
{
    URL url;
    long rc = url.setURL(tstrURL);
    CAPPLOG_RETURN_IF_FAILED("URL::URL", rc);
    // Host names compare without regard to case.
    if (CStringUtils::toLower(url.getHost()) != CStringUtils::toLower(m_tstrServerName)) {
        CAPPLOG_DEBUG(DBG_Error, "OpenRequest server mismatch, got %s, expected %s", url.getHost().c_str(),
                      m_tstrServerName.c_str());
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    unsigned lastError = 0;
    auto step = [&](long status) {
        if (status != 0) {
            CAPPLOG_ERROR_RC("CHttpSessionCurl::SetOption", status);
        }
        return status;
    };
    // Both flags are inverted on their way to libcurl: KEEP_CONNECTION gives FORBID_REUSE 0, and
    // NO_AUTO_REDIRECT gives FOLLOWLOCATION 0. With neither flag set, the connection closes after
    // the request and redirects are followed. The chain stops at the first failure, with rc
    // holding its status.
    if ((rc = step(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_URL, tstrURL.c_str()))) != 0 ||
        (rc = step(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_CONNECTION_CLOSE,
                             (RequestFlags & HTTP_SESSION_REQUEST_KEEP_CONNECTION) != 0 ? 0L : 1L))) != 0 ||
        (rc = step(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_FOLLOWLOCATION,
                             (RequestFlags & HTTP_SESSION_REQUEST_NO_AUTO_REDIRECT) != 0 ? 0L : 1L))) != 0) {
        return rc;
    }
    // A verb other than POST is sent as GET.
    const bool bPost = HttpVerb == HTTP_SESSION_VERB_POST;
    if ((rc = step(SetOption(m_hCurl, lastError, bPost ? HTTP_SESSION_OPTION_POST : HTTP_SESSION_OPTION_GET,
                             1L))) != 0) {
        return rc;
    }
    // Stored once libcurl has taken the method; SendRequest reads it to decide whether a body is
    // allowed and whether the post options need resetting afterwards.
    m_currentHttpVerb = HttpVerb;
    // A transfer that stays below 1 byte per second for 60 seconds ends with
    // CURLE_OPERATION_TIMEDOUT. This limit spares a slow download that still moves, and its error
    // code lets HandleError try the next proxy.
    if ((rc = step(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_LOW_SPEED_LIMIT, 1L))) != 0 ||
        (rc = step(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_LOW_SPEED_TIME, 60L))) != 0) {
        return rc;
    }

    // A literal host needs no lookup, and without a fixed address libcurl resolves the name
    // itself. CloseRequest tests the same condition and the two must stay alike, since it works on
    // what is stored below.
    if (isAddressLiteral(m_tstrServerName) || m_tstrServerIPAddr.empty()) {
        CAPPLOG_VERBOSE(CLC_VPN_CURL, CUST_LOG_LEVEL_1, "Not populating resolve cache for host: %s",
                        m_tstrServerName.c_str());
        return 0;
    }
    // Only an address literal goes into the entry: anything else could add
    // addresses or entries of its own to libcurl's list.
    if (!isAddressLiteral(m_tstrServerIPAddr)) {
        CAPPLOG_DEBUG(DBG_Error, "Server address for the resolve cache is not an address: %s",
                      m_tstrServerIPAddr.c_str());
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    // libcurl finds a resolve entry by host and port together, so this must be the port the
    // connection will use. The session's port comes first, then the URL's, then the scheme's
    // default: a session port of 8443 wins over 443 in the URL.
    std::string port;
    if (m_nPort != 0) {
        port = std::to_string(m_nPort);
    } else if (!url.getPort().empty()) {
        port = url.getPort();
    } else if (url.getProtocol() == URL::URLPROTOCOL_HTTP) {
        port = "80";
    } else if (url.getProtocol() == URL::URLPROTOCOL_HTTPS) {
        port = "443";
    } else {
        CAPPLOG_DEBUG(DBG_Error, "No port specified for curl resolve");
    }
    const std::string entry =
        port.empty() ? m_tstrServerName + ":" + resolveAddress(m_tstrServerIPAddr)
                     : m_tstrServerName + ":" + port + ":" + resolveAddress(m_tstrServerIPAddr);
    // curl_slist_append returns null on failure and leaves the old list intact, so storing its
    // result directly could lose the list. After an earlier CloseRequest the list starts with a
    // removal line, and libcurl drops the old address before it takes the new one.
    curl_slist* pList = curl_slist_append(m_CurlResolveList, entry.c_str());
    if (pList == nullptr) {
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
    m_CurlResolveList = pList;
    // A leading minus tells libcurl to remove an entry. For host h and port 443 the entry reads
    // h:443:address and its removal -h:443. The text is kept because CloseRequest no longer knows
    // which port was chosen.
    m_tstrResolveValueRemove = "-" + m_tstrServerName + ":" + port;
    for (curl_slist* p = m_CurlResolveList; p != nullptr; p = p->next) {
        CAPPLOG_VERBOSE(CLC_VPN_CURL, CUST_LOG_LEVEL_1, "Populating resolve cache for next request with entry: %s",
                        p->data);
    }
    // libcurl keeps the pointer, not a copy, so the list lives in a member and must not be freed
    // while a transfer uses it.
    return step(SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_RESOLVE, m_CurlResolveList));
}

// Puts a removal line in place of the spent resolve entries. Nothing reaches libcurl yet: the next
// OpenRequest appends its own entry behind this line and sets the list on the handle.
void CHttpSessionCurl::CloseRequest()
{
    if (isAddressLiteral(m_tstrServerName) || m_tstrServerIPAddr.empty()) {
        return;
    }
    // The next request first drops the old entry from libcurl's cache.
    curl_slist_free_all(m_CurlResolveList);
    m_CurlResolveList = curl_slist_append(nullptr, m_tstrResolveValueRemove.c_str());
    m_tstrResolveValueRemove.clear();
}

// Collects a header for the next SendRequest only, which frees the list after the transfer. The
// member is replaced only once the append has worked, so headers added earlier survive a failure.
long CHttpSessionCurl::SetRequestHeader(const std::string& tstrHeaderName, const std::string& tstrHeaderContents)
{
    const std::string line = tstrHeaderName + ": " + tstrHeaderContents;
    curl_slist* pList = curl_slist_append(m_RequestHeaderList, line.c_str());
    if (pList == nullptr) {
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
    m_RequestHeaderList = pList;
    return 0;
}

// Performs the request prepared by OpenRequest and blocks until libcurl is done, retries included.
// Headers and body are set for this call and taken off the handle after the transfer, so they do
// not carry over. ulLastError is written only when an attempt fails: after a retry that succeeds
// it still holds the earlier code, so the returned status decides. A null or zero-length body is
// skipped.
long CHttpSessionCurl::SendRequest(unsigned& ulLastError, bool bHandleErrors, void* pOptionalData,
                                   unsigned cbOptionalDataLen, void* /*pContext*/)
{
    unsigned lastError = 0;
    long status = 0;
    if (m_RequestHeaderList != nullptr) {
        status = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_HEADER, m_RequestHeaderList);
        CAPPLOG_RETURN_IF_FAILED("CHttpSessionCurl::SetOption", status);
    }
    // Cleared even if this request does not save to the buffer, so old data cannot pass for its
    // reply and CurlWriteBuf's limit counts from zero.
    m_vDownloadedFile.clear();
    if (pOptionalData != nullptr && cbOptionalDataLen != 0) {
        // Setting post fields would make libcurl send a POST whatever OpenRequest had chosen, so a
        // body with another verb is refused.
        if (m_currentHttpVerb != HTTP_SESSION_VERB_POST) {
            CAPPLOG_DEBUG(DBG_Error, "Cannot send data with HTTP GET");
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
        }
        wipe(m_pcOptionalPostData);
        // Room for the body and its terminator at once: growing the copy
        // would release a block that holds the body unwiped.
        std::vector<char>().swap(m_pcOptionalPostData);
        m_pcOptionalPostData.reserve(static_cast<size_t>(cbOptionalDataLen) + 1);
        const char* pBytes = static_cast<const char*>(pOptionalData);
        m_pcOptionalPostData.assign(pBytes, pBytes + cbOptionalDataLen);
        m_pcOptionalPostData.push_back('\0');
        // The length is given explicitly, so a body may contain zero bytes; libcurl would
        // otherwise stop at the first one. The terminator is not counted: a 5-byte body takes 6
        // bytes in the copy and 5 are sent.
        if ((status = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_POST_DATA_LEN,
                                static_cast<long>(cbOptionalDataLen))) != 0 ||
            (status = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_POST_DATA, m_pcOptionalPostData.data())) !=
                0) {
            CAPPLOG_ERROR_RC("CHttpSessionCurl::SetOption", status);
            return status;
        }
    }
    // Overrides a file set by SetDestinationFileHandle. The two options belong together:
    // CurlWriteBuf casts its last argument to a session, so it must not run with a file as its
    // data.
    if (m_bSaveToInternalBuffer) {
        SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_WRITEFUNCTION, &CHttpSessionCurl::CurlWriteBuf);
        SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_WRITEDATA, this);
    }

    bool bRetried = false;
    // Goes round again in two cases: HandleError switched to another proxy, or a TLS handshake
    // failed after a long wait, which is allowed once. The proxy list shrinks with each switch, so
    // the loop ends.
    for (;;) {
        // Emptied before each attempt so the log line below cannot show a message from an earlier
        // one. If libcurl writes none, its general text for the code is logged.
        m_strCurlError[0] = '\0';
        const auto started = std::chrono::steady_clock::now();
        const CURLcode rc = curl_easy_perform(m_hCurl);
        // Whole seconds, cut off and not rounded: 14.9 s counts as 14 and brings no handshake
        // retry, 15 s does.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        if (rc == CURLE_OK) {
            status = 0;
            break;
        }
        ulLastError = static_cast<unsigned>(rc);
        status = TranslateRequestErrorToStatuscode(ulLastError);
        // Without error handling the first failure is final: no proxy switch and no handshake
        // retry.
        if (!bHandleErrors) {
            break;
        }
        const bool bAgain = HandleError(ulLastError, status);
        if (!bAgain) {
            CAPPLOG_DEBUG(DBG_Informational, "curl_easy_perform error - %i %s", static_cast<int>(rc),
                          m_strCurlError[0] != '\0' ? m_strCurlError : curl_easy_strerror(rc));
        }
        // HandleError answers false for a handshake failure, so this test has to come before the
        // one that leaves the loop on that answer.
        if (seconds > 14 && rc == CURLE_SSL_CONNECT_ERROR && !bRetried) {
            CAPPLOG_DEBUG(DBG_Informational, "SSL/TLS handshake error possibly due to timeout. Retrying...");
            bRetried = true;
            continue;
        }
        if (!bAgain) {
            break;
        }
    }

    // Saving to the buffer holds for one request and has to be asked for again. The bytes stay in
    // m_vDownloadedFile until the next SendRequest.
    if (m_bSaveToInternalBuffer) {
        // Bodies nobody asked for are dropped, never written to the
        // program's standard output (libcurl's own default).
        SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_WRITEFUNCTION, &CHttpSessionCurl::CurlDiscard);
        SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_WRITEDATA, static_cast<void*>(nullptr));
        m_bSaveToInternalBuffer = false;
    }
    // The handle lets go of the list before it is freed; in the other order libcurl would be left
    // with a dangling pointer.
    if (m_RequestHeaderList != nullptr) {
        SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_HEADER, static_cast<void*>(nullptr));
        curl_slist_free_all(m_RequestHeaderList);
        m_RequestHeaderList = nullptr;
    }
    // Takes the body's pointer off the handle, so a later request cannot send it again. The copy
    // itself stays in m_pcOptionalPostData until the next body replaces it or the destructor wipes
    // it.
    if (m_currentHttpVerb == HTTP_SESSION_VERB_POST) {
        SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_POST_DATA_LEN, 0L);
        if (SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_POST_DATA, static_cast<void*>(nullptr)) != 0) {
            CAPPLOG_ERROR_RC("CHttpSessionCurl::SetOption", HTTP_SESSION_ERROR_SET_OPTION);
        }
    }
    return status;
}

// Answers whether SendRequest should try again, after switching the proxy itself. Only failures
// another proxy might cure qualify: its name not found, no connection, or a timeout. The status
// parameter is unused, so the caller's value stays as translated.
bool CHttpSessionCurl::HandleError(unsigned ulErrorCode, long& /*status*/)
{
    switch (ulErrorCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        // The list holds only proxies not yet tried. Once it is empty, or if it was never filled,
        // the failure is final.
        if (!m_tstrProxyAddressList.empty()) {
            const long rc = setNextProxy();
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CHttpSessionCurl::setNextProxy", rc);
                return false;
            }
            return true;
        }
        CAPPLOG_RC(DBG_Error, "CHttpSessionCurl::HandleError", HTTP_SESSION_ERROR_SEND_REQUEST, "%u", ulErrorCode);
        return false;
    case CURLE_OK:
    // No log line here, because ServerCertVerifyCB logs why it refuses a certificate.
    case CURLE_PEER_FAILED_VERIFICATION:
        return false;
    default:
        CAPPLOG_RC(DBG_Error, "CHttpSessionCurl::HandleError", HTTP_SESSION_ERROR_SEND_REQUEST, "%u", ulErrorCode);
        return false;
    }
}

// Codes without a case, among them a proxy name that cannot be resolved, are logged and become
// HTTP_SESSION_ERROR_SEND_REQUEST. The certificate case depends on m_uiCertErrorBitmap, which
// ServerCertVerify fills during the handshake, so the translation belongs after the transfer.
long CHttpSessionCurl::TranslateRequestErrorToStatuscode(unsigned ulCurlCode) const
{
    switch (ulCurlCode) {
    case CURLE_OK:
        return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
        return HTTP_SESSION_ERROR_DNS_RESOLUTION;
    case CURLE_COULDNT_CONNECT:
        return HTTP_SESSION_ERROR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return HTTP_SESSION_ERROR_TIMEOUT;
    case CURLE_GOT_NOTHING:
        return HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
    case CURLE_SSL_CERTPROBLEM:
        return HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_PEER_FAILED_VERIFICATION:
        // libcurl tells only that the certificate was refused. The stored findings separate a
        // failed pin check from other causes.
        return (m_uiCertErrorBitmap & CERT_CONFIRM_PIN_FAILED) != 0 ? HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED
                                                                    : HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    default:
        CAPPLOG_DEBUG(DBG_Warning, "Unexpected curl error: %d", static_cast<int>(ulCurlCode));
        return HTTP_SESSION_ERROR_SEND_REQUEST;
    }
}

// libcurl calls this once per complete header line, including the status line and the blank line
// at the end. Raw lines are joined in m_tstrResponseHeaders, and those with a colon also go into
// the map. Any result other than the length would make libcurl abort, so the length is returned
// even when a pointer is null.
size_t CHttpSessionCurl::CurlHeader(char* pData, size_t size, size_t count, void* pSession)
{
    CHttpSessionCurl* pThis = static_cast<CHttpSessionCurl*>(pSession);
    const size_t length = size * count;
    if (pThis == nullptr || pData == nullptr) {
        return length;
    }
    const std::string line(pData, length);
    pThis->m_tstrResponseHeaders += line;
    // The first colon splits the line and later ones stay in the value: Location: a:80 gives
    // Location and a:80. A line without a colon is kept only in the raw text. A name that comes
    // twice keeps its last value.
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        pThis->m_ResponseHeadersMap[CStringUtils::removeLeadingAndTrailingWhitespaces(line.substr(0, colon))] =
            CStringUtils::removeLeadingAndTrailingWhitespaces(line.substr(colon + 1));
    }
    return length;
}

// Writes a body to the FILE* given to SetDestinationFileHandle, which libcurl passes back as the
// last argument. The stream's position serves as the count of bytes so far, so the limit covers
// the whole file and not a single chunk.
size_t CHttpSessionCurl::CurlWrite(char* pData, size_t size, size_t count, void* pFile)
{
    FILE* pStream = static_cast<FILE*>(pFile);
    const long written = std::ftell(pStream);
    const size_t length = size * count;
    // The chunk is compared with the room left, since adding it to the total could overflow. With
    // a limit of 100 and 90 written, 10 bytes pass and 11 are refused. A negative position means
    // ftell failed.
    if (written < 0 || length > sm_uiMaxFileBytes - static_cast<size_t>(written)) {
        CAPPLOG_DEBUG(DBG_Error, "Download larger than %zu bytes refused", sm_uiMaxFileBytes);
        return 0;  // libcurl ends the transfer with a write error
    }
    // fwrite counts items while libcurl expects bytes, hence the multiplication. A short write, as
    // on a full disk, gives a smaller number and ends the transfer.
    return std::fwrite(pData, size, count, pStream) * size;
}

// Claims the bytes as taken, because a smaller number would make libcurl fail the transfer.
size_t CHttpSessionCurl::CurlDiscard(char* /*pData*/, size_t size, size_t count, void* /*pUnused*/)
{
    return size * count;
}

// Collects the reply in m_vDownloadedFile. SendRequest empties the vector first and bytes are
// added here only within the limit, so the subtraction cannot wrap. The limit also holds for
// replies that announce no length.
size_t CHttpSessionCurl::CurlWriteBuf(char* pData, size_t size, size_t count, void* pSession)
{
    CHttpSessionCurl* pThis = static_cast<CHttpSessionCurl*>(pSession);
    const size_t length = size * count;
    if (length > sm_uiMaxBufferBytes - pThis->m_vDownloadedFile.size()) {
        CAPPLOG_DEBUG(DBG_Error, "Reply body larger than %zu bytes refused", sm_uiMaxBufferBytes);
        return 0;  // libcurl ends the transfer with a write error
    }
    pThis->m_vDownloadedFile.insert(pThis->m_vDownloadedFile.end(), pData, pData + length);
    return length;
}

// Called because the constructor turns on verbose output, which libcurl would otherwise write to
// standard error. libcurl requires 0 as the result.
int CHttpSessionCurl::CurlTrace(CURL* /*pCurl*/, curl_infotype type, char* pData, size_t size, void* /*pSession*/)
{
    // Only libcurl's own informational lines, and none that names a cookie
    // or a credential: headers and data may carry them.
    CurlTrace::LogInfoText(type, pData, size);
    return 0;
}

// OpenSSL reads 0 as no certificate and goes on with the handshake, leaving it to the server
// whether to accept that.
int CHttpSessionCurl::ClientCertRequestCB(SSL*, X509**, EVP_PKEY**)
{
    return 0;  // a session never presents a client certificate
}

// Runs after libcurl has built the TLS context for a connection and before the handshake. Any
// result but CURLE_OK ends the attempt, so a null session or context stops the connection instead
// of leaving it with libcurl's own checks switched off.
CURLcode CHttpSessionCurl::CurlSslCtx(CURL* /*pCurl*/, void* pSslCtx, void* pSession)
{
    CHttpSessionCurl* pThis = static_cast<CHttpSessionCurl*>(pSession);
    if (pThis == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Received NULL curl session");
        return CURLE_FAILED_INIT;
    }
    SSL_CTX* pCtx = static_cast<SSL_CTX*>(pSslCtx);
    if (pCtx == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Received NULL SSL context");
        return CURLE_FAILED_INIT;
    }
    TlsContext::Settings settings;
    settings.verify = &CHttpSessionCurl::ServerCertVerifyCB;
#ifdef QUILLON_TEST_SEAMS
    if (pThis->m_eCertTrustMode == HTTP_CERT_TRUST_ANY) {
        settings.verify = nullptr;
    }
#endif
    // Comes back as the pSession argument of ServerCertVerifyCB, which is static and has no other
    // way to reach the session.
    settings.verifyArg = pThis;
    settings.requirePeerCert = true;
    settings.noTickets = true;
    settings.clientCert = &CHttpSessionCurl::ClientCertRequestCB;
    settings.anyRefusalFails = true;
    settings.protocolWord = "SSL";
    return TlsContext::Prepare(pCtx, settings);
}

// Turns a session status into OpenSSL's answer. The two are opposite: 0 is success as a status,
// but here 1 accepts and 0 refuses, which fails the handshake.
int CHttpSessionCurl::ServerCertVerifyCB(X509_STORE_CTX* pStoreCtx, void* pSession)
{
    CHttpSessionCurl* pThis = static_cast<CHttpSessionCurl*>(pSession);
    if (pStoreCtx == nullptr || pThis == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Unable to verify server certificate due to invalid NULL parameter.");
        return 0;
    }
    const long rc = pThis->ServerCertVerify(pStoreCtx);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "CHttpSessionCurl::ServerCertVerify", rc, nullptr);
        return 0;
    }
    return 1;
}

// Decides in one of two ways. A known thumbprint must match exactly, and the supplied function is
// then not called. With none known, the function judges the chain, and the accepted certificate's
// thumbprint is stored for later handshakes of this session. A missing context or function is
// refused in both cases.
long CHttpSessionCurl::ServerCertVerify(X509_STORE_CTX* pStoreCtx)
{
    if (pStoreCtx == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Unable to verify server certificate due to invalid NULL parameter.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    if (m_pCryptoContext == nullptr || m_fpCryptoVerifyCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Unable to verify server certificate due to invalid verification functions.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    X509* pLeaf = X509_STORE_CTX_get0_cert(pStoreCtx);
    // SHA-1 gives 20 bytes, so the thumbprint has 40 hex digits. The arrays are sized for
    // OpenSSL's largest digest, two digits per byte and one more place.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (pLeaf == nullptr || X509_digest(pLeaf, EVP_sha1(), digest, &digestLength) != 1) {
        CAPPLOG_DEBUG(DBG_Error, "X509_digest failed");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    unsigned hexLength = sizeof hex;
    long rc = CBinHex::bin2hex(digest, digestLength, hex, hexLength);
    CAPPLOG_RETURN_IF_FAILED("CBinHex::bin2hex", rc);
    const std::string thumbprint(hex, 2 * digestLength);
    if (!m_tstrTrustedServerCertHash.empty()) {
        // Compared as text, so a hash given to the constructor must be written just as bin2hex
        // writes it, letter case included.
        if (thumbprint == m_tstrTrustedServerCertHash) {
            return 0;
        }
        CAPPLOG_DEBUG(DBG_Error, "Terminating connection because the server certificate has changed. This is "
                                 "unexpected and a possible security threat.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    uint32_t findings = 0;
    rc = m_fpCryptoVerifyCert(m_pCryptoContext, pStoreCtx, CERT_CONTEXT_SSL, m_tstrServerName, m_eCertTrustMode,
                              m_tstrTrustedServerCertHash, findings);
    // The creator's function verified the chain under its policy and decided
    // on its findings; nobody here can be asked about a certificate it did
    // not accept, so only what it accepted is trusted.
    if (rc != 0) {
        // Kept for TranslateRequestErrorToStatuscode, which runs after libcurl has reduced this
        // refusal to an error code of its own.
        m_uiCertErrorBitmap |= findings;
        CAPPLOG_RC(DBG_Warning, "CHttpSessionCurl::fpCryptoVerifyCert", rc, nullptr);
        return rc;
    }
    // From now on the comparison above decides: a reconnect that meets another certificate fails,
    // even if the function would accept that one.
    m_tstrTrustedServerCertHash = thumbprint;
    return 0;
}

// Looks in the map CurlHeader filled; value is left alone when the name is missing.
long CHttpSessionCurl::getHeader(const std::string& name, std::string& value) const
{
    auto it = m_ResponseHeadersMap.find(name);
    if (it == m_ResponseHeadersMap.end()) {
        return HTTP_SESSION_ERROR_HEADER_NOT_FOUND;
    }
    value = it->second;
    return 0;
}

// Numbers come from libcurl as 8 bytes, texts from the headers CurlHeader gathered. If the buffer
// is null or too small, the needed size goes to pulBufferLength and the caller can ask again with
// that much room. On success the length is not updated.
long CHttpSessionCurl::HttpQueryHeaders(unsigned& ulLastError, HTTP_SESSION_QUERY_TYPE QueryType, void* pBuffer,
                                        unsigned* pulBufferLength, unsigned* /*pulIndex*/)
{
    // The cast makes a negative value large, so one comparison rejects both ends. It relies on
    // HTTP_SESSION_QUERY_CUSTOM being the highest type.
    if (static_cast<unsigned>(QueryType) > HTTP_SESSION_QUERY_CUSTOM) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid type: %d", static_cast<int>(QueryType));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    if (QueryType == HTTP_SESSION_QUERY_CUSTOM) {
        return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
    }
    if (pulBufferLength == nullptr) {
        return HTTP_SESSION_ERROR_NULL_POINTER;
    }
    if (QueryType == HTTP_SESSION_QUERY_STATUS_CODE || QueryType == HTTP_SESSION_QUERY_CONTENT_LENGTH) {
        // 8 is the size of the int64_t copied below, so even a status code needs a 64-bit
        // variable.
        if (pBuffer == nullptr || *pulBufferLength < 8) {
            *pulBufferLength = 8;
            return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
        }
        int64_t value = 0;
        CURLcode rc;
        if (QueryType == HTTP_SESSION_QUERY_STATUS_CODE) {
            long code = 0;
            rc = curl_easy_getinfo(m_hCurl, CURLINFO_RESPONSE_CODE, &code);
            value = code;
        } else {
            curl_off_t length = 0;
            rc = curl_easy_getinfo(m_hCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            value = length;
        }
        if (rc != CURLE_OK) {
            ulLastError = static_cast<unsigned>(rc);
            CAPPLOG_RC(DBG_Error, "curl_easy_getinfo", HTTP_SESSION_ERROR_QUERY_INFO, "%d", static_cast<int>(rc));
            return HTTP_SESSION_ERROR_QUERY_INFO;
        }
        std::memcpy(pBuffer, &value, sizeof value);
        return 0;
    }
    std::string text;
    // Location has its own lookup; the types left over get the complete header text.
    if (QueryType == HTTP_SESSION_QUERY_LOCATION) {
        long rc = getHeader("Location", text);
        CAPPLOG_RETURN_IF_FAILED("CHttpSessionCurl::getHeader", rc);
    } else {
        text = m_tstrResponseHeaders;
    }
    // One byte more than the text, for the terminator: 10 characters need 11.
    if (pBuffer == nullptr || *pulBufferLength < text.size() + 1) {
        *pulBufferLength = static_cast<unsigned>(text.size() + 1);
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(pBuffer, text.c_str(), text.size() + 1);
    return 0;
}

// The result is zeroed before the query, so a failed query leaves 0. libcurl also gives 0, with
// success, while no response has come in.
long CHttpSessionCurl::GetStatusCode(unsigned& ulLastError, unsigned* pHttpStatusCode)
{
    ulLastError = 0;
    if (pHttpStatusCode == nullptr) {
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    *pHttpStatusCode = 0;
    uint64_t value = 0;
    unsigned length = sizeof value;
    long rc = HttpQueryHeaders(ulLastError, HTTP_SESSION_QUERY_STATUS_CODE, &value, &length, nullptr);
    if (rc != 0) {
        return rc;
    }
    if (value > 0xFFFFFFFFull) {
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    *pHttpStatusCode = static_cast<unsigned>(value);
    return 0;
}

// Works like GetStatusCode. The signed length lands in an unsigned variable, so a negative one
// turns into a huge number and is refused, as is a body of 4 GiB or more: 4294967295 bytes pass,
// 4294967296 do not.
long CHttpSessionCurl::GetContentLength(unsigned& ulLastError, unsigned* pFileSize)
{
    ulLastError = 0;
    if (pFileSize == nullptr) {
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    *pFileSize = 0;
    uint64_t value = 0;
    unsigned length = sizeof value;
    long rc = HttpQueryHeaders(ulLastError, HTTP_SESSION_QUERY_CONTENT_LENGTH, &value, &length, nullptr);
    if (rc != 0) {
        return rc;
    }
    // Unknown lengths come as -1, which does not fit.
    if (value > 0xFFFFFFFFull) {
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    *pFileSize = static_cast<unsigned>(value);
    return 0;
}

long CHttpSessionCurl::GetResponseHeaders(unsigned& /*ulLastError*/, std::string& tstrHeaders)
{
    tstrHeaders = m_tstrResponseHeaders;
    return 0;
}

// Shared by the three proxy getters. The room must exceed the text length because the terminator
// goes along: abc needs 4, and 3 fails. rBufLen comes back as the needed size in both cases, so a
// first call with a null buffer tells how much to allocate.
long CHttpSessionCurl::copyOut(const std::string& text, char* pBuffer, unsigned long& rBufLen)
{
    if (pBuffer != nullptr && text.size() < rBufLen) {
        std::memcpy(pBuffer, text.c_str(), text.size() + 1);
        rBufLen = text.size() + 1;
        return 0;
    }
    rBufLen = text.size() + 1;
    return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
}

// Gives the proxy selected last, whether or not it worked. If none was ever selected the text is
// empty, which still takes one byte.
long CHttpSessionCurl::GetProxyServer(char* pBuffer, unsigned long& rBufLen)
{
    return copyOut(m_tstrSelectedProxyAddress, pBuffer, rBufLen);
}

long CHttpSessionCurl::GetProxyUser(char* pBuffer, unsigned long& rBufLen)
{
    return copyOut(m_tstrCachedProxyUser, pBuffer, rBufLen);
}

long CHttpSessionCurl::GetProxyPassword(char* pBuffer, unsigned long& rBufLen)
{
    return copyOut(m_tstrCachedProxyPassword, pBuffer, rBufLen);
}

// Sends later bodies to a file. hFile must be a FILE*, as CurlWrite casts it to one, and it has to
// stay open until SendRequest returns. The setting lasts over several requests, but one that saves
// to the internal buffer replaces it and leaves discarding in place. A null handle changes nothing
// and counts as success.
long CHttpSessionCurl::SetDestinationFileHandle(void* hFile)
{
    if (hFile == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "SetDestinationFileHandle NULL parameter.");
        return 0;
    }
    unsigned lastError = 0;
    long rc = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_WRITEFUNCTION, &CHttpSessionCurl::CurlWrite);
    if (rc == 0) {
        rc = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_WRITEDATA, hFile);
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CHttpSessionCurl::SetOption", rc);
    }
    return rc;
}

// When on, libcurl fails a transfer whose HTTP status is 400 or higher, and SendRequest returns
// HTTP_SESSION_ERROR_SEND_REQUEST, since that code has no case of its own. When off, such a reply
// counts as a success and only GetStatusCode tells it apart.
long CHttpSessionCurl::SetFailOnHttpError(bool bFail)
{
    unsigned lastError = 0;
    long rc = SetOption(m_hCurl, lastError, HTTP_SESSION_OPTION_FAILONERROR, bFail ? 1L : 0L);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("SetOption", rc);
    }
    return rc;
}
