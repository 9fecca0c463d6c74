/*
 * Turns the text of a hosts file into a list of entries and answers A, AAAA and PTR questions from
 * it. Search works on a stream the caller has opened: Read fills a list through parseLine and
 * words, then Find scans it. Query does the same for a path, but keeps the list in one
 * process-wide Kept object under its mutex and rereads when the path or Identity differs. In both,
 * a match wins over a read error.
 */
#include "Common/DNS/DnsHostsFile.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

#include "TestSeams.h"

namespace DnsHostsFile {

namespace {

constexpr size_t kMaxLine = 255;                // characters, newline not counted
// With 257 bytes fgets stores up to 256 characters: a line of 255 and its newline fits whole,
// while one of 256 fills the buffer before its newline is seen.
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
        // Points into the caller's buffer, so the words last only until that buffer is
        // overwritten.
        out[n++] = p;
        while (*p != '\0' && !isBlank(*p)) {
            ++p;
        }
        // Ends the word in place; on the last word p must stay on the existing terminator, or the
        // loop would run past the line.
        if (*p != '\0') {
            *p++ = '\0';
        }
    }
    return n;
}

// True when the line has an address and at least one name.
bool parseLine(char* line, Entry& rEntry)
{
    if (char* hash = std::strchr(line, '#')) {
        *hash = '\0';
    }
    // 128 slots are enough for the longest line: 255 characters hold at most 128 one-letter words
    // with 127 blanks between them.
    char* word[kLineBuffer / 2];
    const size_t n = words(line, word, sizeof word / sizeof word[0]);
    if (n < 2) {
        return false;
    }
    const bool v4 = CIPAddr::IsIPv4Address(word[0]);
    if (!v4 && !CIPAddr::IsIPv6Address(word[0])) {
        return false;
    }
    long status = 0;
    const CIPAddr addr(status, word[0]);
    if (status != 0) {
        return false;
    }
    rEntry.addr = addr;
    rEntry.v4 = v4;
    // Copies the words into strings, because Read reuses the line buffer for the next line.
    rEntry.names.assign(word + 1, word + n);
    return true;
}

// What tells one state of the file from another.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    timespec ctime{};

    explicit Identity(const struct stat& st)
        : dev(st.st_dev), ino(st.st_ino), size(st.st_size), mtime(st.st_mtim), ctime(st.st_ctim)
    {
    }
    Identity() = default;
    bool operator==(const Identity& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// The last file read, for every lookup of the process.
struct Kept {
    // Guards all the fields below; Query holds it through the reread and the search, so no lookup
    // sees a half-filled list.
    std::mutex lock;
    bool valid = false;
    std::string path;
    Identity identity;
    std::vector<Entry> entries;
};

Kept& kept()
{
    // Never destroyed: a lookup on another thread may run while the process
    // exits.
    static Kept* const instance = new Kept;
    return *instance;
}

}  // namespace

std::string Path() { return TestSeams::EtcRoot() + "/hosts"; }

long Read(FILE* pFile, std::vector<Entry>& rEntries)
{
    rEntries.clear();
    if (pFile == nullptr) {
        return DNSREQUEST_ERROR_FILE_OPEN_FAILED;
    }
    char line[kLineBuffer];
    Entry entry;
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
        if (parseLine(line, entry)) {
            rEntries.push_back(std::move(entry));
            // The move left the entry in an unspecified state, so the next line starts from a
            // fresh one.
            entry = Entry();
        }
    }
    // fgets returns null both at the end of the file and on an error; only ferror tells them
    // apart.
    return std::ferror(pFile) ? static_cast<long>(DNSREQUEST_ERROR_FILE_READ_FAILED) : 0L;
}

