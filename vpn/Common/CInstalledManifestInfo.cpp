/*
 * Keeps a list of installed components in step with a small binary file. The constructor picks the
 * root directory, builds the file name and loads the list once; lookups and edits then work on the
 * list alone, and changes reach the disk when WriteFile runs. Loading passes a count of unread
 * bytes through the read helpers, so that no length taken from the file can reach past its end.
 * Writing uses the mirror-image helpers to build the new content in memory and hands it over in
 * one piece. Two static methods answer questions about the local update text and the older product
 * without needing an object from the caller.
 */
#include "Common/CInstalledManifestInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CStringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"

namespace {

const char kManifestFileName[] = "VPNManifest.dat";
const char kUpdateTxtFileName[] = "update.txt";
const char kOlderProductDirectory[] = "glimmerway";
const char kCoreFileId[] = "VPNCore";
const char kReadFunction[] = "CInstalledManifestInfo::readManifestData";
const char kWriteFunction[] = "CInstalledManifestInfo::writeManifestData";

// This pair must stay within what isAcceptedVersion takes, or files written here could not be
// loaded again.
const unsigned int kWrittenMajorVersion = 1;
const unsigned int kWrittenMinorVersion = 0;

// Package records are kept and written back. Content records are read only to get past their two
// strings. An unknown record is its type number alone.
enum RecordKind { RECORD_PACKAGE, RECORD_CONTENT, RECORD_UNKNOWN };

// Takes the raw number because a type read from a file may lie outside the enumeration. The UNUSED
// values, ANY and UNKNOWN fall to the default and count as unknown.
RecordKind kindOf(unsigned int type)
{
    switch (type) {
    case MANIFEST_FILE_TYPE_MSI:
    case MANIFEST_FILE_TYPE_EXE:
    case MANIFEST_FILE_TYPE_SCRIPT:
    case MANIFEST_FILE_TYPE_DMG:
    case MANIFEST_FILE_TYPE_RPM:
    case MANIFEST_FILE_TYPE_DEB:
        return RECORD_PACKAGE;
    case MANIFEST_FILE_TYPE_L10N_CLIENT:
    case MANIFEST_FILE_TYPE_PROFILE:
    case MANIFEST_FILE_TYPE_L10N_TRANSFORM:
    case MANIFEST_FILE_TYPE_OEM_TRANSFORM:
    case MANIFEST_FILE_TYPE_BINARY:
    case MANIFEST_FILE_TYPE_RESOURCE:
        return RECORD_CONTENT;
    default:
        return RECORD_UNKNOWN;
    }
}

// Major 0 is taken with any minor, major 1 only with minor 0: 0.7 and 1.0 pass, 1.1 and 2.0 do
// not.
bool isAcceptedVersion(unsigned int major, unsigned int minor)
{
    return major == 0 || (major == 1 && minor == 0);
}

// "/opt/x//" becomes "/opt/x", while a lone "/" stays, because the loop stops at one character. An
// empty path comes back empty.
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string suiteRoot() { return withoutTrailingSlashes(TestSeams::InstallRoot()); }

// The older product was installed beside the suite: "/opt/tavik/glimmerway"
// next to "/opt/tavik/quillon".
std::string olderProductRoot()
{
    const std::string root = suiteRoot();
    const size_t slash = root.rfind('/');
    // For "/opt/tavik/quillon" the last slash is at 10, so the parent is "/opt/tavik". A root
    // directly below "/", or one without a slash, gives an empty parent and so "/glimmerway".
    const std::string parent = slash == std::string::npos || slash == 0 ? std::string() : root.substr(0, slash);
    return parent + "/" + kOlderProductDirectory;
}

void logStreamFailure(const char* callee, const std::string& path)
{
    // Saved before anything else, since later library calls may change errno.
    const int err = errno;
    CAPPLOG_RC(DBG_Error, callee, static_cast<unsigned>(err), "%s: %s", path.c_str(), strerror(err));
}

}  // namespace

