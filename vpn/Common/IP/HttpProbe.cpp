/*
 * Sends one GET to a gateway and reports how the exchange went. SendHttpProbe turns the gateway's
 * name into a URL, builds a session for it, applies the optional time limits and proxy
 * credentials, sends the request and fills in the results the options ask for. Failures before the
 * request is sent end the probe, except that the optional settings are only logged; a failed query
 * after an answer leaves its result unset. PROXY_DATA carries the proxy credentials and wipes its
 * own copies on assignment and destruction.
 */
#include "Common/IP/HttpProbe.h"

#include <list>
#include <memory>

#include "Common/HttpSession/CHttpSessionCurl.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/SecureString.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"

namespace {

const unsigned kReceiveBufferBytes = 0x4000;
const unsigned kLocationBufferBytes = 512;

}  // namespace

// Old credentials are wiped before the new ones are copied in, because plain string assignment may
// free the old buffer as it is or leave the tail of a longer password behind a shorter one. The
// self-assignment test matters for the same reason: without it the wipe would destroy the very
// strings about to be copied.
PROXY_DATA& PROXY_DATA::operator=(const PROXY_DATA& other)
{
    if (this != &other) {
        determineProxy = other.determineProxy;
        proxyServer = other.proxyServer;
        SecureString<std::string>::Reset(proxyUser);
        SecureString<std::string>::Reset(proxyPswd);
        proxyUser = other.proxyUser;
        proxyPswd = other.proxyPswd;
    }
    return *this;
}

PROXY_DATA::~PROXY_DATA()
{
    SecureString<std::string>::Reset(proxyUser);
    SecureString<std::string>::Reset(proxyPswd);
}

