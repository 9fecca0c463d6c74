#pragma once
// The collective that asks every verifier of the platform in turn: what
// callers hold when they need a file's signature checked.
#include <list>
#include <vector>

#include "Common/IVerifyFileSignature.h"

class CVerifyFileSignatureCollective : public IVerifyFileSignature {
public:
    CVerifyFileSignatureCollective();
    ~CVerifyFileSignatureCollective() override;

    long IsValid(const char* pszFile, const char* pszCommonName, unsigned long uKillEarlierDate,
                 const char* pszOriginalName, const char* pSupportedVersion) override;
    long IsValid(const char* pszFile, std::vector<const char*> commonNames, unsigned long uKillEarlierDate,
                 const char* pszOriginalName, const char* pSupportedVersion) override;
    long GetTimestamp(const char* pszFile, unsigned long& uTimestamp) override;
    long GetSignedLength(const char* pszFile, unsigned int& ruiSignedLength) override;

protected:
    void CreateVerifyFileSignList();

    std::list<IVerifyFileSignature*> m_listVerifyFileSign;  // not owned
};
