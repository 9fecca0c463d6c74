#include "CommonCrypt/Certificates/CNSSCertUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <pwd.h>
#include <vector>
#include <openssl/crypto.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CHModuleMgr.h"
#include "Common/Utility/OsVersion.h"
#include "CommonCrypt/Certificates/NssApi.h"
#include "CommonCrypt/Certificates/NssDatabaseAside.h"
#include "CommonCrypt/Certificates/NssFileIdentity.h"
#include "TestSeams.h"

CManualLock CNSSCertUtils::sm_staticDataLock(500);
std::atomic<bool> CNSSCertUtils::sm_bInitialized{false};
int32_t CNSSCertUtils::sm_nInstanceCount = 0;
char* CNSSCertUtils::sm_pPassword = nullptr;
bool CNSSCertUtils::sm_bReadOnly = false;
std::string CNSSCertUtils::sm_sDatabaseDir;
bool CNSSCertUtils::sm_bRootModuleTried = false;
long CNSSCertUtils::sm_lRootModuleStatus = 0;
SECMODModule* CNSSCertUtils::sm_pRootModule = nullptr;
int CNSSCertUtils::sm_nDirFd = -1;
bool CNSSCertUtils::sm_bMadeDatabase = false;
bool CNSSCertUtils::sm_bMadeDir = false;
unsigned CNSSCertUtils::sm_uMadeFiles = 0;
bool CNSSCertUtils::sm_bWithoutDatabase = false;
std::string CNSSCertUtils::sm_sUserWithoutDatabase;

namespace {

// The operating system's library directories, in search order. There is no
// other program's directory and no recursive search: a library found
// elsewhere would run inside this process.
const char* const g_sDllLocations[] = {"/usr/lib/x86_64-linux-gnu/", "/usr/lib/x86_64-linux-gnu/nss/", "/usr/lib64/",
                                       "/usr/lib64/nss/", "/lib/x86_64-linux-gnu/", "/lib64/", ""};
const char* const g_sNSSDllNames[] = {"libnss3.so", "libnss3.so.1d", ""};
const char* const g_sPLCDllNames[] = {"libplc4.so", "libplc4.so.0d", ""};
const char* const g_sNSPRDllNames[] = {"libnspr4.so", "libnspr4.so.0d", ""};
const char* const g_sSMIMEDllNames[] = {"libsmime3.so", "libsmime3.so.1d", ""};
const char* const g_sSNSSCKBIDllNames[] = {"libnssckbi.so", ""};

// The handles and entry points live for the whole process and are never
// destroyed: NSS stays open until exit, and unloading it under its own
// objects at exit would only turn them into garbage.
CHModuleMgr& module(int which)
{
    static CHModuleMgr* const modules = new CHModuleMgr[4];
    return modules[which];
}
enum { kNSS = 0, kPLC = 1, kNSPR = 2, kSMIME = 3 };

NssApi& api()
{
    static NssApi* const table = new NssApi();
    return *table;
}

// The entry points as the libraries export them. Callers never see these:
// each is reached through a stand-in in api() that first gives the calling
// thread the file-system identity of the database's user (NssFileIdentity).
// NSS and SQLite open the database's files by name on later calls too (a
// write opens the database again and makes its journal), so every call is
// covered, not only the open.
NssApi& realApi()
{
    static NssApi* const table = new NssApi();
    return *table;
}

template <class F, F NssApi::*Member>
struct AsDatabaseUser;
template <class R, class... A, R (*NssApi::*Member)(A...)>
struct AsDatabaseUser<R (*)(A...), Member> {
    static R call(A... args)
    {
        const NssFileIdentity::Scope asUser;
        return (realApi().*Member)(args...);
    }
};

// The directories searched: the system's, or the test seam's one directory.
std::list<std::string> locations()
{
    std::list<std::string> dirs;
    const std::string& seam = TestSeams::NssLibDirOverride();
    if (!seam.empty()) {
        dirs.push_back(seam.back() == '/' ? seam : seam + "/");
        return dirs;
    }
    for (const char* const* p = g_sDllLocations; **p != '\0'; ++p) {
        dirs.emplace_back(*p);
    }
    return dirs;
}

bool present(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return true;
}

// A library of the list: first in the directories where earlier libraries
// were found, then directory by directory, each with every name of the list.
long getNSSObjPath(const char* const* names, std::list<std::string>& dirs, std::string& rstrFullQualObjPath)
{
    rstrFullQualObjPath.clear();
    for (const std::string& dir : dirs) {
        for (const char* const* n = names; **n != '\0'; ++n) {
            if (present(dir + *n)) {
                rstrFullQualObjPath = dir + *n;
                return 0;
            }
        }
    }
    for (const std::string& dir : locations()) {
        for (const char* const* n = names; **n != '\0'; ++n) {
            if (present(dir + *n)) {
                rstrFullQualObjPath = dir + *n;
                dirs.push_back(dir);
                return 0;
            }
        }
    }
    return CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND;
}

long loadOne(int which, const char* const* names, std::list<std::string>& dirs)
{
    std::string path;
    long status = getNSSObjPath(names, dirs, path);
    if (status != 0) {
        return status;
    }
    status = module(which).STLoadLibrary(path.c_str(), false);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CHModuleMgr::STLoadLibrary", status, "Could not load: %s", path.c_str());
    }
    return status;
}