long Find(const std::vector<Entry>& rEntries, unsigned uiQueryType, const std::string& rName,
          const CIPAddr& rPtrAddr, DNS_RESPONSE_RECORD& rAnswer)
{
    if (uiQueryType != DNS_TYPE_A && uiQueryType != DNS_TYPE_AAAA && uiQueryType != DNS_TYPE_PTR) {
        return DNSREQUEST_ERROR_NOT_INITIALIZED;
    }
    for (const Entry& entry : rEntries) {
        if (uiQueryType == DNS_TYPE_PTR) {
            if (entry.addr != rPtrAddr) {
                continue;
            }
            rAnswer.type = DNS_TYPE_PTR;
            rAnswer.ttl = 0;
            // front() relies on parseLine accepting no line without a name; a list built elsewhere
            // must keep that rule.
            rAnswer.text = entry.names.front();
            return 0;
        }
        // An AAAA question on an IPv4 line compares false with true and skips it; a name listed
        // for both families thus answers each type from its own line.
        if ((uiQueryType == DNS_TYPE_A) != entry.v4) {
            continue;
        }
        for (const std::string& name : entry.names) {
            // The sizes are compared first because strncasecmp looks only at the given length:
            // "host" would otherwise match "hostname".
            if (name.size() == rName.size() && strncasecmp(name.data(), rName.data(), name.size()) == 0) {
                rAnswer.type = uiQueryType;
                rAnswer.ttl = 0;
                rAnswer.ip_addr = entry.addr;
                return 0;
            }
        }
    }
    return DNSREQUEST_ERROR_HOST_NOT_FOUND;
}

long Search(FILE* pFile, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
            DNS_RESPONSE_RECORD& rAnswer)
{
    // Checked before Read, so an unsupported type leaves the stream where it was.
    if (uiQueryType != DNS_TYPE_A && uiQueryType != DNS_TYPE_AAAA && uiQueryType != DNS_TYPE_PTR) {
        return DNSREQUEST_ERROR_NOT_INITIALIZED;
    }
    std::vector<Entry> entries;
    const long readStatus = Read(pFile, entries);
    const long found = Find(entries, uiQueryType, rName, rPtrAddr, rAnswer);
    return found == DNSREQUEST_ERROR_HOST_NOT_FOUND && readStatus != 0 ? readStatus : found;
}

long Query(const std::string& rPath, unsigned uiQueryType, const std::string& rName, const CIPAddr& rPtrAddr,
           DNS_RESPONSE_RECORD& rAnswer)
{
    if (uiQueryType != DNS_TYPE_A && uiQueryType != DNS_TYPE_AAAA && uiQueryType != DNS_TYPE_PTR) {
        return DNSREQUEST_ERROR_NOT_INITIALIZED;
    }
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    struct stat st;
    if (stat(rPath.c_str(), &st) != 0) {
        // Drops the kept lines, so a file that has vanished no longer answers from memory.
        k.valid = false;
        k.entries.clear();
        return DNSREQUEST_ERROR_FILE_OPEN_FAILED;
    }
    if (!k.valid || k.path != rPath || !(k.identity == Identity(st))) {
        // Cleared before the reread, so that leaving early by any path below forces a new read
        // next time.
        k.valid = false;
        FILE* file = std::fopen(rPath.c_str(), "re");
        if (file == nullptr) {
            k.entries.clear();
            return DNSREQUEST_ERROR_FILE_OPEN_FAILED;
        }
        // The identity of what was read, not of what was stat'ed before: a
        // file replaced in between is read again at the next lookup.
        struct stat opened;
        // Taken before reading: if the file changes during Read, the kept identity is the older
        // one and the next stat differs from it.
        const bool known = fstat(fileno(file), &opened) == 0;
        const long readStatus = Read(file, k.entries);
        std::fclose(file);
        // A partial list, or one without an identity to compare later, serves this one lookup and
        // is then dropped.
        if (readStatus != 0 || !known) {
            const long found = Find(k.entries, uiQueryType, rName, rPtrAddr, rAnswer);
            k.entries.clear();
            return found == DNSREQUEST_ERROR_HOST_NOT_FOUND && readStatus != 0 ? readStatus : found;
        }
        k.path = rPath;
        k.identity = Identity(opened);
        k.valid = true;
    }
    return Find(k.entries, uiQueryType, rName, rPtrAddr, rAnswer);
}

}  // namespace DnsHostsFile