long HttpProbe::SendHttpProbe(const std::string& tstrSG, bool bUseHttps, bool bInitOpenSsl, unsigned short nPort,
                              const std::string& tstrUserAgent, unsigned nTimeout, const PROXY_DATA& proxyData,
                              unsigned options, HTTP_PROBE_RESULTS& results, unsigned nStallSeconds)
{
    // The last error and the location are left as the caller had them.
    results.uiRtt = 0;
    results.uiHttpStatusCode = 0;
    results.tstrResponseHeaders.clear();

    URL url;
    long rc = url.setURL(tstrSG);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("URL::URL", rc);
        return rc;
    }
    const std::string probeURL = url.getURL(bUseHttps ? URL::URLPROTOCOL_HTTPS : URL::URLPROTOCOL_HTTP);

    std::list<std::string> proxies;
    if (!proxyData.proxyServer.empty()) {
        proxies.push_back(proxyData.proxyServer);
    }
    // No verification function: nothing is trusted, and the handshake's end
    // is what an https probe measures.
    std::unique_ptr<IHttpSession> session(new CHttpSessionCurl(
        rc, probeURL, std::string(), proxies, std::string(), std::string(), std::string(), tstrUserAgent, nPort,
        bUseHttps, bInitOpenSsl, HTTP_CERT_TRUST_PROMPT_ALL, std::string(), nullptr, nullptr, kReceiveBufferBytes,
        nullptr, nullptr));
    if (rc != 0) {
        CAPPLOG_ERROR_RC("IHttpSession", rc);
        return rc;
    }

    rc = session->OpenRequest(probeURL, HTTP_SESSION_REQUEST_FLAGS_PROBE, nullptr, HTTP_SESSION_VERB_GET);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("IHttpSession::OpenRequest", rc);
        return rc;
    }
    if ((rc = session->SetRequestHeader("X-Brisvane-Version", "1")) != 0 ||
        (rc = session->SetRequestHeader("Connection", "Close")) != 0) {
        CAPPLOG_ERROR_RC("IHttpSession::SetRequestHeader", rc);
        return rc;
    }

    // Set-up that fails below only costs the probe that setting.
    unsigned setupError = 0;
    // NOSIGNAL goes first because libcurl may otherwise use a signal to time out a name lookup,
    // which does not suit probes running in several threads. The connect time-out is set only once
    // that has been accepted.
    if (nTimeout != 0) {
        long setupRc = session->SetOption(nullptr, setupError, HTTP_SESSION_OPTION_NOSIGNAL, 1L);
        if (setupRc == 0) {
            setupRc = session->SetOption(nullptr, setupError, HTTP_SESSION_OPTION_CONNECT_TIMEOUT,
                                         static_cast<long>(nTimeout));
        }
        if (setupRc != 0) {
            CAPPLOG_ERROR_RC("IHttpSession::SetOption", setupRc);
        }
    }
    // Both options are needed: with a limit of 1 and nStallSeconds of 3, a transfer that stays
    // below one byte a second for three seconds is ended.
    if (nStallSeconds != 0) {
        long setupRc = session->SetOption(nullptr, setupError, HTTP_SESSION_OPTION_LOW_SPEED_LIMIT, 1L);
        if (setupRc == 0) {
            setupRc = session->SetOption(nullptr, setupError, HTTP_SESSION_OPTION_LOW_SPEED_TIME,
                                         static_cast<long>(nStallSeconds));
        }
        if (setupRc != 0) {
            CAPPLOG_ERROR_RC("IHttpSession::SetOption", setupRc);
        }
    }
    // The credentials go over whole: a cut password would only ever fail.
    if (!proxyData.proxyUser.empty()) {
        long setupRc =
            session->SetOption(nullptr, setupError, HTTP_SESSION_OPTION_PROXY_USERNAME, proxyData.proxyUser.c_str());
        // A password is handed over only behind an accepted user name.
        if (setupRc == 0 && !proxyData.proxyPswd.empty()) {
            setupRc = session->SetOption(nullptr, setupError, HTTP_SESSION_OPTION_PROXY_PASSWORD,
                                         proxyData.proxyPswd.c_str());
        }
        if (setupRc != 0) {
            CAPPLOG_ERROR_RC("IHttpSession::SetOption", setupRc);
        }
    }

    // Without error handling: neither another proxy nor a second handshake
    // may stretch the measured time.
    const uint32_t started = (options & HTTP_PROBE_RETURN_RTT) != 0 ? GetCurrentTimeMillis() : 0;
    unsigned lastError = 0;
    rc = session->SendRequest(lastError, false, nullptr, 0, nullptr);
    if ((options & HTTP_PROBE_RETURN_RTT) != 0) {
        // Taken before rc is looked at, so a failed probe has a time too. The unsigned 32-bit
        // difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10 gives
        // 0x20, 32 ms.
        results.uiRtt = static_cast<uint32_t>(GetCurrentTimeMillis() - started);
    }
    if ((options & HTTP_PROBE_RETURN_LAST_ERROR) != 0) {
        results.uiLastError = lastError;
    }
    // A bad-status result is still an answer: a 407 from the proxy or a 404 goes on to the queries
    // below and the probe returns 0.
    if (rc != 0 && rc != HTTP_SESSION_ERROR_BAD_STATUS) {
        CAPPLOG_RC(DBG_Error, "IHttpSession::SendRequest", rc, "Last Error: %i", static_cast<int>(lastError));
        return rc;
    }

    unsigned queryError = 0;
    if ((options & HTTP_PROBE_RETURN_ALL_HEADERS) != 0) {
        session->GetResponseHeaders(queryError, results.tstrResponseHeaders);
    }
    // The location needs the code as well, to tell whether the answer is a redirect, so asking for
    // the location alone fills in the status code too.
    if ((options & (HTTP_PROBE_RETURN_STATUSCODE | HTTP_PROBE_RETURN_LOCATION)) != 0) {
        unsigned code = 0;
        long queryRc = session->GetStatusCode(queryError, &code);
        if (queryRc != 0) {
            CAPPLOG_RC(DBG_Error, "IHttpSession::GetStatusCode", queryRc, "Last Error: %i",
                       static_cast<int>(queryError));
        } else {
            results.uiHttpStatusCode = code;
            // tstrLocation keeps the caller's value for codes such as 200 or 404 and when the
            // query fails.
            if (code >= 300 && code <= 399 && (options & HTTP_PROBE_RETURN_LOCATION) != 0) {
                char location[kLocationBufferBytes] = {};
                unsigned size = sizeof location;
                queryRc = session->HttpQueryHeaders(queryError, HTTP_SESSION_QUERY_LOCATION, location, &size, nullptr);
                if (queryRc != 0) {
                    CAPPLOG_ERROR_RC("IHttpSession::HttpQueryHeaders", queryRc);
                } else {
                    results.tstrLocation = location;
                }
            }
        }
    }
    return 0;
}
