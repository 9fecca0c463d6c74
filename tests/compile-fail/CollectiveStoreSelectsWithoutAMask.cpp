// Must not compile: the base class's selections over the process-wide store
// would enumerate every open store, whoever opened it; callers name a mask.
#include <list>

#include "CommonCrypt/Certificates/CCollectiveCertStore.h"

long selectEverything(CCollectiveCertStore& store, CERT_ENTRY* pCriteria)
{
    std::list<CCertificate*> certs;
    return store.GetCertificates(pCriteria, nullptr, certs);
}
