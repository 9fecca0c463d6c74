#pragma once
// One probe request to a secure gateway: how long it took, libcurl's result
// and, when the request completed, the status code, the raw response headers
// and the redirect target. Headend selection calls it from one thread per
// headend to rank the gateways by round-trip time, and once through the
// configured proxy to learn whether that proxy demands authentication.
//
//   HttpProbe::HTTP_PROBE_RESULTS results;
//   long rc = HttpProbe::SendHttpProbe("gw.example.com", true, false, 0, userAgent, 10, PROXY_DATA(),
//                                      HttpProbe::HTTP_PROBE_RETURN_STATUSCODE |
//                                          HttpProbe::HTTP_PROBE_RETURN_LAST_ERROR | HttpProbe::HTTP_PROBE_RETURN_RTT,
//                                      results);
//
// Every call builds its own HTTP session, sends one GET on a connection of
// its own without following redirects, and destroys the session; calls share
// nothing and may run side by side. No certificate is trusted: an https probe
// ends with HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE once the server's
// certificate has arrived, and the time up to then is the round trip.
#include <cstdint>
#include <string>

// The probe's proxy settings; the user name and password are wiped when the
// record goes away.
struct PROXY_DATA {
    bool determineProxy = false;  // for the caller; the probe does not read it
    std::string proxyServer;      // host or host:port as libcurl takes it; empty: direct
    std::string proxyUser;
    std::string proxyPswd;

    PROXY_DATA() = default;
    PROXY_DATA(const PROXY_DATA&) = default;
    PROXY_DATA& operator=(const PROXY_DATA& other);  // wipes the credentials it replaces
    ~PROXY_DATA();
};

class HttpProbe {
public:
    struct HTTP_PROBE_RESULTS {
        uint32_t uiRtt = 0;  // milliseconds
        uint32_t uiHttpStatusCode = 0;
        uint32_t uiLastError = 0;  // libcurl's result code of the request
        std::string tstrResponseHeaders;
        std::string tstrLocation;
    };

    // What the probe fills in.
    enum HTTP_PROBE_OPTIONS {
        HTTP_PROBE_RETURN_ALL_HEADERS = 1,
        HTTP_PROBE_RETURN_STATUSCODE = 2,
        HTTP_PROBE_RETURN_LAST_ERROR = 4,
        HTTP_PROBE_RETURN_RTT = 8,
        HTTP_PROBE_RETURN_LOCATION = 16,
    };

    // tstrSG is a host or URL; its scheme gives way to bUseHttps and a
    // non-zero nPort to its port. nTimeout is the connect time-out in seconds
    // (0: libcurl's own). Returns 0 for any HTTP answer, else the session's
    // status. uiRtt and uiLastError are filled on failure too; the status
    // code, headers and location only after an answer. A non-zero
    // nStallSeconds ends a probe whose connection stays silent (less than a
    // byte a second) that long, where the session would wait a minute: a
    // caller with a deadline bounds each probe by the time it has left.
    static long SendHttpProbe(const std::string& tstrSG, bool bUseHttps, bool bInitOpenSsl, unsigned short nPort,
                              const std::string& tstrUserAgent, unsigned nTimeout, const PROXY_DATA& proxyData,
                              unsigned options, HTTP_PROBE_RESULTS& results, unsigned nStallSeconds = 0);
};
