// Following the gateway's redirects after a request of connect or send.
#include "Api/ConnectIfc.h"

STATUSCODE ConnectIfc::handleRedirects(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}
