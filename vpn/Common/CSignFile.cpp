/*
 * Splits an ELF, shell script or XML file into a signed part and the signature block that follows
 * it, and joins them again. Open loads the file, works out the signed length from the ELF header
 * or a text field, writes that length into the loaded text and decodes the bytes behind it into
 * the TLV container. The getters and setters for timestamp and object name then work inside the
 * signed part only, on ELF sections or on fixed-width text fields. Write stores the signed part
 * followed by a newly encoded block. Most methods choose their variant by testing the first bytes
 * of the loaded buffer, so Open has to succeed first.
 */
#include "Common/CSignFile.h"

#include <algorithm>
#include <set>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Common/CBinaryFile.h"
#include "Common/CElfFile_SectionData.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/lBase64.h"
#include "errors/GLOBALErrors.h"
#include "errors/TLVErrors.h"

const char CSignFile::m_szBashHeader_bash[] = "#!/bin/bash";
const char CSignFile::m_szBashHeader_sh[] = "#!/bin/sh";
const char CSignFile::m_szXmlHeader[] = "<?xml version=";
// Each marker ending in "=" is searched for as plain text, and its value begins at the very next
// byte.
const char CSignFile::m_szBashSizeVariable[] = "BASH_BASE_SIZE=";
const char CSignFile::m_szTavikQVBaseSizeVar[] = "TAVIK_QV_BASE_SIZE=";
const char CSignFile::m_szTavikQVTimestampVar[] = "TAVIK_QV_TIMESTAMP=";
const char CSignFile::m_szTavikQVObjnameVar[] = "TAVIK_QV_OBJNAME=";
const char CSignFile::m_szTavikQVSignatureVar[] = "TAVIK_QV_SIGNATURE=";
const char CSignFile::m_szTavikQVBase64SignatureVar[] = "TAVIK_QV_BASE64_SIGNATURE=";
const char CSignFile::m_szXmlCommentPrefix[] = "<!--";
const char CSignFile::m_szXmlCommentPostfix[] = "-->";
// The defaults are exactly as wide as their fields, 10, 18 and 256 characters, so a file carrying
// them has room for any value that is set later.
const char CSignFile::m_szBashSizeVariableDefault[] = "0x00000000";
const char CSignFile::m_szTavikQVBaseSizeVarDefault[] = "0x00000000";
const char CSignFile::m_szTavikQVTimestampVarDefault[] = "0x0000000000000000";
const char CSignFile::m_szTavikQVObjnameVarDefault[] =
    "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
    "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
    "12345678901234567890123456789012345678901234567890123456";
// The array size includes the terminating zero, so 257 means 256 characters, the same as
// kObjnameFieldLen.
static_assert(sizeof(CSignFile::m_szTavikQVObjnameVarDefault) == 257, "the name field is 256 characters");

namespace {

// Text fields have a fixed width and are overwritten in place, so setting one never shifts the
// bytes behind it. 10 is "0x" with 8 digits, 18 is "0x" with 16.
const unsigned int kSizeFieldLen = 10;
const unsigned int kTimestampFieldLen = 18;
const unsigned int kObjnameFieldLen = 256;
const unsigned int kElfHeaderLen = 64;
const unsigned int kElfObjnameLen = 64;
const int kBase64LineLength = 76;
// A block holds a cookie, a certificate or two and a few signatures.
const unsigned int kMaxBlockAttributes = 64;

// Both ranges include their ends, so this relies on the numeric order of the type constants: a new
// type placed between the ends is accepted without a change here.
bool isDefinedBlockType(unsigned short type)
{
    return (type >= CCodeSignTlv::TYPE_COOKIE && type <= CCodeSignTlv::TYPE_SIGNATURE_SHA256) ||
           (type >= CCodeSignTlv::TYPE_FILE_CLI && type <= CCodeSignTlv::TYPE_FILE_RESERVED);
}

// Starts at the last byte, which is the most significant one: the bytes 3E 00 with width 2 give
// 0x003E, or 62. The width may be at most 4, the size of the result.
unsigned int readLE(const unsigned char* p, unsigned int width)
{
    unsigned int value = 0;
    for (unsigned int i = width; i > 0; --i) {
        value = (value << 8) | p[i - 1];
    }
    return value;
}

// Offset of the first occurrence of needle in [begin, end), or -1.
long findBytes(const unsigned char* begin, const unsigned char* end, const char* needle)
{
    size_t n = std::strlen(needle);
    // An empty needle matches at the start and would give 0, which is why getStringValueOffset
    // refuses empty names itself.
    const unsigned char* hit = std::search(begin, end, needle, needle + n);
    return hit == end ? -1 : static_cast<long>(hit - begin);
}

// Succeeds only if all uiLen bytes can be read, so a shorter file counts as a failure. Both
// message texts are format strings and need exactly one "%s", for the path.
bool readFileStart(const char* pszFilePath, size_t uiLen, std::string& rStart, const char* pszOpenFailure,
                   const char* pszReadFailure)
{
    if (pszFilePath == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid parameter, pszFilePath set to NULL");
        return false;
    }
    // The "e" asks for close-on-exec, so a program started meanwhile does not inherit the
    // descriptor.
    FILE* pFile = std::fopen(pszFilePath, "rbe");
    if (pFile == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, pszOpenFailure, pszFilePath);
        return false;
    }
    rStart.assign(uiLen, '\0');
    size_t got = std::fread(&rStart[0], 1, uiLen, pFile);
    std::fclose(pFile);
    if (got != uiLen) {
        CAPPLOG_DEBUG(DBG_Error, pszReadFailure, pszFilePath);
        return false;
    }
    return true;
}

