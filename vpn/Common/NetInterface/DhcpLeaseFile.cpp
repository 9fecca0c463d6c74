/*
 * Reads a DHCP client's lease file line by line and finds the server that granted a given address.
 * FindServer collects facts about one record at a time and accepts its server at the closing
 * brace, while ExtractAddress parses the single lines. Its NETINTERFACE_ERROR_NOT_APPLICABLE
 * result means that the line is about something else, which keeps the scan going.
 */
#include "Common/NetInterface/DhcpLeaseFile.h"

#include "Common/Base/CStringUtils.h"
#include "Common/Logging/CAppLog.h"
#include "errors/NETINTERFACEErrors.h"

namespace DhcpLeaseFile {

long ExtractAddress(const std::string& strWithAddr, const std::string& strPrefix, const std::string& strSuffix,
                    CIPAddr& rAddr)
{
    rAddr = CIPAddr();
    const size_t at = strWithAddr.find(strPrefix);
    if (at == std::string::npos) {
        return NETINTERFACE_ERROR_NOT_APPLICABLE;
    }
    std::string text = strWithAddr.substr(at + strPrefix.size());
    const size_t end = strSuffix.empty() ? std::string::npos : text.find(strSuffix);
    if (end != std::string::npos) {
        text.erase(end);
    }
    text = CStringUtils::removeLeadingAndTrailingWhitespaces(text);
    const long rc = rAddr.setIPAddress(text.c_str());
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CIPAddr::setIPAddress", rc, "invalid IP address %s", text.c_str());
        rAddr = CIPAddr();
    }
    return rc;
}

namespace {

// One lease record ("lease { ... }") being read.
struct Record {
    bool open = false;
    bool fixedAddressFound = false;
    bool serverFound = false;
    // Once set, the remaining lines of the record are passed over until its closing brace.
    bool irrelevant = false;
    CIPAddr candidate;
};

}  // namespace

// A later matching record overwrites an earlier one, so the last in the file wins; dhclient
// appends new leases at the end. A record still open at end of file is ignored.
long FindServer(std::istream& rIn, const std::string& rFileName, const CIPAddr& rIfAddr, CIPAddr& rServer)
{
    rServer = CIPAddr();
    Record record;
    std::string line;
    while (std::getline(rIn, line)) {
        if (!record.open) {
            record.open = line.find('{') != std::string::npos;
            continue;
        }
        if (line.find('}') != std::string::npos) {
            if (record.fixedAddressFound && record.serverFound && !record.irrelevant) {
                rServer = record.candidate;
            }
            record = Record();
            continue;
        }
        if (!record.fixedAddressFound && !record.irrelevant) {
            CIPAddr fixed;
            const long rc = ExtractAddress(line, "fixed-address", ";", fixed);
            if (rc == 0) {
                if (fixed == rIfAddr) {
                    record.fixedAddressFound = true;
                } else {
                    record.irrelevant = true;
                    continue;
                }
            } else if (rc != NETINTERFACE_ERROR_NOT_APPLICABLE) {
                CAPPLOG_RC(DBG_Error, "CNetInterface::extractIPAddrFromString", rc, "DHCP lease record line %s",
                           line.c_str());
                record.irrelevant = true;
            }
        }
        // The server line may come before or after the fixed address. ExtractAddress resets its
        // output even on unrelated lines, so without the serverFound check the next line would
        // wipe the candidate.
        if (!record.serverFound && !record.irrelevant) {
            const long rc = ExtractAddress(line, "option dhcp-server-identifier", ";", record.candidate);
            if (rc == 0) {
                if (record.candidate.isIPv6Addr() == rIfAddr.isIPv6Addr()) {
                    record.serverFound = true;
                } else {
                    record.irrelevant = true;
                }
            } else if (rc != NETINTERFACE_ERROR_NOT_APPLICABLE) {
                CAPPLOG_RC(DBG_Error, "CNetInterface::extractIPAddrFromString", rc, "DHCP lease record line %s",
                           line.c_str());
                record.irrelevant = true;
            }
        }
    }
    // End of file also stops the loop, so bad() singles out a real read error; a server found
    // before it is discarded.
    if (rIn.bad()) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to read from file %s", rFileName.c_str());
        rServer = CIPAddr();
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return rServer.isZero() ? static_cast<long>(NETINTERFACE_ERROR_DHCP_SERVER_NOT_FOUND) : 0;
}

}  // namespace DhcpLeaseFile
