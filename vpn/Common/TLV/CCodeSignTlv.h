#pragma once
// The signature block that signed executables, scripts and XML documents
// carry: a proof cookie, the signer's certificate, optional intermediate
// certificates and the signatures over the file's signed part, as one
// attribute list of the TLV codec.
#include "Common/TLV/CTLV.h"

class CCodeSignTlv : public CTLV {
public:
    enum TLV_TYPE {
        TYPE_INVALID = 0,  // as a SetSignature argument: find the type from the file name
        TYPE_COOKIE = 1,
        TYPE_CERTIFICATE = 2,
        TYPE_IM_CERTIFICATE = 3,
        TYPE_DATE = 4,
        TYPE_SIGNATURE = 5,
        TYPE_SIGNATURE_SHA256 = 6,
        // Signatures stored under the type of one of the product's own files.
        TYPE_FILE_CLI = 100,
        TYPE_FILE_AGENT = 101,
        TYPE_FILE_DOWNLOADER = 102,
        TYPE_FILE_DOWNLOADER_SCRIPT = 103,
        TYPE_FILE_POSTURE_STUB = 104,
        TYPE_FILE_POSTURE_LIBRARY = 105,
        TYPE_FILE_API_LIBRARY = 106,
        TYPE_FILE_COMMON_LIBRARY = 107,
        TYPE_FILE_INSTALL_SCRIPT = 108,
        TYPE_FILE_UNINSTALL_SCRIPT = 109,
        TYPE_FILE_ARCHIVE = 110,
        TYPE_FILE_DISPLAY_NAME = 111,
        TYPE_FILE_RESERVED = 112,  // no file carries it
    };

    struct FileSignTuple {
        TLV_TYPE type;
        const char* pszBaseName;
    };

    // 43 printable characters that mark a genuine code-signature block; the
    // signing tool writes the same text.
    static const char ms_Cookie[44];
    static const FileSignTuple ms_FileSignTuple[16];
    static const unsigned int ms_NumFileSignTuple;

    CCodeSignTlv();
    ~CCodeSignTlv() override;

    // The encoding of the whole set; a null buffer with length 0 is the size query.
    long GetCodeSignTlv(unsigned char* puBuffer, unsigned int& ruBufLen);
    // Replaces every attribute with those decoded from the block; a malformed
    // block leaves the set empty.
    long SetCodeSignTlv(const unsigned char* puBuffer, unsigned int uBufLen);
    long SetCodeSignTlv(const CCodeSignTlv& rCodeSignTlv);

    // 0 when the set holds the proof cookie, exactly.
    long IsValid();

    long GetCert(unsigned char* puCert, unsigned int& ruCertLen);
    long SetCert(const unsigned char* puCert, unsigned int uCertLen);
    long GetImCert(unsigned char* puCert, unsigned int& ruCertLen);
    long AddImCert(const unsigned char* puCert, unsigned int uCertLen);

    // pszFile is not used by GetSignature.
    long GetSignature(const char* pszFile, unsigned char* puSignature, unsigned int& ruBufLen, TLV_TYPE type);
    long SetSignature(const char* pszFile, const unsigned char* puSignature, unsigned int uBufLen, TLV_TYPE type);

    long GetDate(unsigned char* puDate, unsigned int& ruDateLen);
    long SetDate(const unsigned char* puDate, unsigned int uDateLen);

    long AddCookie();
    // Removes every attribute and adds the cookie again.
    void Clear();

    // The per-file signature type of a file, from its base name (case-insensitive).
    long GetTlvFileTypeFromFile(const char* pszFile, TLV_TYPE& type);

private:
    long addValue(TLV_TYPE type, const unsigned char* puValue, unsigned int uLen);
};