// The name is fixed here and used again by WriteFile, so an object writes back to the file it was
// loaded from. Any value other than QV_Manifest_Path selects the suite's root.
CInstalledManifestInfo::CInstalledManifestInfo(eManifestDataPath ePath)
    : m_tstrFilename((ePath == QV_Manifest_Path ? olderProductRoot() : suiteRoot()) + "/" + kManifestFileName)
{
    loadInstalledFileData();
}

void CInstalledManifestInfo::loadInstalledFileData()
{
    // A missing manifest is an ordinary state: the list stays empty and nothing is logged.
    if (!fileExists(m_tstrFilename)) {
        return;
    }
    std::ifstream in(m_tstrFilename, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        logStreamFailure("fstream::open", m_tstrFilename);
        return;
    }
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure, hence the signed type and the test for a negative size before the
    // value becomes unsigned.
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) {
        logStreamFailure("fstream::seekg", m_tstrFilename);
        return;
    }
    uint64_t remaining = static_cast<uint64_t>(size);

    unsigned int major = 0;
    unsigned int minor = 0;
    const ReadResult majorRead = readManifestData(in, remaining, major);
    // A failure on the major number is carried over instead of reading on, so one test covers both
    // numbers. READ_FAILED has been logged already; only READ_END needs a message here.
    const ReadResult minorRead = majorRead == READ_OK ? readManifestData(in, remaining, minor) : majorRead;
    if (minorRead != READ_OK) {
        if (minorRead == READ_END) {
            CAPPLOG_RC(DBG_Error, kReadFunction, GLOBAL_ERROR_BAD_PARAMETER, "%s ends before its version",
                       m_tstrFilename.c_str());
        }
        return;
    }
    if (!isAcceptedVersion(major, minor)) {
        CAPPLOG_DEBUG(DBG_Warning, "Unsupported manifest version");
        return;
    }
    // A damaged record makes every entry doubtful: none is kept.
    if (!loadRecords(in, remaining)) {
        m_listInstalledEntries.clear();
    }
}

// Gives true only when the data ends exactly between two records. A package record with version
// "1.2" and id "VPNCore" takes 4 + (4 + 4) + (4 + 8) = 24 bytes.
bool CInstalledManifestInfo::loadRecords(std::istream& in, uint64_t& remaining)
{
    // Unknown records are skipped four bytes at a time: a file full of them
    // is logged once, naming the first, never once per record.
    unsigned long long unknownRecords = 0;
    unsigned int firstUnknownType = 0;
    // Called at both exits, so the summary appears whether the records end well or break off.
    auto logUnknown = [&]() {
        if (unknownRecords == 1) {
            CAPPLOG_DEBUG(DBG_Warning, "Unknown file type %d", static_cast<int>(firstUnknownType));
        } else if (unknownRecords > 1) {
            CAPPLOG_DEBUG(DBG_Warning, "Unknown file type %d (%llu unknown records in %s)",
                          static_cast<int>(firstUnknownType), unknownRecords, m_tstrFilename.c_str());
        }
    };
    for (;;) {
        unsigned int type = 0;
        const ReadResult typeRead = readManifestData(in, remaining, type);
        if (typeRead != READ_OK) {
            logUnknown();
            // Running out of bytes where a type would start is the regular end of the file; a
            // partial or failed read is damage.
            return typeRead == READ_END;
        }
        const RecordKind kind = kindOf(type);
        if (kind == RECORD_UNKNOWN) {
            if (unknownRecords++ == 0) {
                firstUnknownType = type;
            }
            continue;
        }
        std::string version;
        std::string fileId;
        // The version comes before the id, as WriteFile stores them. The string overload returns
        // bool and may be negated; the number overload returns a ReadResult whose READ_OK is 0, so
        // it has to be compared instead.
        if (!readManifestData(in, remaining, version) || !readManifestData(in, remaining, fileId)) {
            logUnknown();
            return false;
        }
        // An id that occurs twice keeps its first place in the list, with the type and version of
        // the later record.
        if (kind == RECORD_PACKAGE) {
            AddInstalledEntry(fileId, static_cast<ManifestFileType>(type), version);
        }
    }
}

