#pragma once
// The hosts file as a source of answers, looked at before any name server.
// A line is an address followed by names (the first is the canonical name,
// the rest aliases); '#' starts a comment. Names match whole, without regard
// to ASCII case. A line longer than 255 characters is skipped, not trusted in
// part. Answers carry TTL 0 and are never cached.
#include <cstdio>
#include <string>
#include <vector>

#include "Common/DNS/DnsRecords.h"
#include "StatusCode.h"
#include "errors/DNSREQUESTErrors.h"

namespace DnsHostsFile {

// One usable line: its address and its names, as written.
struct Entry {
    CIPAddr addr;
    bool v4 = false;
    std::vector<std::string> names;
};

// The hosts file of this machine ("/etc/hosts" under the /etc seam).
std::string Path();

// The usable lines of an open file, in order, read to its end or to the
// first read error: DNSREQUEST_ERROR_FILE_READ_FAILED then, with the lines
// before it kept.
long Read(FILE* pFile, std::vector<Entry>& rEntries);

// The first of the lines that answers: type 1 from IPv4 lines, 28 from IPv6
// lines, both for the name; type 12 the first name of the first line whose
// address equals rPtrAddr. DNSREQUEST_ERROR_HOST_NOT_FOUND without a match,
// DNSREQUEST_ERROR_NOT_INITIALIZED for any other type.
long Find(const std::vector<Entry>& rEntries, unsigned uiQueryType, const std::string& rName,
          const CIPAddr& rPtrAddr, DNS_RESPONSE_RECORD& rAnswer);

// Read and Find over an open file: a match found before a read error still
// answers, else the read error is the result.
long Search(FILE* pFile, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
            DNS_RESPONSE_RECORD& rAnswer);

// The same over the file at rPath; DNSREQUEST_ERROR_FILE_OPEN_FAILED when it
// cannot be opened. The lines read are kept for the next call, process-wide,
// and read again only when a stat of rPath shows another file or a change
// (device, inode, size, modification or change time); so a lookup costs one
// stat, not an open and a scan of the file.
long Query(const std::string& rPath, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
           DNS_RESPONSE_RECORD& rAnswer);

}  // namespace DnsHostsFile
