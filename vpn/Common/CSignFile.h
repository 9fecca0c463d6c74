#pragma once
// A signable file (ELF x86-64 executable, shell script or XML document) held
// in memory and split into its signed part and its signature block.
//
//   ELF:    signed part = everything up to the end of the section header
//           table; the block follows, raw. Signing time and original name are
//           the sections "__timestamp" (8 bytes) and "__objname" (64 bytes).
//   script: "#!/bin/bash" or "#!/bin/sh"; the signed length is the marker
//           "BASH_BASE_SIZE=" (10 characters); the block follows, raw.
//   XML:    "<?xml version="; the signed length is "TAVIK_QV_BASE_SIZE=";
//           the block follows as "<!--TAVIK_QV_BASE64_SIGNATURE=", base64 in
//           lines of 76, "-->".
// Scripts and XML carry the signing time in "TAVIK_QV_TIMESTAMP=" (18) and
// the original name in "TAVIK_QV_OBJNAME=" (256). A signed length of 0 means
// the file is not signed yet.
//
// The file comes from outside: every length, offset and marker is checked
// against the bytes loaded, and the signing time and name are only ever read
// from the signed part. The signature covers the bytes exactly as they are:
// a length field is taken only in its canonical form ("0x%08x") and from
// inside the signed part, and a block may hold only the attribute types the
// format defines.
#include <string>
#include <vector>

#include "Common/TLV/CCodeSignTlv.h"
#include "StatusCode.h"

class ISignFileInterface {
public:
    virtual ~ISignFileInterface() = default;
    virtual long Open(const char* pszFile) = 0;
    virtual long GetBinary(const unsigned char*& rpBinary, unsigned int& ruiBinaryLen) = 0;
    virtual long GetTlv(CCodeSignTlv& rCodeSignTlv) = 0;
    virtual long SetTlv(const CCodeSignTlv& rCodeSignTlv) = 0;
    virtual long Write(const char* pszFile) = 0;
    virtual long SetTimestamp(unsigned long uTimestamp) = 0;
    virtual long GetTimestamp(unsigned long& ruTimestamp) = 0;
    virtual long SetObjname(const std::string& rstrObjname) = 0;
    virtual long GetObjname(std::string& rstrObjname) = 0;
};

class CSignFile : public ISignFileInterface {
public:
    enum SignFileType {
        SIGNFILE_UNKNOWN = 0,
        SIGNFILE_ELF = 1,
        SIGNFILE_BASH = 2,
        SIGNFILE_XML = 3,
    };

    static const char m_szBashHeader_bash[];
    static const char m_szBashHeader_sh[];
    static const char m_szXmlHeader[];
    static const char m_szBashSizeVariable[];
    static const char m_szTavikQVBaseSizeVar[];
    static const char m_szTavikQVTimestampVar[];
    static const char m_szTavikQVObjnameVar[];
    static const char m_szTavikQVSignatureVar[];
    static const char m_szTavikQVBase64SignatureVar[];
    static const char m_szXmlCommentPrefix[];
    static const char m_szXmlCommentPostfix[];
    static const char m_szBashSizeVariableDefault[];
    static const char m_szTavikQVBaseSizeVarDefault[];
    static const char m_szTavikQVTimestampVarDefault[];
    static const char m_szTavikQVObjnameVarDefault[];

    CSignFile();
    ~CSignFile() override;
    CSignFile(const CSignFile&) = delete;
    CSignFile& operator=(const CSignFile&) = delete;

    long Open(const char* pszFile) override;
    // Points into the loaded buffer; valid until the next Open or destruction.
    long GetBinary(const unsigned char*& rpBinary, unsigned int& ruiBinaryLen) override;
    long GetTlv(CCodeSignTlv& rCodeSignTlv) override;
    long SetTlv(const CCodeSignTlv& rCodeSignTlv) override;
    long Write(const char* pszFile) override;
    long SetTimestamp(unsigned long uTimestamp) override;
    long GetTimestamp(unsigned long& ruTimestamp) override;
    long SetObjname(const std::string& rstrObjname) override;
    long GetObjname(std::string& rstrObjname) override;

    static bool IsBashFile(const char* pszFilePath);
    static bool IsXmlFile(const char* pszFilePath);

    void ClearPrivateData();
    bool isElfFile();
    bool isBashFile();
    bool isXmlFile();
    long getFileType(SignFileType& rType);

    long getBinaryLength(unsigned int& ruiLength);
    long setBinaryLength(unsigned int uiLength);

    long getStringValueOffset(const std::string& strVarName, unsigned int& ruiOffset);
    long getStringValue(const std::string& strVarName, unsigned int uiLen, std::string& rstrValue);
    long setStringValue(const std::string& strVarName, const std::string& rstrValue, unsigned int uiExpectedLen);

    static void convertNumberToString(unsigned int uiNumber, std::string& rstrValue);
    static void convertNumberToString(unsigned long uNumber, std::string& rstrValue);
    static long convertStringToNumber(const std::string& rstrValue, unsigned int& ruiNumber);
    static long convertStringToNumber(const std::string& rstrValue, unsigned long& ruNumber);

    long setTimestamp_ELF(unsigned long uTimestamp);
    long getTimestamp_ELF(unsigned long& ruTimestamp);
    long setObjname_ELF(const std::string& rstrObjname);
    long getObjname_ELF(std::string& rstrObjname);

    long setSignatureBuffer(std::vector<unsigned char> signature);
    long setSignatureBufferXml(std::vector<unsigned char>& rSignature);
    long getSignatureBuffer(std::vector<unsigned char>& rSignature);

private:
    long getElfBinaryLength(unsigned int& ruiLength);
    long getXmlBinaryLength(unsigned int& ruiLength);
    long getBashBinaryLength(unsigned int& ruiLength);
    long setXmlBinaryLength(unsigned int uiLength);
    long setBashBinaryLength(unsigned int uiLength);
    // Offset of a marker's field, with the failures of an unloaded buffer or a
    // missing marker logged.
    long fieldOffset(const std::string& strVarName, unsigned int& ruiOffset);
    long getMarkerLength(const char* pszMarker, unsigned int& ruiLength);
    long checkBlockAttributes();
    bool startsWith(const char* pszText) const;
    // The bytes in which markers and sections are looked up: the signed part
    // once it is known, the whole buffer while it is being found.
    unsigned int searchLength() const;

    unsigned char* m_puiFileBuf;
    unsigned int m_uiFileBufLen;
    unsigned int m_uiBinaryLen;
    CCodeSignTlv m_CodeSignTlv;
};
