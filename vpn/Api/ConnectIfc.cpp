// The gateway exchange object, connect and send.
#include "Api/ConnectIfc.h"

#include "Api/CTransport.h"

ConnectIfc::ConnectIfc(STATUSCODE& rStatus, ConnectProtocolType, IConnectIfcCB* pConnectIfcCB)
    : m_pConnectIfcCB(pConnectIfcCB)
{
    rStatus = CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}

ConnectIfc::~ConnectIfc()
{
    delete m_oTransport;
}

void ConnectIfc::setHttpNotAllowed(bool bNotAllowed)
{
    m_bHttpNotAllowed = bNotAllowed;
}

STATUSCODE ConnectIfc::connect(ConnectIfcData&) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::send(ConnectIfcData&) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::prepareConnect(ConnectIfcData&, unsigned int&) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::connectThroughProxies(ConnectIfcData&, unsigned int) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::connectDirect(ConnectIfcData&, unsigned int, bool) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::attemptFirstRequest(ConnectIfcData&, unsigned int) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::afterFirstAnswer(ConnectIfcData&) { return CONNECTIFC_ERROR_NOT_IMPLEMENTED; }
STATUSCODE ConnectIfc::connectOutcome(ConnectIfcData&, STATUSCODE status) { return status; }
void ConnectIfc::acceptAnswer(ConnectIfcData&) {}
bool ConnectIfc::isCertAuthFailedCookieSet() { return false; }
void ConnectIfc::storeGroupURLCookie(ConnectIfcData&) {}
