#pragma once
// Access to the NSS and NSPR libraries without linking them. The first
// CNSSCertUtils made in the process looks for the libraries in the system's
// library directories (never another program's), loads them with dlopen,
// resolves every entry point the certificate code calls and initialises
// NSPR. Nothing is loaded before that first use, so commands that need no
// store never load NSS. Once loaded, the libraries and the opened database
// stay for the life of the process: collective stores that come and go never
// shut NSS down.
//
// Every NSS store and certificate holds one object, a count on the loaded
// libraries. InitNSS opens the database of a user: the client's own
// "nssdb" directory under the user's home, else the default profile of the
// user's browser (opened read-only: it is another program's database). Every
// directory on the way to either is the user's and none is a link. NSS is
// opened so that it loads no module the database's module list names.
// The system's root-certificate module is loaded, for this process only,
// when trust or issuers are first asked of NSS (EnsureRootModule): reading
// it costs more than the rest of NSS together, and listing the user's own
// certificates never needs it.
//
//   long status = 0;
//   CNSSCertUtils nss(status);          // CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND without NSS
//   if (status == 0 && !nss.IsDatabaseOpen()) status = nss.InitNSS("alice");
#include <atomic>
#include <cstdint>
#include <string>

#include "Common/Base/CManualLock.h"
#include "StatusCode.h"
#include "errors/CERTSTOREErrors.h"

typedef struct CERTCertificateStr CERTCertificate;
typedef struct CERTCertificateListStr CERTCertificateList;
typedef struct PK11SlotInfoStr PK11SlotInfo;
typedef struct SECMODModuleStr SECMODModule;
struct NssApi;
class NssDatabaseAside;

class CNSSCertUtils {
public:
    // Acquires the libraries; the status is 0 or the failure (not logged for
    // CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, the ordinary outcome on a
    // machine without NSS). A failed acquire is tried again by the next one.
    explicit CNSSCertUtils(long& rStatus);
    ~CNSSCertUtils();
    CNSSCertUtils(const CNSSCertUtils&) = delete;
    CNSSCertUtils& operator=(const CNSSCertUtils&) = delete;

    // The libraries are loaded, resolved and NSPR initialised. No lock.
    static bool IsApiInitialized();
    // NSS has a database open (NSS keeps one per process).
    static bool IsDatabaseOpen();
    // The open database belongs to another program and was opened read-only.
    static bool IsDatabaseReadOnly();
    // The directory of the open database; empty before InitNSS succeeded.
    static std::string DatabaseDirectory();
    // The resolved entry points; only valid while IsApiInitialized().
    static const NssApi& Api();

    // Replaces the process-wide database password (the old copy is wiped).
    static long SetPassword(const char* pPassword);
    // Opens NSS on the database of the user (see the header comment). A user
    // without one gets NSS without a database: nothing is read or made on
    // disk (DatabaseDirectory() stays empty) until MakeDatabaseForImport.
    // Everything done on the user's files, NSS's own opens included, runs
    // with the user's file-system identity (NssFileIdentity).
    long InitNSS(const std::string& sUserName);
    // Loads the root-certificate module once the database is open (the first
    // call loads it, later ones give the first one's status).
    static long EnsureRootModule();
    // The open database was made by this process's InitNSS (the user had
    // none) and nothing has been stored in it since.
    static bool IsDatabaseMadeEmpty();
    // Something was stored: the database is the user's from now on. 0.
    static long NoteDatabaseWritten();
    // Before an import: when the user had no database (NSS was opened
    // without one), NSS closes and opens again on one made for the import.
    // 0, or a CERTSTORE_ERRORS code (logged); refused while anything but the
    // importing store holds NSS.
    static long MakeDatabaseForImport();
    // Closes NSS and removes a database IsDatabaseMadeEmpty() describes (and
    // its directory when InitNSS made that), so the user is left as before;
    // the next store opens NSS again. Refused (nonzero, nothing removed)
    // while any NSS store or certificate object still holds NSS, or when NSS
    // does not close cleanly.
    static long DiscardMadeDatabase();
    // The DER chain of the certificate up to its root, as NSS builds it; the
    // caller releases it with CERT_DestroyCertificateList.
    long BuildCertChain(CERTCertificate* pFirstCert, CERTCertificateList*& rpCertList);
    // The NSS name of an NSS error code, "Unknown" for any other.
    static const char* GetErrorAsString(int nErrorCode);

    // The database directory for the user (ending in "/" for the own one),
    // and whether it is another program's database. Without bCreate a user
    // who has no database gets CERTSTORE_ERROR_CERTSTORE_NOT_FOUND and none
    // is made: a read of the store never writes one. With pDirFd, the
    // directory as it was checked, opened (the caller closes it).
    // pbMadeDir tells whether this call made the own directory.
    static long getCertDBPath(const std::string& sUserName, std::string& rsCertDBPath, bool& rbReadOnly,
                              bool bCreate = true, int* pDirFd = nullptr, bool* pbMadeDir = nullptr);
    // Whether the user has a database to read (the own one or a browser
    // profile); nothing is made and NSS is not loaded.
    static bool HasDatabase(const std::string& sUserName);
    // Whether the NSS library is on the machine (looked for, not loaded).
    static bool LibrariesPresent();
    // On entry the browser's data directory (ending in "/"); on success the
    // default profile directory.
    static long findFFProfile(std::string& rsProfilePath);

private:
    static char* sm_pfPasswdCB(PK11SlotInfo* pSlot, int retry, void* pArg);
    static long loadLibs();
    static long loadRootModule();
    // InitNSS's work once the user's identity is adopted (lock held); with
    // bCreate a user without a database gets one.
    static long openAsUser(const std::string& sUserName, bool bCreate);
    // NSS without a database, for a user who has none (lock held).
    static long openWithoutDatabase(const std::string& sUserName);

    static CManualLock sm_staticDataLock;
    // Read without the lock by IsApiInitialized, so atomic.
    static std::atomic<bool> sm_bInitialized;
    static int32_t sm_nInstanceCount;
    static char* sm_pPassword;
    static bool sm_bReadOnly;
    static std::string sm_sDatabaseDir;
    static bool sm_bRootModuleTried;
    static SECMODModule* sm_pRootModule;
    static int sm_nDirFd;
    static bool sm_bMadeDatabase;
    static bool sm_bMadeDir;
    static unsigned sm_uMadeFiles;
    static bool sm_bWithoutDatabase;              // NSS open without a database: the user has none
    static std::string sm_sUserWithoutDatabase;   // that user, for the import that makes one
    static long sm_lRootModuleStatus;
};
