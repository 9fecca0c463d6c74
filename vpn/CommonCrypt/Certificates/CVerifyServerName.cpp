#include "CommonCrypt/Certificates/CVerifyServerName.h"

#include <cstring>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddr.h"

namespace {

bool hasNul(const std::string& text) { return std::memchr(text.data(), 0, text.size()) != nullptr; }

// Lower case without one trailing dot: "Host.Example." and "host.example"
// name the same host. Every byte counts: a NUL inside would otherwise end
// the comparison early ("gateway.test\0.evil" read as "gateway.test").
std::string canonicalName(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!lower.empty() && lower.back() == '.') {
        lower.pop_back();
    }
    return lower;
}

// The address an identity or an IP alternative name stands for; false for
// anything but a strictly written IPv4 or IPv6 address.
bool parseAddress(const std::string& text, CIPAddr& rAddress)
{
    if (text.empty() || std::memchr(text.data(), 0, text.size()) != nullptr) {
        return false;
    }
    long rc = 0;
    CIPAddr address(rc, text.c_str());
    if (rc != 0) {
        return false;
    }
    rAddress = address;
    return true;
}

std::string joined(const std::list<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

long reportMismatch(const std::string& identity, bool bCommonNames, const std::list<std::string>& candidates)
{
    const std::string report = "Server Name:\n" + identity + "\n" +
                               (bCommonNames ? "Common Name(s):\n" : "Subject Alternate Name(s):\n") +
                               joined(candidates);
    CAPPLOG_RC(DBG_Error, "CVerifyServerName::VerifyCertName", CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
               "Certificate name verification has failed.\n\n%s", report.c_str());
    return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}

}  // namespace

long CVerifyServerName::VerifyCertName(const std::string& rtstrServerIDStr, const CSubjectAltName& rSubjectAltNames,
                                       const std::list<std::string>& rltstrCommonNames)
{
    const std::list<std::string>& sanDns = rSubjectAltNames.GetDnsName();
    const std::list<std::string>& sanIp = rSubjectAltNames.GetIpAddress();
    if (rtstrServerIDStr.empty() || (sanDns.empty() && sanIp.empty() && rltstrCommonNames.empty())) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }

    if (hasNul(rtstrServerIDStr)) {
        return reportMismatch(rtstrServerIDStr, false, {});
    }
    CIPAddr identityAddress;
    if (parseAddress(rtstrServerIDStr, identityAddress)) {
        // An address is vouched for only by an address entry: a DNS entry or
        // a common name that reads like the address proves nothing.
        for (const std::string& entry : sanIp) {
            CIPAddr entryAddress;
            if (parseAddress(entry, entryAddress) && entryAddress.isIPv6Addr() == identityAddress.isIPv6Addr() &&
                entryAddress == identityAddress) {
                return 0;
            }
        }
        return reportMismatch(rtstrServerIDStr, false, sanIp);
    }

    // A DNS alternative name retires the common names; address entries
    // cannot name a host, so a certificate holding only those is judged by
    // its common names, as OpenSSL's own host check does.
    const bool bCommonNames = sanDns.empty();
    const std::list<std::string>& candidates = bCommonNames ? rltstrCommonNames : sanDns;
    const std::string identity = canonicalName(rtstrServerIDStr);
    std::list<std::string> wildcards;
    for (const std::string& candidate : candidates) {
        if (hasNul(candidate)) {
            // A name whose length and text length differ is refused, never cut.
            CAPPLOG_DEBUG(DBG_Warning, "Certificate name with an embedded NUL refused (%zu bytes)", candidate.size());
            continue;
        }
        const std::string name = canonicalName(candidate);
        if (name.find('*') != std::string::npos) {
            wildcards.push_back(name);
        } else if (!name.empty() && name == identity) {
            return 0;
        }
    }
    for (const std::string& pattern : wildcards) {
        const long rc = compareWildcardCertName(identity, pattern);
        if (rc == 0) {
            return 0;
        }
        if (rc != CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            CAPPLOG_ERROR_RC("CCapiCertUtils::matchCertName", rc);
            return rc;
        }
    }
    return reportMismatch(rtstrServerIDStr, bCommonNames, candidates);
}

long CVerifyServerName::compareWildcardCertName(const std::string& rtstrServerName,
                                                const std::string& rtstrCertHostName)
{
    const std::string server = canonicalName(rtstrServerName);
    const std::string pattern = canonicalName(rtstrCertHostName);
    if (pattern.find('*') == std::string::npos) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (hasNul(server) || hasNul(pattern)) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    // "*." and then a name of at least two non-empty labels, with no other star.
    const std::string rest = pattern.size() > 2 ? pattern.substr(2) : std::string();
    const bool bAcceptable = pattern.compare(0, 2, "*.") == 0 && rest.find('*') == std::string::npos &&
                             rest.find('.') != std::string::npos && rest.front() != '.' &&
                             rest.find("..") == std::string::npos && rest.back() != '.';
    if (!bAcceptable) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    const size_t firstDot = server.find('.');
    if (firstDot == std::string::npos || firstDot == 0 || server.compare(firstDot + 1, std::string::npos, rest) != 0) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    return 0;
}
