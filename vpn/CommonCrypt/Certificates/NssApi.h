#pragma once
// The NSS, PLC, NSPR and S/MIME entry points the certificate code calls,
// resolved at run time by CNSSCertUtils. Only the library's own sources
// include this header (it needs the NSS headers for the types; nothing links
// against NSS). Each list names the library an entry point is taken from;
// the first one missing stops the load. PK11_Sign, PR_Cleanup,
// CERT_VerifyCertificateNow and CERT_VerifyCertName are never called but must
// be present, so a partial installation is not taken for NSS.
#include <cert.h>
#include <certdb.h>
#include <keyhi.h>
#include <nss.h>
#include <p12.h>
#include <p12plcy.h>
#include <pk11pub.h>
#include <plstr.h>
#include <prinit.h>
#include <secerr.h>
#include <secitem.h>
#include <secmod.h>
#include <secport.h>

#define NSS_NSS_ENTRY_POINTS(X)   \
    X(NSS_Initialize)             \
    X(NSS_IsInitialized)          \
    X(NSS_Shutdown)               \
    X(CERT_FindUserCertsByUsage)  \
    X(CERT_GetDefaultCertDB)      \
    X(CERT_DestroyCertList)       \
    X(CERT_DupCertificate)        \
    X(CERT_DestroyCertificate)    \
    X(CERT_ImportCerts)           \
    X(CERT_VerifyCertificateNow)  \
    X(CERT_VerifyCertName)        \
    X(CERT_CertChainFromCert)     \
    X(CERT_DestroyCertificateList) \
    X(CERT_FindCertByDERCert)     \
    X(CERT_FindCertByName)        \
    X(PK11_SetPasswordFunc)       \
    X(PK11_Sign)                  \
    X(PK11_SignWithMechanism)     \
    X(PK11_SignatureLen)          \
    X(PK11_FindKeyByAnyCert)      \
    X(PK11_GetInternalKeySlot)    \
    X(PK11_FreeSlot)              \
    X(PK11_NeedUserInit)          \
    X(PK11_InitPin)               \
    X(PK11_Authenticate)          \
    X(SECKEY_DestroyPrivateKey)   \
    X(SECKEY_CopyPrivateKey)      \
    X(SECKEY_DestroyPrivateKeyList) \
    X(PK11_ListPrivKeysInSlot)    \
    X(PK11_GetLowLevelKeyIDForPrivateKey) \
    X(PK11_DeleteTokenPrivateKey) \
    X(SECITEM_FreeItem)           \
    X(PORT_GetError)              \
    X(PORT_UCS2_UTF8Conversion)   \
    X(PORT_Free)                  \
    X(SECITEM_AllocItem)          \
    X(SEC_DeletePermCertificate)  \
    X(PK11_GetAllTokens)          \
    X(PK11_HasRootCerts)          \
    X(PK11_FreeSlotList)          \
    X(SECMOD_LoadUserModule)      \
    X(SECMOD_DestroyModule)

#define NSS_PLC_ENTRY_POINTS(X) \
    X(PL_strdup)                \
    X(PL_strfree)

#define NSS_NSPR_ENTRY_POINTS(X) \
    X(PR_Init)                   \
    X(PR_Initialized)            \
    X(PR_Cleanup)

#define NSS_SMIME_ENTRY_POINTS(X)    \
    X(SEC_PKCS12DecoderStart)        \
    X(SEC_PKCS12DecoderUpdate)       \
    X(SEC_PKCS12DecoderVerify)       \
    X(SEC_PKCS12DecoderValidateBags) \
    X(SEC_PKCS12DecoderImportBags)   \
    X(SEC_PKCS12DecoderFinish)       \
    X(SEC_PKCS12EnableCipher)        \
    X(SEC_PKCS12SetPreferredCipher)  \
    X(SEC_PKCS12DecoderGetCerts)

struct NssApi {
#define NSS_API_MEMBER(name) decltype(&::name) name = nullptr;
    NSS_NSS_ENTRY_POINTS(NSS_API_MEMBER)
    NSS_PLC_ENTRY_POINTS(NSS_API_MEMBER)
    NSS_NSPR_ENTRY_POINTS(NSS_API_MEMBER)
    NSS_SMIME_ENTRY_POINTS(NSS_API_MEMBER)
#undef NSS_API_MEMBER
};

// The NSS error code of the calling thread, for a log line.
#define NSS_LAST_ERROR() (CNSSCertUtils::Api().PORT_GetError())
