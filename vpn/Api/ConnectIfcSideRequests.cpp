// Logout, package location, update file and downloader requests.
#include "Api/ConnectIfc.h"

STATUSCODE ConnectIfc::requestLogout(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}

STATUSCODE ConnectIfc::getUpdateFileContent(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}

STATUSCODE ConnectIfc::getDownloader(ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}

std::string ConnectIfc::getBaseURL(ConnectIfcData&, int, bool)
{
    return std::string();
}

std::string ConnectIfc::getBaseURLFromAggConfig(ConnectIfcData&)
{
    return std::string();
}

std::string ConnectIfc::getBaseURLFromCfgCookie(ConnectIfcData&, int, bool)
{
    return std::string();
}

std::string ConnectIfc::getPackageURL(ConnectIfcData&)
{
    return std::string();
}

int ConnectIfc::GetPackageSlot(std::string)
{
    return 0;
}

void ConnectIfc::TrimSlashes(std::string&) {}
