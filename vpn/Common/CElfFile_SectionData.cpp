/*
 * Finds a named section in an ELF image held in memory and copies bytes out of it or over it. Each
 * request walks again from the file header to the section header table, on to the name table, and
 * then header by header until a name matches. The image and the section name are borrowed, so both
 * must stay valid while the object is in use. Offsets taken from the image are checked against its
 * size before they are followed. Set changes the image in memory, not a file.
 */
#include "Common/CElfFile_SectionData.h"

#include <cstring>

#include "Common/Logging/CAppLog.h"

namespace {

const unsigned char headerMAG[4] = {0x7F, 'E', 'L', 'F'};

// Where the fields we need stand in each ELF class (all little-endian).
struct ElfLayout {
    unsigned int uiHeaderSize;     // size of the file header we read
    unsigned int uiShoffAt;        // section header table offset
    unsigned int uiShoffWidth;     // 4 or 8 bytes
    unsigned int uiShnumAt;        // number of section headers
    unsigned int uiShstrndxAt;     // index of the section-name table
    unsigned int uiSectionHeaderSize;
    unsigned int uiNameAt;         // in a section header: name offset (32-bit)
    unsigned int uiDataOffsetAt;   // data offset
    unsigned int uiDataSizeAt;     // data size
    unsigned int uiFieldWidth;     // width of data offset and size
    unsigned int uiLinkAt;         // link field (32-bit)
};

// The values follow the field order of ElfLayout: in the 64-bit row the table offset is 8 bytes
// wide at byte 40, and one section header takes 64 bytes.
const ElfLayout kElf32 = {52, 32, 4, 48, 50, 40, 0, 16, 20, 4, 24};
const ElfLayout kElf64 = {64, 40, 8, 60, 62, 64, 0, 24, 32, 8, 40};

unsigned long readLE(const unsigned char* p, unsigned int width)
{
    // Starts with the highest byte: 34 12 with width 2 gives 0x12, then 0x1234. Going byte by byte
    // makes it independent of alignment and of the host's byte order.
    unsigned long value = 0;
    for (unsigned int i = width; i > 0; --i) {
        value = (value << 8) | p[i - 1];
    }
    return value;
}

// True when [offset, offset + size) lies inside an image of imageSize bytes.
bool inImage(unsigned long offset, unsigned long size, unsigned long imageSize)
{
    // Subtracts because offset + size could wrap. In an image of 100 bytes, offset 90 passes with
    // size 10 but not with 11; offset 100 passes with size 0, so true does not promise a readable
    // byte.
    return offset <= imageSize && size <= imageSize - offset;
}

long readHeader(const ElfLayout& layout, const unsigned char*& rpCursor, const unsigned char* pNameTable,
                unsigned long uiNameTableSize, const char*& rpszName, unsigned long& ruiDataOffset,
                unsigned long& ruiDataSize)
{
    if (rpCursor == nullptr || pNameTable == nullptr) {
        return ELFFILESECTIONDATA_ERROR_BAD_PARAMETER;
    }
    const unsigned char* pHeader = rpCursor;
    // The cursor moves on before the name is judged, so a header with a bad name still leaves it
    // at the next one. SeekToSection needs this to pass over such a header.
    rpCursor += layout.uiSectionHeaderSize;

    unsigned long nameOffset = readLE(pHeader + layout.uiNameAt, 4);
    // Offset and size are handed on as the image states them; locateSection checks them for the
    // section it picks.
    ruiDataOffset = readLE(pHeader + layout.uiDataOffsetAt, layout.uiFieldWidth);
    ruiDataSize = readLE(pHeader + layout.uiDataSizeAt, layout.uiFieldWidth);
    // The name must start and end (with its zero byte) inside the name table.
    if (nameOffset >= uiNameTableSize ||
        std::memchr(pNameTable + nameOffset, 0, uiNameTableSize - nameOffset) == nullptr) {
        rpszName = nullptr;
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }
    // Points into the name table without a copy; the zero byte found above is what allows strcmp
    // on it later.
    rpszName = reinterpret_cast<const char*>(pNameTable + nameOffset);
    return 0;
}

}  // namespace

