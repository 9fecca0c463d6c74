/*
 * Picks a User-Agent text by format; the agent form is fixed, the other three known forms carry
 * the product version, and an unknown value falls through to a default text.
 */
#include "Common/Utility/QVUserAgent.h"

#include "ProductVersion.h"

std::string QVUserAgent::GenerateUserAgent(QV_USERAGENT_FORMAT eFormat)
{
    const std::string version = VPN_CLIENT_VERSION;
    switch (eFormat) {
    case QV_USERAGENT_AGENT:
        return "Tavik Glimmerway VPN Agent for Linux";
    case QV_USERAGENT_API:
        return "Glimmerway Linux_64 " + version;
    case QV_USERAGENT_DOWNLOADER:
        return "Glimmerway Downloader Linux_64 " + version;
    case QV_USERAGENT_SAML_FRAGMENT:
        return "Glimmerway/" + version + " (linux-64)";
    }
    return "Unknown Glimmerway UserAgent";
}
