// Must not compile: the process-wide store is read only through the stores
// its caller may use; the store interface's forms without a mask (which
// would answer from every open store, whoever opened it) are not for callers.
#include <list>

#include "CommonCrypt/Certificates/CCollectiveCertStore.h"

long listEverything(CCollectiveCertStore& store)
{
    std::list<CCertificate*> certs;
    return store.Enumerate(CERT_TYPE_ENDENTITY, certs);
}
