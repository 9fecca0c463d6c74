#include "CommonCrypt/CSingletonObfuscationMgr.h"

#include "CommonCrypt/CDataCrypt.h"
#include "DataCryptFactory.h"

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& rStatus, bool bRetainUnusedKeys)
    : CObfuscationMgr(rStatus, bRetainUnusedKeys)
{
}

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& rStatus, const unsigned char* pPublicKey,
                                                   unsigned int uiKeyLength, bool bRetainUnusedKeys)
    : CObfuscationMgr(rStatus, pPublicKey, uiKeyLength, bRetainUnusedKeys)
{
}

CSingletonObfuscationMgr::~CSingletonObfuscationMgr()
{
    // An operation still running on another thread finishes first.
    CAutoLock guard(m_accessLock);
}

long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& rpInstance,
                                                       const unsigned char* pPublicKey, unsigned int uiKeyLength,
                                                       bool bRetainUnusedKeys)
{
    // From now on the code below this library protects values with the
    // store too; without one its objects fail just as ours do.
    DataCryptFactory::Set(&CDataCrypt::CreateDataCryptUnlogged);
    // Both conditions are needed to use the peer's key: a non-null pointer with length 0 still
    // gives an instance with its own key pair.
    if (pPublicKey != nullptr && uiKeyLength != 0) {
        return createSingleton(rpInstance, OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED,
                               "CSingletonObfuscationMgr::CSingletonObfuscationMgr", pPublicKey, uiKeyLength,
                               bRetainUnusedKeys);
    }
    return createSingleton(rpInstance, OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED,
                           "CSingletonObfuscationMgr::CSingletonObfuscationMgr", bRetainUnusedKeys);
}

#define PXN_LOCKED(call)            \
    CAutoLock guard(m_accessLock); \
    return CObfuscationMgr::call

// The key pair is replaced in place, so even the slow generation holds the
// lock: another thread may be encrypting with the old key.
long CSingletonObfuscationMgr::GenerateNewKeyPair()
{
    PXN_LOCKED(GenerateNewKeyPair());
}

long CSingletonObfuscationMgr::SetPublicKey(const unsigned char* pKey, unsigned int uiKeyLength)
{
    PXN_LOCKED(SetPublicKey(pKey, uiKeyLength));
}

long CSingletonObfuscationMgr::GetPublicKey(unsigned char* pBuffer, unsigned int& ruiLength)
{
    // The first request may generate the pending key pair, and the lock keeps that to one thread.
    // A size query and the fetch after it lock separately.
    PXN_LOCKED(GetPublicKey(pBuffer, ruiLength));
}

long CSingletonObfuscationMgr::PublicEncrypt(const unsigned char* pData, unsigned int uiDataLength,
                                             unsigned char* pOut, unsigned int& ruiOutLength)
{
    PXN_LOCKED(PublicEncrypt(pData, uiDataLength, pOut, ruiOutLength));
}

long CSingletonObfuscationMgr::PrivateDecrypt(const unsigned char* pData, unsigned int uiDataLength,
                                              unsigned char* pOut, unsigned int& ruiOutLength)
{
    PXN_LOCKED(PrivateDecrypt(pData, uiDataLength, pOut, ruiOutLength));
}

long CSingletonObfuscationMgr::GenerateSymmetricKey(unsigned int& ruiRef)
{
    PXN_LOCKED(GenerateSymmetricKey(ruiRef));
}

long CSingletonObfuscationMgr::GetEncrKeyData(unsigned char* pOut, unsigned int& ruiOutLength, unsigned int uiRef)
{
    PXN_LOCKED(GetEncrKeyData(pOut, ruiOutLength, uiRef));
}

long CSingletonObfuscationMgr::AddEncrSymmetricKey(unsigned char* pEncrypted, unsigned int uiLength,
                                                   unsigned int& ruiRef)
{
    PXN_LOCKED(AddEncrSymmetricKey(pEncrypted, uiLength, ruiRef));
}

long CSingletonObfuscationMgr::RemoveSymmetricKey(unsigned int uiRef)
{
    PXN_LOCKED(RemoveSymmetricKey(uiRef));
}

void CSingletonObfuscationMgr::DeleteSymmetricKeys()
{
    // The base method returns void, and C++ allows returning a void expression, so the macro fits
    // here too.
    PXN_LOCKED(DeleteSymmetricKeys());
}

long CSingletonObfuscationMgr::SetActiveSymmetricKey(unsigned int uiRef)
{
    PXN_LOCKED(SetActiveSymmetricKey(uiRef));
}

long CSingletonObfuscationMgr::SymmetricEncrypt(const unsigned char* pData, unsigned int uiLength,
                                                ObfuscatedData*& rpOut)
{
    PXN_LOCKED(SymmetricEncrypt(pData, uiLength, rpOut));
}

long CSingletonObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* pIn, unsigned char* pOut,
                                                unsigned int& ruiLength)
{
    PXN_LOCKED(SymmetricDecrypt(pIn, pOut, ruiLength));
}

#undef PXN_LOCKED
