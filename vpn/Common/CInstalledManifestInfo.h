#pragma once
// The installer's manifest of installed components, "VPNManifest.dat" in the
// installation root: which version of a component is installed and of which
// package kind. Also the version line of the local "update.txt".
//
// File layout (unsigned 32-bit numbers in host byte order, no padding):
//   major version (1 when written), minor version (0 when written),
//   then records to the end of the file:
//     type; for package and content types two strings follow, the version
//     and then the component id; a record of an unknown type is the type
//     alone.
//   A string is a length N (the text length plus 1, at least 1) followed by
//   the text and a terminating zero byte.
#include <cstdint>
#include <istream>
#include <list>
#include <string>

#include "Common/Xml/XmlTypes.h"
#include "StatusCode.h"

enum eManifestDataPath {
    WRB_Manifest_Path = 0,  // the product suite's installation root
    QV_Manifest_Path = 1,   // the older product's installation root
};

enum ManifestFileType : uint32_t {
    MANIFEST_FILE_TYPE_UNKNOWN = 0,
    MANIFEST_FILE_TYPE_MSI = 1,
    MANIFEST_FILE_TYPE_EXE = 2,
    MANIFEST_FILE_TYPE_L10N_CLIENT = 3,
    MANIFEST_FILE_TYPE_SCRIPT = 4,
    MANIFEST_FILE_TYPE_PROFILE = 5,
    MANIFEST_FILE_TYPE_UNUSED1 = 6,
    MANIFEST_FILE_TYPE_UNUSED2 = 7,
    MANIFEST_FILE_TYPE_L10N_TRANSFORM = 8,
    MANIFEST_FILE_TYPE_OEM_TRANSFORM = 9,
    MANIFEST_FILE_TYPE_BINARY = 10,
    MANIFEST_FILE_TYPE_RESOURCE = 11,
    MANIFEST_FILE_TYPE_UNUSED3 = 12,
    MANIFEST_FILE_TYPE_DMG = 13,
    MANIFEST_FILE_TYPE_UNUSED4 = 14,
    MANIFEST_FILE_TYPE_UNUSED5 = 15,
    MANIFEST_FILE_TYPE_ANY = 16,
    MANIFEST_FILE_TYPE_RPM = 17,
    MANIFEST_FILE_TYPE_DEB = 18,
};

class CInstalledManifestInfo {
public:
    struct InstalledManifestEntry {
        std::string tstrFileId;  // compared exactly, with case
        ManifestFileType eFileType;
        std::string tstrVersion;

        struct FileIdEquals {
            explicit FileIdEquals(const std::string& tstrFileId) : m_tstrFileId(tstrFileId) {}
            bool operator()(const InstalledManifestEntry& entry) const { return entry.tstrFileId == m_tstrFileId; }
            std::string m_tstrFileId;
        };
    };

    // Loads the manifest of the chosen root. Loading problems are logged,
    // never reported: a damaged file gives an empty manifest.
    explicit CInstalledManifestInfo(eManifestDataPath ePath);
    ~CInstalledManifestInfo() = default;

    // Replaces type and version of the entry with that id, or appends one.
    void AddInstalledEntry(const std::string& tstrFileId, ManifestFileType eFileType, const std::string& tstrVersion);
    void RemoveInstalledEntry(const std::string& tstrFileId);
    // Empty when not installed.
    std::string GetInstalledVersion(const std::string& tstrFileId) const;
    // MANIFEST_FILE_TYPE_UNKNOWN when not installed.
    ManifestFileType GetInstalledType(const std::string& tstrFileId) const;
    // (id, version) pairs in manifest order.
    TStrPairList GetInstalledEntries() const;

    // Replaces the file with the entries of package types (an empty manifest
    // deletes it). The new file is written beside the old one, synced and
    // renamed over it, so a failure keeps the old file; it gives
    // GLOBAL_ERROR_UNEXPECTED. Entries with an empty id or version have no
    // form in the file and are left out.
    long WriteFile() const;

    // The first line of the installation root's "update.txt", with "," made
    // "." and without surrounding white space; empty when there is none.
    static std::string GetLocalUpdateTxtVersion();
    // True when the older product's manifest records a version of "VPNCore".
    static bool IsInstalledVersionHaldenOrEarlier();

private:
    enum ReadResult { READ_OK, READ_END, READ_FAILED };

    void loadInstalledFileData();
    bool loadRecords(std::istream& in, uint64_t& remaining);
    // READ_END: no byte was left (not logged); READ_FAILED has been logged.
    ReadResult readManifestData(std::istream& in, uint64_t& remaining, unsigned int& value) const;
    // A string's length is bounded by what is left of the file.
    bool readManifestData(std::istream& in, uint64_t& remaining, std::string& value) const;
    void writeManifestData(std::string& image, unsigned int value) const;
    bool writeManifestData(std::string& image, const std::string& value) const;

    std::string m_tstrFilename;
    std::list<InstalledManifestEntry> m_listInstalledEntries;
};