CInstalledManifestInfo::ReadResult CInstalledManifestInfo::readManifestData(std::istream& in, uint64_t& remaining,
                                                                            unsigned int& value) const
{
    if (remaining == 0) {
        return READ_END;
    }
    // One to three bytes left cannot hold a number, which is damage and not an end.
    if (remaining < sizeof value) {
        CAPPLOG_RC(DBG_Error, kReadFunction, GLOBAL_ERROR_BAD_PARAMETER, "%s is cut off inside a number",
                   m_tstrFilename.c_str());
        return READ_FAILED;
    }
    unsigned char bytes[sizeof value];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        logStreamFailure("fstream::read", m_tstrFilename);
        return READ_FAILED;
    }
    remaining -= sizeof bytes;
    std::memcpy(&value, bytes, sizeof value);
    return READ_OK;
}

// Running out of bytes before the length counts as an error here, because a string is only read
// inside a record.
bool CInstalledManifestInfo::readManifestData(std::istream& in, uint64_t& remaining, std::string& value) const
{
    unsigned int length = 0;
    const ReadResult lengthRead = readManifestData(in, remaining, length);
    if (lengthRead != READ_OK) {
        if (lengthRead == READ_END) {
            CAPPLOG_RC(DBG_Error, kReadFunction, GLOBAL_ERROR_BAD_PARAMETER, "%s ends inside a record",
                       m_tstrFilename.c_str());
        }
        return false;
    }
    // Tested before the buffer is allocated, so a false length cannot ask for more memory than the
    // file has bytes left. Zero is refused because even an empty text has its terminator; it would
    // also make the index length - 1 wrap.
    if (length == 0 || length > remaining) {
        CAPPLOG_RC(DBG_Error, kReadFunction, GLOBAL_ERROR_BAD_PARAMETER,
                   "%s: string length %u with %llu bytes left", m_tstrFilename.c_str(), length,
                   static_cast<unsigned long long>(remaining));
        return false;
    }
    std::vector<char> text(length, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(length))) {
        logStreamFailure("fstream::read", m_tstrFilename);
        return false;
    }
    remaining -= length;
    // Forces an end inside the buffer even if the file has no terminator there; assign then stops
    // at the first zero byte.
    text[length - 1] = '\0';
    value.assign(text.data());
    return true;
}

void CInstalledManifestInfo::writeManifestData(std::string& image, unsigned int value) const
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    image.append(bytes, sizeof bytes);
}

bool CInstalledManifestInfo::writeManifestData(std::string& image, const std::string& value) const
{
    // The format has no form for an empty text, and a text is taken up to its
    // first zero byte when read back.
    if (value.empty() || value.find('\0') != std::string::npos) {
        return false;
    }
    // The stored length counts the terminator: "1.2" is written as 4, then three characters and a
    // zero byte.
    writeManifestData(image, static_cast<unsigned int>(value.size() + 1));
    image.append(value.c_str(), value.size() + 1);
    return true;
}

void CInstalledManifestInfo::AddInstalledEntry(const std::string& tstrFileId, ManifestFileType eFileType,
                                               const std::string& tstrVersion)
{
    auto found = std::find_if(m_listInstalledEntries.begin(), m_listInstalledEntries.end(),
                              InstalledManifestEntry::FileIdEquals(tstrFileId));
    if (found != m_listInstalledEntries.end()) {
        found->eFileType = eFileType;
        found->tstrVersion = tstrVersion;
        return;
    }
    m_listInstalledEntries.push_back(InstalledManifestEntry{tstrFileId, eFileType, tstrVersion});
}