CElfFile_SectionData::CElfFile_SectionData(long& rStatus, unsigned char* puiFileData, unsigned long uiFileDataSize,
                                           const char* pszSectionName)
    : m_puiFileData(puiFileData),
      m_uiFileDataSize(uiFileDataSize),
      m_puiSectionData(nullptr),
      m_pszSectionName(pszSectionName)
{
    rStatus = 0;
    // The object exists even after this error, so locateSection tests its pointers again.
    if (puiFileData == nullptr || uiFileDataSize == 0 || pszSectionName == nullptr) {
        rStatus = ELFFILESECTIONDATA_ERROR_BAD_PARAMETER;
    }
}

long CElfFile_SectionData::GetNextSection32(const unsigned char*& rpCursor, const unsigned char* pNameTable,
                                            unsigned long uiNameTableSize, const char*& rpszName,
                                            unsigned long& ruiDataOffset, unsigned long& ruiDataSize)
{
    // Both readers share one signature, so locateSection chooses the ELF class once and the search
    // loop needs no distinction.
    return readHeader(kElf32, rpCursor, pNameTable, uiNameTableSize, rpszName, ruiDataOffset, ruiDataSize);
}

long CElfFile_SectionData::GetNextSection64(const unsigned char*& rpCursor, const unsigned char* pNameTable,
                                            unsigned long uiNameTableSize, const char*& rpszName,
                                            unsigned long& ruiDataOffset, unsigned long& ruiDataSize)
{
    return readHeader(kElf64, rpCursor, pNameTable, uiNameTableSize, rpszName, ruiDataOffset, ruiDataSize);
}

long CElfFile_SectionData::SeekToSection(const unsigned char* pFirstHeader, unsigned int uiNumHeaders,
                                         const unsigned char* pNameTable, unsigned long uiNameTableSize,
                                         NextSectionReader pfnReader, unsigned long& ruiDataOffset,
                                         unsigned long& ruiDataSize) const
{
    const unsigned char* pCursor = pFirstHeader;
    // There is no bounds check on the cursor here: the caller must have shown that all
    // uiNumHeaders headers lie inside the image.
    for (unsigned int i = 0; i < uiNumHeaders; ++i) {
        const char* pszName = nullptr;
        unsigned long dataOffset = 0;
        unsigned long dataSize = 0;
        if (pfnReader(pCursor, pNameTable, uiNameTableSize, pszName, dataOffset, dataSize) != 0) {
            continue;  // a header we cannot read is passed over
        }
        // Whole names are compared, so ".text" does not match ".text.hot"; of several sections
        // with the same name the first wins.
        if (std::strcmp(pszName, m_pszSectionName) == 0) {
            ruiDataOffset = dataOffset;
            ruiDataSize = dataSize;
            return 0;
        }
    }
    return ELFFILESECTIONDATA_ERROR_SECTION_NOT_FOUND;
}

