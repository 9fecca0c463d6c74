// Posture requests: stub, version file, file list, token poll and bypass.
#include "Api/ConnectIfc.h"

const size_t ConnectIfc::sm_RLMApiStateTimeoutValues[4] = {300000, 14400000, 1200000, 540000};

STATUSCODE ConnectIfc::getRLMStub(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}

STATUSCODE ConnectIfc::getRLMUpdateFileContent(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}

STATUSCODE ConnectIfc::getRlmDllFileContent(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}

STATUSCODE ConnectIfc::checkRLMTokenValidity(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}

STATUSCODE ConnectIfc::doRLMBypass(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}
