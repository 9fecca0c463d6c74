#pragma once
// Statistics report texts written by hand from the report's layout, shared
// by the tests of the model and of the export.
#include <string>

#include "ProductVersion.h"

namespace statstexts {

// The first three lines of both the report and the log text.
inline std::string header() { return std::string("Tavik Quillon Version ") + VPN_CLIENT_VERSION + "\n\nVPN Stats\n"; }

// The report of statistics that hold nothing: only the headings.
inline std::string emptyReport()
{
    return header() +
           "    Connection State:  Not Available\n"
           "\n"
           "Protocol Info\n"
           "\n"
           "Tunnel Mode (IPv4): Not Available\n"
           "Tunnel Mode (IPv6): Not Available\n"
           "\n"
           "Routes\n"
           "Firewall Rules\n";
}

}  // namespace statstexts