bool isHexDigits(const char* p)
{
    // An empty text is no number; this also rejects a bare "0x" once parseHex has skipped its
    // prefix.
    if (*p == '\0') {
        return false;
    }
    for (; *p; ++p) {
        if (!std::isxdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

// Hexadecimal with or without "0x"; the whole text must be digits.
bool parseHex(const std::string& rstrValue, unsigned long long uMax, unsigned long long& ruValue)
{
    const char* p = rstrValue.c_str();
    if (rstrValue.size() != std::strlen(p)) {
        return false;  // an embedded zero byte
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    // strtoull by itself would accept leading white space, a sign or a second "0x". Checking the
    // digits first keeps out texts such as "0x-1".
    if (!isHexDigits(p)) {
        return false;
    }
    // strtoull reports overflow only through errno and does not reset it on success, so an old
    // value has to be cleared first.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(p, &end, 16);
    // uMax narrows the range for 32-bit callers: "0x1ffffffff" fits the 64-bit value but is
    // refused when uMax is 0xFFFFFFFF.
    if (errno != 0 || *end != '\0' || value > uMax) {
        return false;
    }
    ruValue = value;
    return true;
}

}  // namespace

CSignFile::CSignFile() : m_puiFileBuf(nullptr), m_uiFileBufLen(0), m_uiBinaryLen(0) {}

CSignFile::~CSignFile()
{
    ClearPrivateData();
}

// The buffer is owned here and released with delete[]. Pointer and lengths are reset together,
// because other methods take a null pointer or a zero length as "nothing loaded". The TLV
// container is not touched.
void CSignFile::ClearPrivateData()
{
    delete[] m_puiFileBuf;
    m_puiFileBuf = nullptr;
    m_uiFileBufLen = 0;
    m_uiBinaryLen = 0;
}

// While Open is still working out the signed length, m_uiBinaryLen is 0 and the whole buffer is
// searched. Afterwards only the signed part is, so a marker inside the signature block is never
// taken for a field.
unsigned int CSignFile::searchLength() const
{
    return m_uiBinaryLen != 0 ? m_uiBinaryLen : m_uiFileBufLen;
}

// A script of 1500 bytes whose length field reads 0x000003e8 is split into 1000 signed bytes and a
// block of 500. A 1000-byte script with the field at zero is unsigned: its length becomes 1000,
// and 0x000003e8 is written into the loaded copy, not into the file. On failure the buffer is
// released again.
long CSignFile::Open(const char* pszFile)
{
    ClearPrivateData();
    if (pszFile == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid parameter, pszFile set to NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    long rc = CBinaryFile::Read(pszFile, m_puiFileBuf, m_uiFileBufLen);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CBinaryFile::Read", rc, "file %s", pszFile);
        ClearPrivateData();
        return rc;
    }

    unsigned int uiBinaryLen = 0;
    rc = getBinaryLength(uiBinaryLen);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CSignFile::getBinaryLength", rc, "File (%s)", pszFile);
        ClearPrivateData();
        return rc;
    }
    // The loaded bytes always carry the actual signed length, also for a file
    // that is not signed yet.
    rc = setBinaryLength(uiBinaryLen);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CSignFile::setBinaryLength", rc, "File (%s)", pszFile);
        ClearPrivateData();
        return rc;
    }
    // A length from a text field has not been compared with the file size before this point. The
    // test must come before m_uiBinaryLen is set, because searchLength then uses that value as the
    // bound for reads and writes.
    if (uiBinaryLen > m_uiFileBufLen) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid Binary Length.  Binary length: [%u], File buffer length: [%u]", uiBinaryLen,
                      m_uiFileBufLen);
        ClearPrivateData();
        return GLOBAL_ERROR_UNKNOWN;
    }
    m_uiBinaryLen = uiBinaryLen;
    if (uiBinaryLen == m_uiFileBufLen) {
        return 0;  // not signed yet: the container keeps what it held
    }

    rc = setSignatureBuffer(std::vector<unsigned char>(m_puiFileBuf + uiBinaryLen, m_puiFileBuf + m_uiFileBufLen));
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CSignFile::setSignatureBuffer", rc, "File (%s)", pszFile);
        ClearPrivateData();
        return rc;
    }
    return 0;
}

