#pragma once
// Whether a certificate's extended key usages (dotted OIDs) satisfy a
// requirement written as comma-separated purposes: dotted OIDs, or the names
// of sm_NameToOidTable (compared exactly). An unknown name requires nothing
// in the all-of check and matches nothing in the any-of check.
//
//   long rc = CVerifyExtKeyUsage::VerifyMatchOne("serverAuth,ikeIntermediate", certEkus);
#include <list>
#include <string>

#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

class CVerifyExtKeyUsage {
public:
    CVerifyExtKeyUsage() = delete;

    // Every listed purpose must be present.
    static long Verify(std::string tstrExtKeyUsage, const std::list<std::string>& rltstrCertExtKeyUsage);
    // One listed purpose is enough.
    static long VerifyMatchOne(std::string tstrExtKeyUsage, const std::list<std::string>& rltstrCertExtKeyUsage);

    static long parseEKUs(std::string tstrExtKeyUsage, std::list<std::string>& rltstrExtKeyUsage);
    static long getEKUObjFromStr(std::string tstrExtKeyUsage, std::string& rtstrTranslatedEKU);
    static bool compareEKU(const std::string& rTestExtKeyUsage, const std::list<std::string>& rltstrCertExtKeyUsage);
    static bool compareEKUs(const std::list<std::string>& rltstrTestExtKeyUsage,
                            const std::list<std::string>& rltstrCertExtKeyUsage);

    struct NameToOid {
        const char* pszName;
        const char* pszOid;
    };
    static const NameToOid sm_NameToOidTable[11];
};
