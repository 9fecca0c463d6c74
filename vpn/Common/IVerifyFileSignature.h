#pragma once
// The check of a file's embedded code signature. The process launcher asks it
// before running a file it was told to check; the crypto library implements
// it (CVerifyFileSignatureCollective asks every verifier of the platform).
#include <vector>

#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/VERIFY_FILE_SIGNATUREErrors.h"

class IVerifyFileSignature {
public:
    virtual ~IVerifyFileSignature() = default;

    // 0 when pszFile carries a valid signature by a certificate that chains to
    // a trusted root for code signing, whose common name equals pszCommonName
    // (ignoring case; null: any), signed no earlier than uKillEarlierDate
    // (seconds since the epoch) and within the certificate's validity, and
    // whose embedded original name matches pszOriginalName (null: any).
    virtual long IsValid(const char* pszFile, const char* pszCommonName, unsigned long uKillEarlierDate,
                         const char* pszOriginalName, const char* pSupportedVersion) = 0;
    // The same with a list of accepted signer names; an empty list accepts any.
    virtual long IsValid(const char* pszFile, std::vector<const char*> commonNames, unsigned long uKillEarlierDate,
                         const char* pszOriginalName, const char* pSupportedVersion) = 0;
    // The embedded signing time, without verifying anything.
    virtual long GetTimestamp(const char* pszFile, unsigned long& uTimestamp) = 0;
    // The length of the part the signature covers, without verifying
    // anything: a checked launch runs only those bytes.
    virtual long GetSignedLength(const char* pszFile, unsigned int& ruiSignedLength) = 0;
};