// The pointer leads into this object's own buffer. It is valid until the next Open or the end of
// the object, and later calls of SetTimestamp or SetObjname change the bytes behind it.
long CSignFile::GetBinary(const unsigned char*& rpBinary, unsigned int& ruiBinaryLen)
{
    if (m_uiBinaryLen == 0 || m_puiFileBuf == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Binary length was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    rpBinary = m_puiFileBuf;
    ruiBinaryLen = m_uiBinaryLen;
    return 0;
}

long CSignFile::GetTlv(CCodeSignTlv& rCodeSignTlv)
{
    long rc = rCodeSignTlv.SetCodeSignTlv(m_CodeSignTlv);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCodeSignTlv::SetCodeSignTlv", rc);
    }
    return rc;
}

// Only the container is affected; the block is encoded into file form when Write runs.
long CSignFile::SetTlv(const CCodeSignTlv& rCodeSignTlv)
{
    long rc = m_CodeSignTlv.SetCodeSignTlv(rCodeSignTlv);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCodeSignTlv::SetCodeSignTlv", rc);
    }
    return rc;
}

// The signed part is written as it stands in memory. Its length field was set by Open and does not
// depend on the size of the block, so a signature may be replaced by one of another size.
long CSignFile::Write(const char* pszFile)
{
    SignFileType type = SIGNFILE_UNKNOWN;
    // The null test on the buffer comes before getFileType, whose tests would otherwise log an
    // uninitialized object.
    if (pszFile == nullptr || m_puiFileBuf == nullptr || getFileType(type) != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to find a signable file type for file %s", pszFile ? pszFile : "(null)");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (m_uiBinaryLen == 0) {
        CAPPLOG_DEBUG(DBG_Error, "CSignFile was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> block;
    long rc = getSignatureBuffer(block);
    CAPPLOG_RETURN_IF_FAILED("CSignFile::getSignatureBuffer", rc);
    std::vector<unsigned char> content(m_puiFileBuf, m_puiFileBuf + m_uiBinaryLen);
    content.insert(content.end(), block.begin(), block.end());
    // The size is passed on as an unsigned int, and a larger total would wrap in the cast.
    if (content.size() > 0xFFFFFFFFu) {
        CAPPLOG_ERROR_RC("CSignFile::Write", GLOBAL_ERROR_UNKNOWN);
        return GLOBAL_ERROR_UNKNOWN;
    }
    rc = CBinaryFile::Write(pszFile, content.data(), static_cast<unsigned int>(content.size()));
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CBinaryFile::Write", rc, "File (%s)", pszFile);
    }
    return rc;
}

// The timestamp lies in the signed part, so it has to be set before the signature over these bytes
// is made. SetObjname follows the same rule.
long CSignFile::SetTimestamp(unsigned long uTimestamp)
{
    if (isElfFile()) {
        return setTimestamp_ELF(uTimestamp);
    }
    if (isBashFile() || isXmlFile()) {
        std::string value;
        // The unsigned long argument selects the overload that writes 18 characters, the width of
        // this field.
        convertNumberToString(uTimestamp, value);
        return setStringValue(m_szTavikQVTimestampVar, value, kTimestampFieldLen);
    }
    return GLOBAL_ERROR_UNKNOWN;
}

long CSignFile::GetTimestamp(unsigned long& ruTimestamp)
{
    if (isElfFile()) {
        return getTimestamp_ELF(ruTimestamp);
    }
    if (isBashFile() || isXmlFile()) {
        // The text is parsed as hexadecimal with or without "0x", and ruTimestamp is left
        // unchanged if that fails.
        std::string value;
        long rc = getStringValue(m_szTavikQVTimestampVar, kTimestampFieldLen, value);
        if (rc != 0) {
            return rc;
        }
        return convertStringToNumber(value, ruTimestamp);
    }
    return GLOBAL_ERROR_UNKNOWN;
}

// For scripts and XML the name may have up to 256 characters, and a longer one is refused, not
// cut. For ELF files the limit is up to the "__objname" section.
long CSignFile::SetObjname(const std::string& rstrObjname)
{
    if (isElfFile()) {
        return setObjname_ELF(rstrObjname);
    }
    if (isBashFile() || isXmlFile()) {
        return setStringValue(m_szTavikQVObjnameVar, rstrObjname, kObjnameFieldLen);
    }
    return GLOBAL_ERROR_UNKNOWN;
}

long CSignFile::GetObjname(std::string& rstrObjname)
{
    if (isElfFile()) {
        return getObjname_ELF(rstrObjname);
    }
    if (isBashFile() || isXmlFile()) {
        return getStringValue(m_szTavikQVObjnameVar, kObjnameFieldLen, rstrObjname);
    }
    return GLOBAL_ERROR_UNKNOWN;
}

// Looks at a file on disk without loading it. The longer header has 11 characters and 12 bytes are
// read, so a file shorter than 12 bytes is not recognized, whereas isBashFile needs no more than
// the header itself.
bool CSignFile::IsBashFile(const char* pszFilePath)
{
    std::string start;
    if (!readFileStart(pszFilePath, 12, start, "Unable to open file %s", "Unable to read from file %s")) {
        return false;
    }
    return start.compare(0, std::strlen(m_szBashHeader_bash), m_szBashHeader_bash) == 0 ||
           start.compare(0, std::strlen(m_szBashHeader_sh), m_szBashHeader_sh) == 0;
}

bool CSignFile::IsXmlFile(const char* pszFilePath)
{
    // The header has 14 characters and 15 bytes are required, so a file holding nothing but the
    // header gives false.
    std::string start;
    if (!readFileStart(pszFilePath, 15, start, "fopen failed: File [%s]", "fread failed: File [%s]")) {
        return false;
    }
    return start.compare(0, std::strlen(m_szXmlHeader), m_szXmlHeader) == 0;
}

bool CSignFile::startsWith(const char* pszText) const
{
    size_t n = std::strlen(pszText);
    // The length is compared first, so memcmp does not read past a short buffer.
    return m_puiFileBuf != nullptr && m_uiFileBufLen >= n && std::memcmp(m_puiFileBuf, pszText, n) == 0;
}

// Accepts only 64-bit little-endian ELF files for x86-64: class 2, data encoding 1 and machine
// number 62 at offset 18. The 20-byte minimum covers that last field. Other ELF files fall through
// to the script and XML tests and end as unknown.
bool CSignFile::isElfFile()
{
    static const unsigned char kElf64LittleEndian[6] = {0x7F, 'E', 'L', 'F', 2, 1};
    return m_puiFileBuf != nullptr && m_uiFileBufLen >= 20 &&
           std::memcmp(m_puiFileBuf, kElf64LittleEndian, sizeof(kElf64LittleEndian)) == 0 &&
           readLE(m_puiFileBuf + 18, 2) == 62;
}

bool CSignFile::isBashFile()
{
    if (m_puiFileBuf == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "CSignFile not initialized");
        return false;
    }
    return startsWith(m_szBashHeader_bash) || startsWith(m_szBashHeader_sh);
}

