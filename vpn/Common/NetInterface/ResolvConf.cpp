#include "Common/NetInterface/ResolvConf.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace ResolvConf {
namespace {

// The rest of the line after a keyword that is followed by a blank or a tab,
// blanks and tabs skipped; false when the line does not start with it.
bool keywordValue(const std::string& rLine, const char* pKeyword, std::string& rValue)
{
    const size_t len = std::strlen(pKeyword);
    if (rLine.compare(0, len, pKeyword) != 0 || rLine.size() <= len || (rLine[len] != ' ' && rLine[len] != '\t')) {
        return false;
    }
    const size_t start = rLine.find_first_not_of(" \t", len);
    rValue = start == std::string::npos ? std::string() : rLine.substr(start);
    return true;
}

std::string firstToken(const std::string& rText)
{
    return rText.substr(0, rText.find_first_of(" \t\n"));
}

bool parseNameServer(const std::string& rValue, CIPAddr& rServer)
{
    std::string token = firstToken(rValue);
    in_addr v4{};
    if (!token.empty() && inet_aton(token.c_str(), &v4) != 0) {
        return rServer.setIPAddress(&v4, sizeof(v4)) == 0;
    }
    // An IPv6 server may carry a "%scope"; the address is what comes before.
    token = token.substr(0, token.find('%'));
    in6_addr v6{};
    if (inet_pton(AF_INET6, token.c_str(), &v6) > 0) {
        return rServer.setIPAddress(&v6, sizeof(v6)) == 0;
    }
    return false;
}

}  // namespace

void Read(std::istream& rIn, std::vector<CIPAddr>& rServers, std::string& rDomain)
{
    rServers.clear();
    rDomain.clear();
    bool haveDomain = false;
    std::string line;
    std::string value;
    while (std::getline(rIn, line)) {
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (keywordValue(line, "domain", value) || keywordValue(line, "search", value)) {
            // The last domain or search line wins; its first name is the domain.
            if (!value.empty()) {
                rDomain = firstToken(value);
                haveDomain = true;
            }
        } else if (keywordValue(line, "nameserver", value) && rServers.size() < kMaxNameServers) {
            CIPAddr server;
            if (parseNameServer(value, server)) {
                rServers.push_back(server);
            }
        }
    }
    if (rServers.empty()) {
        // The resolver asks the local host when the file names no server.
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        CIPAddr local;
        local.setIPAddress(&loopback, sizeof(loopback));
        rServers.push_back(local);
    }
    if (!haveDomain) {
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof(host) - 1) == 0) {
            const char* dot = std::strchr(host, '.');
            if (dot != nullptr) {
                rDomain = dot + 1;
            }
        }
    }
}

}  // namespace ResolvConf
