#include "Api/ClientIfcBase.h"

std::string ClientIfcBase::getStateText(VPNState state, VPNSubState, NETENV_STATE, const std::string& tstrConnectedHost)
{
    std::string text;
    switch (state) {
    case CONNECTED:
        text = "Connected";
        break;
    case RECONNECTING:
        text = "Reconnecting";
        break;
    case CONNECTING:
        text = "Connecting";
        break;
    case DISCONNECTING:
        text = "Disconnecting";
        break;
    case DISCONNECTED:
        text = "Disconnected";
        break;
    case PAUSING:
        text = "Pausing";
        break;
    case PAUSED:
        text = "Paused";
        break;
    default:
        text = "Unknown";
        break;
    }
    if (!tstrConnectedHost.empty() && state == CONNECTED) {
        text += " to " + tstrConnectedHost;
    }
    return text;
}