long CElfFile_SectionData::locateSection(unsigned long& ruiSectionSize)
{
    // Cleared first, so that a failed lookup does not leave the pointer of an earlier one behind.
    m_puiSectionData = nullptr;
    if (m_puiFileData == nullptr || m_pszSectionName == nullptr) {
        return ELFFILESECTIONDATA_ERROR_BAD_PARAMETER;
    }
    // Five bytes are the four of the magic plus the class byte that the switch reads.
    if (m_uiFileDataSize < 5 || std::memcmp(m_puiFileData, headerMAG, sizeof(headerMAG)) != 0) {
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }
    const ElfLayout* pLayout = nullptr;
    NextSectionReader pfnReader = nullptr;
    // The class byte is 1 for 32-bit and 2 for 64-bit files; with any other value the field
    // positions would be unknown.
    switch (m_puiFileData[4]) {
    case 1:
        pLayout = &kElf32;
        pfnReader = &CElfFile_SectionData::GetNextSection32;
        break;
    case 2:
        pLayout = &kElf64;
        pfnReader = &CElfFile_SectionData::GetNextSection64;
        break;
    default:
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }
    const ElfLayout& layout = *pLayout;
    if (m_uiFileDataSize < layout.uiHeaderSize) {
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }

    unsigned long tableOffset = readLE(m_puiFileData + layout.uiShoffAt, layout.uiShoffWidth);
    unsigned int numHeaders = static_cast<unsigned int>(readLE(m_puiFileData + layout.uiShnumAt, 2));
    unsigned long nameIndex = readLE(m_puiFileData + layout.uiShstrndxAt, 2);
    // In ELF an offset of 0 means that the file has no section header table.
    if (tableOffset == 0) {
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }
    // The whole header table must lie inside the image before any header is read.
    unsigned long tableSize = static_cast<unsigned long>(numHeaders) * layout.uiSectionHeaderSize;
    // The count is a 16-bit value, so the table size is at most 65535 * 64 = 4194240 and the
    // product cannot overflow.
    if (!inImage(tableOffset, tableSize, m_uiFileDataSize)) {
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }
    // An empty table passes the range check above, so it has to stop here, before the first header
    // may be read for its link field.
    if (numHeaders == 0) {
        CAPPLOG_RC(DBG_Error, "SeekToSection", ELFFILESECTIONDATA_ERROR_SECTION_NOT_FOUND, "Section (%s)",
                   m_pszSectionName);
        return ELFFILESECTIONDATA_ERROR_SECTION_NOT_FOUND;
    }
    const unsigned char* pFirstHeader = m_puiFileData + tableOffset;
    // 0xFFFF is ELF's escape value for an index too large for the 16-bit field; the real one is in
    // the link field of the first section header.
    if (nameIndex == 0xFFFF) {
        nameIndex = readLE(pFirstHeader + layout.uiLinkAt, 4);
    }
    // Keeps the name table's own header inside the table that was checked above.
    if (nameIndex >= numHeaders) {
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }
    const unsigned char* pNameHeader = pFirstHeader + nameIndex * layout.uiSectionHeaderSize;
    unsigned long nameTableOffset = readLE(pNameHeader + layout.uiDataOffsetAt, layout.uiFieldWidth);
    unsigned long nameTableSize = readLE(pNameHeader + layout.uiDataSizeAt, layout.uiFieldWidth);
    // readHeader limits names by the table size alone, so the table itself must be shown to lie
    // inside the image first.
    if (!inImage(nameTableOffset, nameTableSize, m_uiFileDataSize)) {
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }

    unsigned long dataOffset = 0;
    unsigned long dataSize = 0;
    long rc = SeekToSection(pFirstHeader, numHeaders, m_puiFileData + nameTableOffset, nameTableSize, pfnReader,
                            dataOffset, dataSize);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "SeekToSection", rc, "Section (%s)", m_pszSectionName);
        return rc;
    }
    // Only the matching section is checked, so a bad range in another one does not spoil the
    // lookup. The caller's size is written on success only.
    if (!inImage(dataOffset, dataSize, m_uiFileDataSize)) {
        return ELFFILESECTIONDATA_ERROR_FILE_INVALID;
    }
    m_puiSectionData = m_puiFileData + dataOffset;
    ruiSectionSize = dataSize;
    return 0;
}

long CElfFile_SectionData::MoveToSection(unsigned long& ruiSectionSize)
{
    // Get and Set look the section up themselves, so this call is not needed before them.
    return locateSection(ruiSectionSize);
}

long CElfFile_SectionData::locateForCopy(const void* pData, unsigned long nLen)
{
    if (pData == nullptr || nLen == 0) {
        return ELFFILESECTIONDATA_ERROR_BAD_PARAMETER;
    }
    unsigned long sectionSize = 0;
    long rc = locateSection(sectionSize);
    // A section of 100 bytes serves requests for 1 to 100 bytes; 101 is refused as a whole and
    // nothing is copied.
    if (rc == 0 && sectionSize < nLen) {
        rc = ELFFILESECTIONDATA_ERROR_INSUFFICIENT_BUFFER;
    }
    return rc;
}

long CElfFile_SectionData::Get(unsigned char* pData, unsigned long nLen)
{
    long rc = locateForCopy(pData, nLen);
    if (rc == 0) {
        // Copies from the start of the section; pData must not overlap the image, as memcpy
        // requires.
        std::memcpy(pData, m_puiSectionData, nLen);
    }
    return rc;
}

long CElfFile_SectionData::Set(const unsigned char* pData, unsigned long nLen)
{
    long rc = locateForCopy(pData, nLen);
    if (rc == 0) {
        // Overwrites the first nLen bytes in the caller's image; the rest of the section and the
        // size in its header stay as they were.
        std::memcpy(m_puiSectionData, pData, nLen);
    }
    return rc;
}
