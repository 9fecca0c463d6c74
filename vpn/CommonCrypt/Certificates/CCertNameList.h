#pragma once
// The distinguished names a TLS server names as acceptable issuers of a
// client certificate. The list owns its names.
#include <list>

#include "CommonCrypt/Certificates/CCertDistName.h"

struct stack_st_X509_NAME;

class CCertNameList {
public:
    explicit CCertNameList(long& rStatus);
    ~CCertNameList();
    CCertNameList(const CCertNameList&) = delete;
    CCertNameList& operator=(const CCertNameList&) = delete;

    // Takes ownership of the name.
    long AddName(CCertDistName* pName);
    // Every non-null name of the stack, in order; names added before a name
    // that cannot be built stay.
    long AddStack(stack_st_X509_NAME* pNames);
    // 0 when the list holds an equal name, else CERTSTORE_ERROR_CERT_NOT_FOUND.
    long FindName(const CCertDistName* pName) const;

private:
    std::list<CCertDistName*> m_nameList;
};
