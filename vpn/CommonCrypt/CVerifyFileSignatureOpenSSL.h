#pragma once
// The verifier of this platform: the signature block of a signed file
// checked with OpenSSL and the machine's certificate store.
#include "Common/IVerifyFileSignature.h"

class CCodeSignTlv;
class CSignFile;

class CVerifyFileSignatureOpenSSL : public IVerifyFileSignature {
public:
    CVerifyFileSignatureOpenSSL() = default;
    ~CVerifyFileSignatureOpenSSL() override = default;

    long IsValid(const char* pszFile, const char* pszCommonName, unsigned long uKillEarlierDate,
                 const char* pszOriginalName, const char* pSupportedVersion) override;
    long IsValid(const char* pszFile, std::vector<const char*> commonNames, unsigned long uKillEarlierDate,
                 const char* pszOriginalName, const char* pSupportedVersion) override;
    long GetTimestamp(const char* pszFile, unsigned long& uTimestamp) override;
    long GetSignedLength(const char* pszFile, unsigned int& ruiSignedLength) override;

    // The chain check of the signer certificate (and its first intermediate)
    // for code signing against the machine store.
    long VerifyCodeSigningCertificate(CCodeSignTlv& rCodeSignTlv);
    long ExtractTLV_File(const char* pszFile, CCodeSignTlv& rFileCodeSignTlv);
    long checkObjname(const char* pszFile, const char* pszOriginalName);

    // The same check on a file already loaded.
    long checkObjname(CSignFile& rSignFile, const char* pszFile, const char* pszOriginalName);

    static bool IsBASHFile(const char* pszFile);
    static bool IsXmlFile(const char* pszFile);
    // pszCatFilePath must hold strlen(pszSignFile) + 4 characters.
    static long MakeCatFilePath(const char* pszSignFile, char* pszCatFilePath);

    static CVerifyFileSignatureOpenSSL s_opensslVerifyFileSignature;
};