template <class F>
long resolve(int which, F& rpf, const char* name)
{
    void* p = nullptr;
    const long status = module(which).STGetProcAddress(p, name, false);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CHModuleMgr::STGetProcAddress", status, "%s", name);
        rpf = nullptr;
        return status;
    }
    rpf = reinterpret_cast<F>(p);
    return 0;
}

// The files a read-write open of NSS makes in an empty directory.
const char* const* const kMadeFiles = kNssDatabaseFiles;
const unsigned kMadeFileCount = sizeof kNssDatabaseFiles / sizeof kNssDatabaseFiles[0];

// Which of those files are in the directory, one bit each.
unsigned presentFiles(int dirFd)
{
    unsigned bits = 0;
    for (unsigned i = 0; i < kMadeFileCount; ++i) {
        struct stat st {};
        if (::fstatat(dirFd, kMadeFiles[i], &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            bits |= 1u << i;
        }
    }
    return bits;
}

// Removes the files an open made (those not in `before`), and the directory
// when the open made that too (only if nothing else is in it).
void removeMadeFiles(int dirFd, unsigned before, const std::string& dir, bool bMadeDir)
{
    for (unsigned i = 0; i < kMadeFileCount; ++i) {
        if ((before & (1u << i)) == 0 && ::unlinkat(dirFd, kMadeFiles[i], 0) != 0 && errno != ENOENT) {
            CAPPLOG_RC(DBG_Error, "unlink", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s%s", errno,
                       std::strerror(errno), dir.c_str(), kMadeFiles[i]);
        }
    }
    if (bMadeDir && ::rmdir(dir.c_str()) != 0) {
        CAPPLOG_RC(DBG_Warning, "rmdir", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s", errno,
                   std::strerror(errno), dir.c_str());
    }
}

// Removes the directory when this process made it and it is still empty.
void removeDirIfEmpty(const std::string& dir, bool bMadeDir)
{
    if (bMadeDir && ::rmdir(dir.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
        CAPPLOG_RC(DBG_Warning, "rmdir", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s", errno,
                   std::strerror(errno), dir.c_str());
    }
}

// The ids of the user the client acts for.
bool userIds(const std::string& sUserName, uid_t& rUid, gid_t& rGid)
{
    struct passwd entry {};
    struct passwd* pFound = nullptr;
    std::vector<char> buffer(16384);
    if (sUserName.empty() || ::getpwnam_r(sUserName.c_str(), &entry, buffer.data(), buffer.size(), &pFound) != 0 ||
        pFound == nullptr) {
        return false;
    }
    rUid = entry.pw_uid;
    rGid = entry.pw_gid;
    return true;
}

// Wipes a NUL-terminated secret before its memory goes back.
void wipe(char* p)
{
    if (p != nullptr) {
        OPENSSL_cleanse(p, std::strlen(p));
    }
}

}  // namespace

const NssApi& CNSSCertUtils::Api() { return api(); }

bool CNSSCertUtils::LibrariesPresent()
{
    if (sm_bInitialized) {
        return true;
    }
    std::list<std::string> dirs;
    std::string path;
    return getNSSObjPath(g_sNSSDllNames, dirs, path) == 0;
}

bool CNSSCertUtils::IsApiInitialized() { return sm_bInitialized; }

bool CNSSCertUtils::IsDatabaseOpen()
{
    return sm_bInitialized && api().NSS_IsInitialized() == PR_TRUE;
}

bool CNSSCertUtils::IsDatabaseReadOnly()
{
    CAutoLock lock(sm_staticDataLock);
    return sm_bReadOnly;
}

std::string CNSSCertUtils::DatabaseDirectory()
{
    CAutoLock lock(sm_staticDataLock);
    return sm_sDatabaseDir;
}

long CNSSCertUtils::loadLibs()
{
    CAutoLock lock(sm_staticDataLock);
    std::list<std::string> dirs;
    NssApi& a = realApi();
    long status = loadOne(kNSS, g_sNSSDllNames, dirs);
#define NSS_RESOLVE(name)                                   \
    if (status == 0) {                                      \
        status = resolve(kNSS, a.name, #name);              \
    }
    NSS_NSS_ENTRY_POINTS(NSS_RESOLVE)
#undef NSS_RESOLVE
    if (status == 0) {
        status = loadOne(kPLC, g_sPLCDllNames, dirs);
    }
#define NSS_RESOLVE(name)                                   \
    if (status == 0) {                                      \
        status = resolve(kPLC, a.name, #name);              \
    }
    NSS_PLC_ENTRY_POINTS(NSS_RESOLVE)
#undef NSS_RESOLVE
    if (status == 0) {
        status = loadOne(kNSPR, g_sNSPRDllNames, dirs);
    }
#define NSS_RESOLVE(name)                                   \
    if (status == 0) {                                      \
        status = resolve(kNSPR, a.name, #name);             \
    }
    NSS_NSPR_ENTRY_POINTS(NSS_RESOLVE)
#undef NSS_RESOLVE
    if (status == 0) {
        status = loadOne(kSMIME, g_sSMIMEDllNames, dirs);
    }
#define NSS_RESOLVE(name)                                   \
    if (status == 0) {                                      \
        status = resolve(kSMIME, a.name, #name);            \
    }
    NSS_SMIME_ENTRY_POINTS(NSS_RESOLVE)
#undef NSS_RESOLVE
    NssApi& guarded = api();
#define NSS_GUARD(name) \
    guarded.name = status == 0 ? &AsDatabaseUser<decltype(NssApi::name), &NssApi::name>::call : nullptr;
    NSS_NSS_ENTRY_POINTS(NSS_GUARD)
    NSS_PLC_ENTRY_POINTS(NSS_GUARD)
    NSS_NSPR_ENTRY_POINTS(NSS_GUARD)
    NSS_SMIME_ENTRY_POINTS(NSS_GUARD)
#undef NSS_GUARD
    if (status != 0) {
        a = NssApi();
    }
    return status;
}

CNSSCertUtils::CNSSCertUtils(long& rStatus)
{
    CAutoLock lock(sm_staticDataLock);
    rStatus = 0;
    if (sm_nInstanceCount > 0) {
        ++sm_nInstanceCount;
        return;
    }
    rStatus = loadLibs();
    if (rStatus != 0) {
        if (rStatus != CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND) {
            CAPPLOG_ERROR_RC("CNSSCertUtils::loadLibs", rStatus);
        }
        return;
    }
    const NssApi& a = api();
    if (!a.PR_Initialized()) {
        a.PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 0);
        if (!a.PR_Initialized()) {
            rStatus = CERTSTORE_ERROR_NSS_INIT_FAILED;
            CAPPLOG_ERROR_RC("PR_Init", rStatus);
            return;
        }
    }
    sm_bInitialized = true;
    // One count for this object and one held by the process, so that NSS,
    // once loaded, stays loaded and open until exit.
    sm_nInstanceCount = 2;
}

CNSSCertUtils::~CNSSCertUtils()
{
    CAutoLock lock(sm_staticDataLock);
    if (sm_nInstanceCount == 0) {
        return;
    }
    if (--sm_nInstanceCount > 0) {
        return;
    }
    // Reached only if the process's own count were ever given back.
    const NssApi& a = api();
    if (sm_pPassword != nullptr && a.PL_strfree != nullptr) {
        wipe(sm_pPassword);
        a.PL_strfree(sm_pPassword);
    }
    sm_pPassword = nullptr;
    if (sm_bInitialized) {
        if (a.NSS_IsInitialized() && a.NSS_Shutdown() != SECSuccess) {
            const int code = a.PORT_GetError();
            CAPPLOG_RC(DBG_Error, "NSS_Shutdown", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s", code,
                       GetErrorAsString(code));
        }
    } else {
        CAPPLOG_DEBUG(DBG_Error, "sm_bInitialized FALSE");
    }
    for (int which : {kNSS, kPLC, kNSPR, kSMIME}) {
        const long status = module(which).STFreeLibrary();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CHModuleMgr::STFreeLibrary", status);
        }
    }
    sm_bInitialized = false;
}

long CNSSCertUtils::SetPassword(const char* pPassword)
{
    CAutoLock lock(sm_staticDataLock);
    const NssApi& a = api();
    if (pPassword == nullptr || !sm_bInitialized || a.PL_strdup == nullptr || a.PL_strfree == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    if (sm_pPassword != nullptr) {
        wipe(sm_pPassword);
        a.PL_strfree(sm_pPassword);
    }
    sm_pPassword = a.PL_strdup(pPassword);
    return 0;
}

char* CNSSCertUtils::sm_pfPasswdCB(PK11SlotInfo* /*pSlot*/, int retry, void* /*pArg*/)
{
    CAutoLock lock(sm_staticDataLock);
    // A wrong password is tried once: asking again would give the same answer.
    if (retry || sm_pPassword == nullptr) {
        return nullptr;
    }
    // NSS wipes and frees the copy it is given.
    return api().PL_strdup(sm_pPassword);
}

long CNSSCertUtils::loadRootModule()
{
    const NssApi& a = api();
    PK11SlotList* pSlots = a.PK11_GetAllTokens(CKM_INVALID_MECHANISM, PR_FALSE, PR_FALSE, nullptr);
    if (pSlots != nullptr) {
        bool bHasRoots = false;
        for (PK11SlotListElement* e = pSlots->head; e != nullptr && !bHasRoots; e = e->next) {
            bHasRoots = a.PK11_HasRootCerts(e->slot) == PR_TRUE;
        }
        a.PK11_FreeSlotList(pSlots);
        if (bHasRoots) {
            return 0;
        }
    }
    std::list<std::string> dirs;
    std::string path;
    if (getNSSObjPath(g_sSNSSCKBIDllNames, dirs, path) != 0) {
        return CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND;
    }
    // Loaded for this process only: a module added to the module database
    // would be written into the user's (or the browser's) pkcs11.txt.
    std::string spec = "name=\"Root Certs\" library=\"" + path + "\"";
    SECMODModule* pModule = a.SECMOD_LoadUserModule(&spec[0], nullptr, PR_FALSE);
    if (pModule == nullptr || !pModule->loaded) {
        const int code = a.PORT_GetError();
        CAPPLOG_RC(DBG_Error, "SECMOD_LoadUserModule", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s", code,
                   GetErrorAsString(code));
        if (pModule != nullptr) {
            a.SECMOD_DestroyModule(pModule);
        }
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // The module's reference is kept: it stays loaded while NSS is open.
    sm_pRootModule = pModule;
    return 0;
}

long CNSSCertUtils::InitNSS(const std::string& sUserName)
{
    CAutoLock lock(sm_staticDataLock);
    if (!sm_bInitialized) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    const NssApi& a = api();
    if (a.NSS_IsInitialized()) {
        return 0;  // another store opened it while this one waited for the lock
    }
    a.PK11_SetPasswordFunc(&CNSSCertUtils::sm_pfPasswdCB);

    // From here on, NSS and everything done inside the user's directories
    // run with the user's file-system identity (see NssFileIdentity).
    uid_t uid = 0;
    gid_t gid = 0;
    if (sUserName.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!userIds(sUserName, uid, gid)) {
        CAPPLOG_RC(DBG_Error, "getpwnam", CERTSTORE_ERROR_NULL_POINTER, "no user '%s'", sUserName.c_str());
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    if (!NssFileIdentity::Adopt(uid, gid, sUserName.c_str())) {
        return CERTSTORE_ERROR_NSS_INIT_FAILED;
    }
    const long status = openAsUser(sUserName, false);
    if (status != 0) {
        NssFileIdentity::Clear();
    }
    return status;
}

long CNSSCertUtils::openWithoutDatabase(const std::string& sUserName)
{
    // Nothing is read or made on disk: a look-up in a database that does
    // not exist finds nothing, and the root module still serves trust.
    const NssApi& a = api();
    const PRUint32 flags = NSS_INIT_NOCERTDB | NSS_INIT_NOROOTINIT | NSS_INIT_NOMODDB | NSS_INIT_OPTIMIZESPACE |
                           NSS_INIT_READONLY | NSS_INIT_FORCEOPEN;
    if (a.NSS_Initialize("", "", "", "secmod.db", flags) != SECSuccess) {
        const int code = a.PORT_GetError();
        CAPPLOG_RC(DBG_Error, "NSS_Initialize", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s (no database)", code,
                   GetErrorAsString(code));
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    CAPPLOG_DEBUG(DBG_Informational, "%s has no NSS database: NSS is open without one until an import makes it",
                  sUserName.c_str());
    sm_bReadOnly = false;
    sm_sDatabaseDir.clear();
    sm_bWithoutDatabase = true;
    sm_sUserWithoutDatabase = sUserName;
    return 0;
}

long CNSSCertUtils::openAsUser(const std::string& sUserName, bool bCreate)
{
    const NssApi& a = api();
    const NssFileIdentity::Scope asUser;
    const unsigned databases = 1u | 2u;  // cert9.db, key4.db
    // A second pass follows a first database that could not be put in
    // place because another program made the user's database meanwhile.
    for (int pass = 0;; ++pass) {
        std::string path;
        bool bReadOnly = false;
        bool bMadeDir = false;
        int dirFd = -1;
        long status = getCertDBPath(sUserName, path, bReadOnly, bCreate, &dirFd, &bMadeDir);
        if (status == CERTSTORE_ERROR_CERTSTORE_NOT_FOUND && !bCreate) {
            return openWithoutDatabase(sUserName);
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC("CNSSCertUtils::getCertDBPath", status);
            return status;
        }
        // What the directory holds before NSS opens it: a directory without
        // the databases is no database, and only an import makes one.
        const unsigned before = presentFiles(dirFd);
        const bool bMakesDatabase = !bReadOnly && (before & databases) == 0;
        if (bMakesDatabase && !bCreate) {
            ::close(dirFd);
            return openWithoutDatabase(sUserName);
        }
        // NSS opens the directory that was checked, through its descriptor:
        // a directory on the way swapped for a link after the check changes
        // nothing. The descriptor stays open while NSS is.
        const std::string fdPath = "/proc/self/fd/" + std::to_string(dirFd);
        const std::string dbArg = IsOs_LINUX_RedHat() ? fdPath : "sql:" + fdPath;
        CAPPLOG_DEBUG(DBG_Informational, "Opening the NSS database in %s", path.c_str());
        // NSS loads no root module by itself (it would search for one) and
        // no module of the database's module list: whoever can write that
        // list would name a library that then runs inside this process. The
        // root module is the one EnsureRootModule loads. Another program's
        // database is never written.
        const PRUint32 flags = NSS_INIT_NOROOTINIT | NSS_INIT_NOMODDB | NSS_INIT_OPTIMIZESPACE |
                               (bReadOnly ? NSS_INIT_READONLY : 0);
        if (bMakesDatabase && before == 0) {
            // The first database is made beside its place and renamed into
            // place as soon as NSS has made it, before anything is stored:
            // a reader finds a whole database or none, and what an import
            // stores (a private key) never lies under a second, hidden name.
            NssDatabaseAside aside;
            status = aside.Prepare(dirFd, path);
            if (status != 0) {
                ::close(dirFd);
                return status;
            }
            const std::string asidePath = "/proc/self/fd/" + std::to_string(aside.Fd());
            const std::string asideArg = IsOs_LINUX_RedHat() ? asidePath : "sql:" + asidePath;
            if (a.NSS_Initialize(asideArg.c_str(), "", "", "secmod.db", flags) != SECSuccess) {
                const int code = a.PORT_GetError();
                CAPPLOG_RC(DBG_Error, "NSS_Initialize", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s (%s)", code,
                           GetErrorAsString(code), path.c_str());
                aside.Discard();
                removeDirIfEmpty(path, bMadeDir);
                ::close(dirFd);
                return CERTSTORE_ERROR_PROVIDER_ERROR;
            }
            // NSS reaches the database through the hidden directory's
            // descriptor, so it follows the directory into place.
            if (!aside.Commit()) {
                // The place is taken: what is there now is the user's
                // database, made by another program. Ours goes; that one opens.
                a.NSS_Shutdown();
                aside.Discard();
                ::close(dirFd);
                if (pass > 0) {
                    CAPPLOG_RC(DBG_Error, "CNSSCertUtils::InitNSS", CERTSTORE_ERROR_NSS_INIT_FAILED,
                               "The NSS database could not be put in place: %s is taken", path.c_str());
                    return CERTSTORE_ERROR_NSS_INIT_FAILED;
                }
                continue;
            }
            ::close(dirFd);  // the empty directory the database replaced
            CAPPLOG_DEBUG(DBG_Informational, "The new NSS database is in place in %s", path.c_str());
            sm_bReadOnly = false;
            sm_sDatabaseDir = path;
            sm_nDirFd = aside.TakeFd();
            sm_bMadeDatabase = true;
            sm_bMadeDir = bMadeDir;
            sm_uMadeFiles = 0;
            return 0;
        }
        if (!bReadOnly) {
            NssDatabaseAside::SweepBeside(dirFd, path);
        }
        if (a.NSS_Initialize(dbArg.c_str(), "", "", "secmod.db", flags) != SECSuccess) {
            const int code = a.PORT_GetError();
            CAPPLOG_RC(DBG_Error, "NSS_Initialize", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s (%s)", code,
                       GetErrorAsString(code), path.c_str());
            if (bMakesDatabase) {
                removeMadeFiles(dirFd, before, path, bMadeDir);
            }
            ::close(dirFd);
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        sm_bReadOnly = bReadOnly;
        sm_sDatabaseDir = path;
        sm_nDirFd = dirFd;
        sm_bMadeDatabase = bMakesDatabase;
        sm_bMadeDir = bMakesDatabase && bMadeDir;
        sm_uMadeFiles = before;
        return 0;
    }
}

long CNSSCertUtils::MakeDatabaseForImport()
{
    CAutoLock lock(sm_staticDataLock);
    if (!sm_bWithoutDatabase) {
        return 0;
    }
    const NssApi& a = api();
    // NSS closes and opens again on the database it makes: nothing but the
    // process and the importing store may hold anything of it.
    if (sm_nInstanceCount > 2) {
        CAPPLOG_RC(DBG_Error, "CNSSCertUtils::MakeDatabaseForImport", CERTSTORE_ERROR_CERT_IMPORT_FAILED,
                   "No NSS database is made for %s while NSS is in use", sm_sUserWithoutDatabase.c_str());
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    if (sm_pRootModule != nullptr) {
        a.SECMOD_DestroyModule(sm_pRootModule);
        sm_pRootModule = nullptr;
    }
    sm_bRootModuleTried = false;
    sm_lRootModuleStatus = 0;
    if (a.NSS_Shutdown() != SECSuccess) {
        const int code = a.PORT_GetError();
        CAPPLOG_RC(DBG_Error, "NSS_Shutdown", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s", code, GetErrorAsString(code));
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    sm_bWithoutDatabase = false;
    const std::string user = sm_sUserWithoutDatabase;
    sm_sUserWithoutDatabase.clear();
    const long status = openAsUser(user, true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNSSCertUtils::openAsUser", status);
        NssFileIdentity::Clear();
    }
    return status;
}

bool CNSSCertUtils::IsDatabaseMadeEmpty()
{
    CAutoLock lock(sm_staticDataLock);
    return sm_bMadeDatabase && sm_bInitialized && api().NSS_IsInitialized() == PR_TRUE;
}

long CNSSCertUtils::NoteDatabaseWritten()
{
    CAutoLock lock(sm_staticDataLock);
    sm_bMadeDatabase = false;
    return 0;
}

long CNSSCertUtils::DiscardMadeDatabase()
{
    CAutoLock lock(sm_staticDataLock);
    const NssApi& a = api();
    if (!sm_bMadeDatabase || !sm_bInitialized || a.NSS_IsInitialized() != PR_TRUE) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Only the process's own count is left: no store or certificate object
    // holds anything of NSS that closing it would pull away.
    if (sm_nInstanceCount > 1) {
        CAPPLOG_DEBUG(DBG_Warning, "The NSS database made in %s is kept: NSS is still in use",
                      sm_sDatabaseDir.c_str());
        return CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED;
    }
    // What goes is removed inside the user's directory, as the user.
    const NssFileIdentity::Scope asUser;
    if (sm_pRootModule != nullptr) {
        a.SECMOD_DestroyModule(sm_pRootModule);
        sm_pRootModule = nullptr;
    }
    const bool bClosed = a.NSS_Shutdown() == SECSuccess;
    const std::string dir = sm_sDatabaseDir;
    if (bClosed) {
        removeMadeFiles(sm_nDirFd, sm_uMadeFiles, dir, sm_bMadeDir);
        CAPPLOG_DEBUG(DBG_Informational, "Removed the NSS database made in %s: nothing was stored in it",
                      dir.c_str());
    } else {
        // Files NSS may still have open are not pulled from under it.
        const int code = a.PORT_GetError();
        CAPPLOG_RC(DBG_Error, "NSS_Shutdown", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s: the NSS database in %s is kept",
                   code, GetErrorAsString(code), dir.c_str());
    }
    if (bClosed) {
        ::close(sm_nDirFd);
    }  // else NSS may still reach its files through the descriptor: it stays
    sm_nDirFd = -1;
    sm_bMadeDatabase = false;
    sm_bMadeDir = false;
    sm_bReadOnly = false;
    sm_sDatabaseDir.clear();
    sm_bRootModuleTried = false;
    sm_lRootModuleStatus = 0;
    if (bClosed) {
        NssFileIdentity::Clear();  // the next open adopts its own user
    }
    return bClosed ? 0L : static_cast<long>(CERTSTORE_ERROR_PROVIDER_ERROR);
}

long CNSSCertUtils::EnsureRootModule()
{
    CAutoLock lock(sm_staticDataLock);
    if (!sm_bInitialized || api().NSS_IsInitialized() != PR_TRUE) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (!sm_bRootModuleTried) {
        sm_bRootModuleTried = true;
        CAPPLOG_DEBUG(DBG_Informational, "Loading the NSS root certificate module");
        sm_lRootModuleStatus = loadRootModule();
        if (sm_lRootModuleStatus != 0) {
            CAPPLOG_ERROR_RC("CNSSCertUtils::loadRootModule", sm_lRootModuleStatus);
        }
    }
    return sm_lRootModuleStatus;
}

long CNSSCertUtils::BuildCertChain(CERTCertificate* pFirstCert, CERTCertificateList*& rpCertList)
{
    if (pFirstCert == nullptr || rpCertList != nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    EnsureRootModule();  // issuers may be roots of the module
    CAutoLock lock(sm_staticDataLock);
    const NssApi& a = api();
    rpCertList = a.CERT_CertChainFromCert(pFirstCert, certUsageAnyCA, PR_TRUE);
    if (rpCertList == nullptr) {
        const int code = a.PORT_GetError();
        CAPPLOG_RC(DBG_Error, "CERT_CertChainFromCert", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s", code,
                   GetErrorAsString(code));
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

const char* CNSSCertUtils::GetErrorAsString(int nErrorCode)
{
    static const struct {
        int code;
        const char* name;
    } kNames[] = {
        {-8192, "SEC_ERROR_IO"},
        {-8190, "SEC_ERROR_BAD_DATA"},
        {-8189, "SEC_ERROR_OUTPUT_LEN"},
        {-8188, "SEC_ERROR_INPUT_LEN"},
        {-8187, "SEC_ERROR_INVALID_ARGS"},
        {-8186, "SEC_ERROR_INVALID_ALGORITHM"},
        {-8184, "SEC_ERROR_INVALID_TIME"},
        {-8183, "SEC_ERROR_BAD_DER"},
        {-8182, "SEC_ERROR_BAD_SIGNATURE"},
        {-8181, "SEC_ERROR_EXPIRED_CERTIFICATE"},
        {-8180, "SEC_ERROR_REVOKED_CERTIFICATE"},
        {-8179, "SEC_ERROR_UNKNOWN_ISSUER"},
        {-8178, "SEC_ERROR_BAD_KEY"},
        {-8177, "SEC_ERROR_BAD_PASSWORD"},
        {-8176, "SEC_ERROR_RETRY_PASSWORD"},
        {-8174, "SEC_ERROR_BAD_DATABASE"},
        {-8173, "SEC_ERROR_NO_MEMORY"},
        {-8172, "SEC_ERROR_UNTRUSTED_ISSUER"},
        {-8171, "SEC_ERROR_UNTRUSTED_CERT"},
        {-8170, "SEC_ERROR_DUPLICATE_CERT"},
        {-8169, "SEC_ERROR_DUPLICATE_CERT_NAME"},
        {-8168, "SEC_ERROR_ADDING_CERT"},
        {-8166, "SEC_ERROR_NO_KEY"},
        {-8165, "SEC_ERROR_CERT_VALID"},
        {-8164, "SEC_ERROR_CERT_NOT_VALID"},
        {-8163, "SEC_ERROR_CERT_NO_RESPONSE"},
        {-8162, "SEC_ERROR_EXPIRED_ISSUER_CERTIFICATE"},
        {-8161, "SEC_ERROR_CRL_EXPIRED"},
        {-8160, "SEC_ERROR_CRL_BAD_SIGNATURE"},
        {-8159, "SEC_ERROR_CRL_INVALID"},
        {-8158, "SEC_ERROR_EXTENSION_VALUE_INVALID"},
        {-8157, "SEC_ERROR_EXTENSION_NOT_FOUND"},
        {-8156, "SEC_ERROR_CA_CERT_INVALID"},
        {-8114, "SEC_ERROR_PKCS12_DECODING_PFX"},
        {-8113, "SEC_ERROR_PKCS12_INVALID_MAC"},
        {-8100, "SEC_ERROR_CERT_ADDR_MISMATCH"},
    };
    for (const auto& entry : kNames) {
        if (entry.code == nErrorCode) {
            return entry.name;
        }
    }
    return "Unknown";
}