bool CSignFile::isXmlFile()
{
    if (m_puiFileBuf == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "CSignFile not initialized");
        return false;
    }
    return startsWith(m_szXmlHeader);
}

// The three kinds begin with different bytes, 0x7F, "#" and "<", so at most one test can match and
// their order does not affect the result.
long CSignFile::getFileType(SignFileType& rType)
{
    if (isElfFile()) {
        rType = SIGNFILE_ELF;
    } else if (isBashFile()) {
        rType = SIGNFILE_BASH;
    } else if (isXmlFile()) {
        rType = SIGNFILE_XML;
    } else {
        rType = SIGNFILE_UNKNOWN;
        return GLOBAL_ERROR_UNKNOWN;
    }
    return 0;
}

long CSignFile::getBinaryLength(unsigned int& ruiLength)
{
    if (isElfFile()) {
        return getElfBinaryLength(ruiLength);
    }
    if (isXmlFile()) {
        return getXmlBinaryLength(ruiLength);
    }
    if (isBashFile()) {
        return getBashBinaryLength(ruiLength);
    }
    return GLOBAL_ERROR_UNKNOWN;
}

long CSignFile::setBinaryLength(unsigned int uiLength)
{
    if (isXmlFile()) {
        return setXmlBinaryLength(uiLength);
    }
    if (isBashFile()) {
        return setBashBinaryLength(uiLength);
    }
    // An ELF file has no length field to fill in, since its length follows from the header. Open
    // gets here only after getBinaryLength has recognized the kind.
    return 0;
}

