#pragma once
// Tests reach the internal operations of the gateway exchange through this
// one friend. Every test program of the Api folder shares it, so it is
// defined once, here (one definition per program).
#include <string>

#include "Api/CTransport.h"
#include "Api/ConnectIfc.h"

class ConnectIfcInspector {
public:
    static CTransport* transport(ConnectIfc& c) { return c.m_oTransport.get(); }
    static void setState(ConnectIfc& c, ConnectIfcState s) { c.m_eConnState = s; }

    static STATUSCODE initTransportData(ConnectIfc& c, ConnectIfcData& d, unsigned int& timeout)
    {
        return c.initTransportData(d, timeout);
    }
    static STATUSCODE sendRequest(ConnectIfc& c, ConnectIfcData& d, const std::string& url, int timeout,
                                  bool clientCert, bool get, const std::string& request)
    {
        return c.sendRequest(d, url, timeout, clientCert, get, request);
    }
    static STATUSCODE changeHttpRequestType(ConnectIfc& c, ConnectIfcData& d, bool get)
    {
        return c.changeHttpRequestType(d, get);
    }
    static std::string getRequestString(ConnectIfc& c, ConnectIfcData& d, const char* separator, BOOL escape)
    {
        return c.getRequestString(d, separator, escape);
    }
    static std::string getRequestStringFromCredentials(ConnectIfc& c, ConnectIfcData& d, const char* separator,
                                                       BOOL escape)
    {
        return c.getRequestStringFromCredentials(d, separator, escape);
    }
    static void populatePlintHeader(ConnectIfc& c, const std::string& key, const std::string& dhKey)
    {
        c.populatePlintHeader(key, dhKey);
    }
    static void SetAggregateAuthFlag(ConnectIfc& c, ConnectIfcData& d, const CHttpHeaderResponse& h)
    {
        c.SetAggregateAuthFlag(d, h);
    }
    static void convertContentTypeToXML(ConnectIfc& c, ConnectIfcData& d) { c.convertContentTypeToXML(d); }
    static bool getCookie(ConnectIfc& c, ConnectIfc::CookieType t, std::string& v) { return c.getCookie(t, v); }
    static bool hasCookie(ConnectIfc& c, ConnectIfc::CookieType t) { return c.hasCookie(t); }
    static void TrimWhiteSpace(std::string& text) { ConnectIfc::TrimWhiteSpace(text); }
    static STATUSCODE handleRedirects(ConnectIfc& c, ConnectIfcData& d) { return c.handleRedirects(d); }
    // What a connect makes of its transport's status.
    static STATUSCODE connectOutcome(ConnectIfc& c, ConnectIfcData& d, STATUSCODE status)
    {
        return c.connectOutcome(d, status);
    }
    // As while the wait page is polled for the posture token.
    static void setCheckingRlmTokenValidity(ConnectIfc& c, bool checking) { c.m_bCheckingRlmTokenValidity = checking; }
};
