#pragma once
// The connection manager's companion for one-time-token pages. One exists
// per connection manager and only the manager calls it. Recognising the
// token pages comes with the token prompts; until then it never answers a
// page by itself.
#include <string>

#include "StatusCode.h"
#include "errors/SDIMGRErrors.h"

class ClientIfcBase;

class SDIMgr {
public:
    explicit SDIMgr(ClientIfcBase& clientIfc) : m_rClientIfc(clientIfc) {}
    virtual ~SDIMgr() = default;
    SDIMgr(const SDIMgr&) = delete;
    SDIMgr& operator=(const SDIMgr&) = delete;

    // Authentication types of a token form, direct and relayed through a
    // proxy server.
    static inline const std::string sm_tstrSDIAuthType = "sdi";
    static inline const std::string sm_tstrSDIProxyAuthType = "sdi-via-proxy";

    // Whether the next page is answered without the user: never yet.
    bool isAutomaticResponse() const { return false; }

private:
    ClientIfcBase& m_rClientIfc;  // where notices go
};