// The signed part ends where the section header table ends. With the table at 12288 and 30 headers
// of 64 bytes, that is 12288 + 1920 = 14208, and any bytes from there on are the signature block.
// This only holds for files whose section table comes last.
long CSignFile::getElfBinaryLength(unsigned int& ruiLength)
{
    // The kind test needs 20 bytes; the fields we read reach to offset 61.
    if (m_uiFileBufLen < kElfHeaderLen) {
        CAPPLOG_DEBUG(DBG_Error, "Elf header truncated");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    unsigned long long shoff = readLE(m_puiFileBuf + 40, 4);  // low 32 bits of e_shoff
    unsigned long long shentsize = readLE(m_puiFileBuf + 58, 2);
    unsigned long long shnum = readLE(m_puiFileBuf + 60, 2);
    // Computed in 64 bits, where these 32-bit and 16-bit inputs cannot overflow. The comparison
    // with the buffer length then makes the later cast to unsigned int lossless.
    unsigned long long length = shoff + shnum * shentsize;
    if (length > m_uiFileBufLen) {
        CAPPLOG_DEBUG(DBG_Error, "Binary too long for Elf file");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    if (length == 0) {
        // Without a section table there is no signed part to speak of.
        CAPPLOG_DEBUG(DBG_Error, "Elf file without a section header table");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    ruiLength = static_cast<unsigned int>(length);
    return 0;
}

// Reads the length field behind the marker for scripts and XML alike. Open calls it while
// searchLength still covers the whole file, so the marker is looked for everywhere. The upper
// bound of the result is left to Open.
long CSignFile::getMarkerLength(const char* pszMarker, unsigned int& ruiLength)
{
    std::string value;
    long rc = getStringValue(pszMarker, kSizeFieldLen, value);
    if (rc != 0) {
        return rc;
    }
    rc = convertStringToNumber(value, ruiLength);
    if (rc != 0) {
        return rc;
    }
    // The signature covers the field exactly as it stands, and a script runs
    // it as it stands: only the one spelling that signing writes is taken, so
    // no other text can ride along in the field.
    std::string canonical;
    convertNumberToString(ruiLength, canonical);
    // "0x000003e8" is read as 1000 and written back identically, so it passes. "0x3e8" and
    // "0x000003E8" mean the same number but differ from the canonical text and are refused.
    if (value != canonical) {
        CAPPLOG_DEBUG(DBG_Error, "The length field of %s is not written as %s", pszMarker, canonical.c_str());
        return GLOBAL_ERROR_UNKNOWN;
    }
    if (ruiLength == 0) {
        ruiLength = m_uiFileBufLen;  // not signed yet: the whole file
        return 0;
    }
    unsigned int uiOffset = 0;
    getStringValueOffset(pszMarker, uiOffset);  // found above
    // All 10 characters of the field must be covered by the length they state. With the value at
    // offset 115, any length below 125 is refused. Such a length would put part of the field in
    // the block and out of reach of setStringValue later.
    if (static_cast<unsigned long long>(uiOffset) + kSizeFieldLen > ruiLength) {
        CAPPLOG_DEBUG(DBG_Error, "The length field of %s lies outside the signed part", pszMarker);
        return GLOBAL_ERROR_UNKNOWN;
    }
    return 0;
}

long CSignFile::getXmlBinaryLength(unsigned int& ruiLength)
{
    return getMarkerLength(m_szTavikQVBaseSizeVar, ruiLength);
}

long CSignFile::getBashBinaryLength(unsigned int& ruiLength)
{
    return getMarkerLength(m_szBashSizeVariable, ruiLength);
}

// Open calls this, like the script variant, before m_uiBinaryLen is set, so the field is found by
// the same whole-file search that read it.
long CSignFile::setXmlBinaryLength(unsigned int uiLength)
{
    std::string value;
    convertNumberToString(uiLength, value);
    return setStringValue(m_szTavikQVBaseSizeVar, value, kSizeFieldLen);
}

long CSignFile::setBashBinaryLength(unsigned int uiLength)
{
    std::string value;
    convertNumberToString(uiLength, value);
    return setStringValue(m_szBashSizeVariable, value, kSizeFieldLen);
}

// Gives the offset of the value, not of the marker: with "BASH_BASE_SIZE=" at 100 and 15
// characters long, the result is 115. If a marker occurs more than once, the first one counts.
long CSignFile::getStringValueOffset(const std::string& strVarName, unsigned int& ruiOffset)
{
    const unsigned char* begin = m_puiFileBuf;
    long offset = (begin == nullptr) ? -1 : findBytes(begin, begin + searchLength(), strVarName.c_str());
    if (offset < 0 || strVarName.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to find %s", strVarName.c_str());
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    ruiOffset = static_cast<unsigned int>(offset + strVarName.size());
    return 0;
}

// Used for both reading and writing, so that a value is read from the same place where it was
// stored.
long CSignFile::fieldOffset(const std::string& strVarName, unsigned int& ruiOffset)
{
    if (m_puiFileBuf == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "File buffer is not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    long rc = getStringValueOffset(strVarName, ruiOffset);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CSignFile::getStringValueOffset", rc, "for %s", strVarName.c_str());
    }
    return rc;
}

long CSignFile::getStringValue(const std::string& strVarName, unsigned int uiLen, std::string& rstrValue)
{
    unsigned int uiOffset = 0;
    long rc = fieldOffset(strVarName, uiOffset);
    if (rc != 0) {
        return rc;
    }
    // Widened to 64 bits so that the sum cannot wrap around and pass the test.
    if (static_cast<unsigned long long>(uiOffset) + uiLen > searchLength()) {
        CAPPLOG_DEBUG(DBG_Error, "CSignFile::getStringValue - Insufficient data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    const char* field = reinterpret_cast<const char*>(m_puiFileBuf + uiOffset);
    // Values are padded with spaces, so the first space ends the value, and a text containing a
    // space comes back only up to it. Without any space the full width is the value.
    const char* space = static_cast<const char*>(std::memchr(field, ' ', uiLen));
    rstrValue.assign(field, space ? static_cast<size_t>(space - field) : uiLen);
    return 0;
}

// Needs the whole field to lie inside the searched range, even for a short value, because the
// padding fills it to the end. On any error the buffer is left unchanged.
long CSignFile::setStringValue(const std::string& strVarName, const std::string& rstrValue,
                               unsigned int uiExpectedLen)
{
    unsigned int uiOffset = 0;
    long rc = fieldOffset(strVarName, uiOffset);
    if (rc != 0) {
        return rc;
    }
    if (rstrValue.size() > uiExpectedLen ||
        static_cast<unsigned long long>(uiOffset) + uiExpectedLen > searchLength()) {
        CAPPLOG_DEBUG(DBG_Error, "CSignFile::setStringValue - Insufficient or unexpected data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    // Blanking first removes what is left of a longer earlier value. A name of 6 characters in the
    // 256-character field is followed by 250 spaces.
    std::memset(m_puiFileBuf + uiOffset, ' ', uiExpectedLen);
    std::memcpy(m_puiFileBuf + uiOffset, rstrValue.data(), rstrValue.size());
    return 0;
}

// Gives 10 characters with lower-case digits: 1000 becomes "0x000003e8". getMarkerLength compares
// against this exact spelling, so changing the format would make files already signed unreadable.
void CSignFile::convertNumberToString(unsigned int uiNumber, std::string& rstrValue)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", uiNumber);
    rstrValue = text;
}

void CSignFile::convertNumberToString(unsigned long uNumber, std::string& rstrValue)
{
    char text[24];
    // The two halves are printed separately, high half first: 4294967297 gives
    // "0x0000000100000001". The shift by 32 relies on a 64-bit unsigned long.
    std::snprintf(text, sizeof(text), "0x%08x%08x", static_cast<unsigned int>(uNumber >> 32),
                  static_cast<unsigned int>(uNumber & 0xFFFFFFFFu));
    rstrValue = text;
}

long CSignFile::convertStringToNumber(const std::string& rstrValue, unsigned int& ruiNumber)
{
    unsigned long long value = 0;
    if (!parseHex(rstrValue, 0xFFFFFFFFull, value)) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to extract value from string");
        return GLOBAL_ERROR_UNKNOWN;
    }
    ruiNumber = static_cast<unsigned int>(value);
    return 0;
}

long CSignFile::convertStringToNumber(const std::string& rstrValue, unsigned long& ruNumber)
{
    unsigned long long value = 0;
    if (!parseHex(rstrValue, ~0ull, value)) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to extract value from string");
        return GLOBAL_ERROR_UNKNOWN;
    }
    ruNumber = static_cast<unsigned long>(value);
    return 0;
}

// The section object reports through rc whether it could be set up, so rc is tested before the
// object is used. It receives only the signed length, which keeps the signature block out of the
// section lookup.
long CSignFile::setTimestamp_ELF(unsigned long uTimestamp)
{
    long rc = 0;
    CElfFile_SectionData section(rc, m_puiFileBuf, searchLength(), "__timestamp");
    if (rc != 0) {
        return rc;
    }
    unsigned char bytes[8];
    std::memcpy(bytes, &uTimestamp, sizeof(bytes));  // host order, as the section holds it
    rc = section.Set(bytes, sizeof(bytes));
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CElfFile_SectionData::Set", rc);
    }
    return rc;
}

long CSignFile::getTimestamp_ELF(unsigned long& ruTimestamp)
{
    long rc = 0;
    CElfFile_SectionData section(rc, m_puiFileBuf, searchLength(), "__timestamp");
    CAPPLOG_RETURN_IF_FAILED("CElfFile_SectionData::CElfFile_SectionData", rc);
    unsigned char bytes[8];
    rc = section.Get(bytes, sizeof(bytes));
    CAPPLOG_RETURN_IF_FAILED("CElfFile_SectionData::Get", rc);
    // Reverses the copy in setTimestamp_ELF. Both move 8 bytes and need an unsigned long of that
    // size.
    std::memcpy(&ruTimestamp, bytes, sizeof(bytes));
    return 0;
}

long CSignFile::setObjname_ELF(const std::string& rstrObjname)
{
    long rc = 0;
    CElfFile_SectionData section(rc, m_puiFileBuf, searchLength(), "__objname");
    if (rc != 0) {
        return rc;
    }
    rc = section.Set(reinterpret_cast<const unsigned char*>(rstrObjname.data()), rstrObjname.size());
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CElfFile_SectionData::Set", rc);
    }
    return rc;
}

long CSignFile::getObjname_ELF(std::string& rstrObjname)
{
    long rc = 0;
    CElfFile_SectionData section(rc, m_puiFileBuf, searchLength(), "__objname");
    CAPPLOG_RETURN_IF_FAILED("CElfFile_SectionData::CElfFile_SectionData", rc);
    // The extra byte stays zero, so a name filling all 64 bytes is still terminated. A shorter
    // name ends at its first zero byte.
    char name[kElfObjnameLen + 1] = {};
    // Asks for the full 64 bytes every time, whatever the length of the name.
    rc = section.Get(reinterpret_cast<unsigned char*>(name), kElfObjnameLen);
    CAPPLOG_RETURN_IF_FAILED("CElfFile_SectionData::Get", rc);
    rstrObjname = name;
    return 0;
}

// Takes the bytes by value because the XML branch replaces them with their decoded form. The other
// kinds store the encoded container directly.
long CSignFile::setSignatureBuffer(std::vector<unsigned char> signature)
{
    SignFileType type = SIGNFILE_UNKNOWN;
    long rc = getFileType(type);
    CAPPLOG_RETURN_IF_FAILED("CSignFile::getFileType", rc);
    if (type == SIGNFILE_XML) {
        rc = setSignatureBufferXml(signature);
        CAPPLOG_RETURN_IF_FAILED("CSignFile::setSignatureBufferXml", rc);
    }
    if (signature.size() > 0xFFFFFFFFu) {
        return GLOBAL_ERROR_UNKNOWN;
    }
    rc = m_CodeSignTlv.SetCodeSignTlv(signature.data(), static_cast<unsigned int>(signature.size()));
    CAPPLOG_RETURN_IF_FAILED("CCodeSignTlv::SetCodeSignTlv", rc);
    rc = checkBlockAttributes();
    if (rc != 0) {
        // Empties the container so that attributes which were just refused cannot be fetched
        // through GetTlv.
        m_CodeSignTlv.Clear();
    }
    return rc;
}

long CSignFile::checkBlockAttributes()
{
    // Nothing in a block is signed: it may only hold what the format defines,
    // each as a byte string.
    const unsigned int uiCount = m_CodeSignTlv.GetAttributeCount();
    // Tested first, so that the size of the loop below does not depend on the file alone.
    if (uiCount > kMaxBlockAttributes) {
        CAPPLOG_DEBUG(DBG_Error, "Signature block holds %u attributes, more than %u", uiCount, kMaxBlockAttributes);
        return TLV_ERROR_INVALID_BUFFER;
    }
    // Readers take the first attribute of a type: a second one, put after
    // the valid ones, would be checked by nobody.
    std::set<unsigned short> seen;
    for (unsigned int handle = 0; handle < uiCount; ++handle) {
        unsigned short type = 0;
        // GetType comes first in the condition because it supplies the type that
        // isDefinedBlockType examines; a failure skips the remaining tests.
        if (m_CodeSignTlv.GetType(handle, type) != 0 || m_CodeSignTlv.IsBasicValue(handle) ||
            !isDefinedBlockType(type)) {
            CAPPLOG_DEBUG(DBG_Error, "Signature block holds an attribute of undefined type %u", type);
            return TLV_ERROR_INVALID_BUFFER;
        }
        if (!seen.insert(type).second) {
            CAPPLOG_DEBUG(DBG_Error, "Signature block holds the attribute of type %u twice", type);
            return TLV_ERROR_INVALID_BUFFER;
        }
    }
    return 0;
}

// Turns "<!--TAVIK_QV_BASE64_SIGNATURE=QUJD-->" into the three bytes "ABC". Each search starts
// behind the previous match, so prefix, tag and postfix must occur in this order. Bytes before the
// prefix or after the postfix are ignored.
long CSignFile::setSignatureBufferXml(std::vector<unsigned char>& rSignature)
{
    const unsigned char* begin = rSignature.data();
    const unsigned char* end = begin + rSignature.size();

    long pos = findBytes(begin, end, m_szXmlCommentPrefix);
    if (pos < 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to find Xml Comment prefix (\"%s\") in signature", m_szXmlCommentPrefix);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    begin += pos + std::strlen(m_szXmlCommentPrefix);

    pos = findBytes(begin, end, m_szTavikQVBase64SignatureVar);
    if (pos < 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to find signature tag (\"%s\") in signature",
                      m_szTavikQVBase64SignatureVar);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    begin += pos + std::strlen(m_szTavikQVBase64SignatureVar);

    pos = findBytes(begin, end, m_szXmlCommentPostfix);
    if (pos < 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to find Xml Comment postfix (\"%s\") in signature", m_szXmlCommentPostfix);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Standard Base64 text contains no "-", so the first postfix behind the tag is the end of the
    // data.
    end = begin + pos;

    std::istringstream in(std::string(begin, end));
    std::ostringstream out;
    long rc = lBase64::Decode(in, out);
    CAPPLOG_RETURN_IF_FAILED("lBase64::Decode", rc);
    const std::string decoded = out.str();
    // begin and end point into the old content of rSignature, so it is replaced only after the
    // text has been copied out and decoded.
    rSignature.assign(decoded.begin(), decoded.end());
    return 0;
}

long CSignFile::getSignatureBuffer(std::vector<unsigned char>& rSignature)
{
    unsigned int uiSize = 0;
    // The first call passes no buffer and serves only to learn the size, so
    // TLV_ERROR_INSUFFICIENT_BUFFER is an expected answer. The second call then fills a buffer of
    // that size.
    long rc = m_CodeSignTlv.GetCodeSignTlv(nullptr, uiSize);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_ERROR_RC("CCodeSignTlv::GetCodeSignTlv", rc);
        return rc;
    }
    std::vector<unsigned char> encoded(uiSize);
    if (uiSize != 0) {
        rc = m_CodeSignTlv.GetCodeSignTlv(encoded.data(), uiSize);
        CAPPLOG_RETURN_IF_FAILED("CCodeSignTlv::GetCodeSignTlv", rc);
    }
    SignFileType type = SIGNFILE_UNKNOWN;
    rc = getFileType(type);
    CAPPLOG_RETURN_IF_FAILED("CSignFile::getFileType", rc);
    if (type != SIGNFILE_XML) {
        // For ELF files and scripts the encoded container is the block, without any wrapping.
        rSignature.swap(encoded);
        return 0;
    }
    std::istringstream in(std::string(encoded.begin(), encoded.end()));
    std::ostringstream out;
    // Must produce the same sequence of prefix, tag, data and postfix that setSignatureBufferXml
    // looks for. An empty container still yields the comment, with no data after the tag.
    out << m_szXmlCommentPrefix << m_szTavikQVBase64SignatureVar;
    lBase64::Encode(in, out, kBase64LineLength);
    out << m_szXmlCommentPostfix;
    const std::string block = out.str();
    rSignature.assign(block.begin(), block.end());
    return 0;
}
