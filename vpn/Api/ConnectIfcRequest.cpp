// Request preparation and cookies.
#include "Api/ConnectIfc.h"

const char* const ConnectIfc::sm_cookieStrs[3] = {"quorvel=", "quorvelc=", "ClientCertAuthFailed"};

STATUSCODE ConnectIfc::initTransportData(ConnectIfcData&, unsigned int&) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::sendRequest(ConnectIfcData&, const std::string&, int, bool, bool, const std::string&) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::changeHttpRequestType(ConnectIfcData&, bool) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
SecureString<std::string> ConnectIfc::getRequestString(ConnectIfcData&, const char*, BOOL) { return {}; }
SecureString<std::string> ConnectIfc::getRequestStringFromCredentials(ConnectIfcData&, const char*, BOOL) { return {}; }
STATUSCODE ConnectIfc::AddPersistentHeaders() { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
void ConnectIfc::populatePlintHeader(const std::string&, const std::string&) {}
void ConnectIfc::SetAggregateAuthFlag(ConnectIfcData&, const CHttpHeaderResponse&) {}
void ConnectIfc::convertContentTypeToXML(ConnectIfcData&) {}
bool ConnectIfc::getCookie(CookieType, std::string&) { return false; }
bool ConnectIfc::hasCookie(CookieType) { return false; }
void ConnectIfc::TrimWhiteSpace(std::string&) {}
