#include "Common/DNS/DnsHostsFile.h"

#include <cstring>
#include <strings.h>

#include "TestSeams.h"

namespace DnsHostsFile {

namespace {

constexpr size_t kMaxLine = 255;                // characters, newline not counted
constexpr size_t kLineBuffer = kMaxLine + 2;    // one more to tell a longer line, and the terminator

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits a line (comment already cut) into its words.
size_t words(char* line, char* out[], size_t max)
{
    size_t n = 0;
    char* p = line;
    while (*p != '\0' && n < max) {
        while (*p != '\0' && isBlank(*p)) {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        out[n++] = p;
        while (*p != '\0' && !isBlank(*p)) {
            ++p;
        }
        if (*p != '\0') {
            *p++ = '\0';
        }
    }
    return n;
}

// True when the line answers the question; fills the answer.
bool lineAnswers(char* line, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
                 DNS_RESPONSE_RECORD& rAnswer)
{
    if (char* hash = std::strchr(line, '#')) {
        *hash = '\0';
    }
    char* word[kLineBuffer / 2];
    const size_t n = words(line, word, sizeof word / sizeof word[0]);
    if (n < 2) {
        return false;
    }
    const bool v4 = CIPAddr::IsIPv4Address(word[0]);
    const bool v6 = !v4 && CIPAddr::IsIPv6Address(word[0]);
    if (!v4 && !v6) {
        return false;
    }
    long status = 0;
    const CIPAddr addr(status, word[0]);
    if (status != 0) {
        return false;
    }
    if (uiQueryType == DNS_TYPE_PTR) {
        if (addr != rPtrAddr) {
            return false;
        }
        rAnswer.type = DNS_TYPE_PTR;
        rAnswer.ttl = 0;
        rAnswer.text = word[1];
        return true;
    }
    if ((uiQueryType == DNS_TYPE_A) != v4) {
        return false;
    }
    for (size_t i = 1; i < n; ++i) {
        if (strcasecmp(word[i], rName.c_str()) == 0 && std::strlen(word[i]) == rName.size()) {
            rAnswer.type = uiQueryType;
            rAnswer.ttl = 0;
            rAnswer.ip_addr = addr;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string Path() { return TestSeams::EtcRoot() + "/hosts"; }

long Search(FILE* pFile, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
            DNS_RESPONSE_RECORD& rAnswer)
{
    if (uiQueryType != DNS_TYPE_A && uiQueryType != DNS_TYPE_AAAA && uiQueryType != DNS_TYPE_PTR) {
        return DNSREQUEST_ERROR_NOT_INITIALIZED;
    }
    if (pFile == nullptr) {
        return DNSREQUEST_ERROR_FILE_OPEN_FAILED;
    }
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, pFile) != nullptr) {
        const size_t length = std::strlen(line);
        const bool complete = length > 0 && line[length - 1] == '\n';
        if (!complete && !std::feof(pFile)) {
            // Longer than a line may be: skip the rest of it.
            int c;
            while ((c = std::fgetc(pFile)) != EOF && c != '\n') {
            }
            continue;
        }
        if (length - (complete ? 1 : 0) > kMaxLine) {
            continue;
        }
        if (lineAnswers(line, uiQueryType, rName, rPtrAddr, rAnswer)) {
            return 0;
        }
    }
    return std::ferror(pFile) ? DNSREQUEST_ERROR_FILE_READ_FAILED : DNSREQUEST_ERROR_HOST_NOT_FOUND;
}

long Query(const std::string& rPath, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
           DNS_RESPONSE_RECORD& rAnswer)
{
    if (uiQueryType != DNS_TYPE_A && uiQueryType != DNS_TYPE_AAAA && uiQueryType != DNS_TYPE_PTR) {
        return DNSREQUEST_ERROR_NOT_INITIALIZED;
    }
    FILE* file = std::fopen(rPath.c_str(), "re");
    if (file == nullptr) {
        return DNSREQUEST_ERROR_FILE_OPEN_FAILED;
    }
    const long status = Search(file, uiQueryType, rName, rPtrAddr, rAnswer);
    std::fclose(file);
    return status;
}

}  // namespace DnsHostsFile