// Does nothing for an unknown id. The file keeps the entry until WriteFile is called.
void CInstalledManifestInfo::RemoveInstalledEntry(const std::string& tstrFileId)
{
    m_listInstalledEntries.remove_if(InstalledManifestEntry::FileIdEquals(tstrFileId));
}

std::string CInstalledManifestInfo::GetInstalledVersion(const std::string& tstrFileId) const
{
    auto found = std::find_if(m_listInstalledEntries.begin(), m_listInstalledEntries.end(),
                              InstalledManifestEntry::FileIdEquals(tstrFileId));
    return found != m_listInstalledEntries.end() ? found->tstrVersion : std::string();
}

ManifestFileType CInstalledManifestInfo::GetInstalledType(const std::string& tstrFileId) const
{
    auto found = std::find_if(m_listInstalledEntries.begin(), m_listInstalledEntries.end(),
                              InstalledManifestEntry::FileIdEquals(tstrFileId));
    return found != m_listInstalledEntries.end() ? found->eFileType : MANIFEST_FILE_TYPE_UNKNOWN;
}

TStrPairList CInstalledManifestInfo::GetInstalledEntries() const
{
    TStrPairList entries;
    for (const InstalledManifestEntry& entry : m_listInstalledEntries) {
        entries.emplace_back(entry.tstrFileId, entry.tstrVersion);
    }
    return entries;
}

long CInstalledManifestInfo::WriteFile() const
{
    if (m_listInstalledEntries.empty()) {
        // A failed removal, also of a file that was never there, is logged as a warning and still
        // gives 0.
        if (std::remove(m_tstrFilename.c_str()) != 0) {
            const int err = errno;
            CAPPLOG_RC(DBG_Warning, "remove", static_cast<unsigned>(err), "%s", m_tstrFilename.c_str());
        }
        return 0;
    }

    std::string image;
    writeManifestData(image, kWrittenMajorVersion);
    writeManifestData(image, kWrittenMinorVersion);
    for (const InstalledManifestEntry& entry : m_listInstalledEntries) {
        // AddInstalledEntry takes any type, so other kinds are dropped here without a message. A
        // list holding nothing else still produces a file, with just the 8 bytes of the version.
        if (kindOf(entry.eFileType) != RECORD_PACKAGE) {
            continue;
        }
        std::string record;
        writeManifestData(record, entry.eFileType);
        // A record is written whole or not at all: a type without its strings
        // would make the rest of the file unreadable.
        if (!writeManifestData(record, entry.tstrVersion) || !writeManifestData(record, entry.tstrFileId)) {
            CAPPLOG_RC(DBG_Error, kWriteFunction, GLOBAL_ERROR_BAD_PARAMETER,
                       "Entry '%s' with version '%s' cannot be stored; it is left out", entry.tstrFileId.c_str(),
                       entry.tstrVersion.c_str());
            continue;
        }
        image += record;
    }

    // Logs its own failure.
    if (!SysUtils::SetTextFileContents(m_tstrFilename, image)) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

std::string CInstalledManifestInfo::GetLocalUpdateTxtVersion()
{
    std::ifstream in(suiteRoot() + "/" + kUpdateTxtFileName);
    std::string line;
    if (!in.is_open() || !std::getline(in, line)) {
        return std::string();
    }
    // A first line of "4,10,1" gives "4.10.1".
    std::replace(line.begin(), line.end(), ',', '.');
    return CStringUtils::removeLeadingAndTrailingWhitespaces(line);
}

bool CInstalledManifestInfo::IsInstalledVersionHaldenOrEarlier()
{
    // Loads the older product's whole manifest for one lookup. If that file is missing or damaged,
    // the list is empty and the answer is false.
    const CInstalledManifestInfo olderManifest(QV_Manifest_Path);
    return !olderManifest.GetInstalledVersion(kCoreFileId).empty();
}
