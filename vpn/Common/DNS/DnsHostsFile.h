#pragma once
// The hosts file as a source of answers, looked at before any name server.
// A line is an address followed by names (the first is the canonical name,
// the rest aliases); '#' starts a comment. Names match whole, without regard
// to ASCII case. A line longer than 255 characters is skipped, not trusted in
// part. Answers carry TTL 0 and are never cached.
#include <cstdio>
#include <string>

#include "Common/DNS/DnsRecords.h"
#include "StatusCode.h"
#include "errors/DNSREQUESTErrors.h"

namespace DnsHostsFile {

// The hosts file of this machine ("/etc/hosts" under the /etc seam).
std::string Path();

// Searches an open file: type 1 answers from IPv4 lines, 28 from IPv6 lines,
// both for the name; type 12 answers the first name of the first line whose
// address equals rPtrAddr. DNSREQUEST_ERROR_HOST_NOT_FOUND without a match,
// DNSREQUEST_ERROR_FILE_READ_FAILED on a read error,
// DNSREQUEST_ERROR_NOT_INITIALIZED for any other type.
long Search(FILE* pFile, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
            DNS_RESPONSE_RECORD& rAnswer);

// The same over the file at rPath; DNSREQUEST_ERROR_FILE_OPEN_FAILED when it
// cannot be opened.
long Query(const std::string& rPath, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
           DNS_RESPONSE_RECORD& rAnswer);

}  // namespace DnsHostsFile
