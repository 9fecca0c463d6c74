#pragma once
// One distinguished name (an X.501 Name) held in its DER form, so that names
// taken from different certificates and lists compare as bytes. An empty
// holder has no name and equals nothing.
#include <cstdint>
#include <vector>

#include "StatusCode.h"
#include "errors/CERTSTOREErrors.h"

typedef struct X509_name_st X509_NAME;

class CCertDistName {
public:
    CCertDistName(long& rStatus, X509_NAME* pX509Name);
    CCertDistName(long& rStatus, uint8_t* pName, uint32_t uiNameLen);
    CCertDistName(long& rStatus, std::vector<uint8_t>& vNameDER);
    ~CCertDistName() = default;

    long GetDER(std::vector<uint8_t>& vDistNameDER) const;
    // A new OpenSSL name the caller frees.
    long GetName(X509_NAME*& rpX509Name) const;
    bool operator==(const CCertDistName& rName) const;

private:
    long setName(const uint8_t* pName, uint32_t uiNameLen);

    std::vector<uint8_t> m_vNameDER;
};
