#pragma once
// The process-wide key store for values protected towards the agent. The IPC
// thread creates it (with a key pair of its own) and runs the key exchange on
// it; every data-crypt object holds an acquisition of it. Creating it offers
// the data-crypt maker to the code below this library (DataCryptFactory).
// Each key and cipher operation runs under the instance's own lock, which
// also guards the one shared cipher context.
#include "CommonCrypt/CObfuscationMgr.h"
#include "Common/Base/CManualLock.h"
#include "Common/Utility/CRefCountedSingleton.h"

class CSingletonObfuscationMgr : public CObfuscationMgr, public CRefCountedSingleton<CSingletonObfuscationMgr> {
    friend class CRefCountedSingleton<CSingletonObfuscationMgr>;

public:
    // With a non-null key of non-zero length the instance uses the peer's
    // public key, otherwise a key pair of its own. A second instance is
    // refused with OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED.
    static long createSingletonInstance(CSingletonObfuscationMgr*& rpInstance, const unsigned char* pPublicKey,
                                        unsigned int uiKeyLength, bool bRetainUnusedKeys);

    long GenerateNewKeyPair();
    long SetPublicKey(const unsigned char* pKey, unsigned int uiKeyLength);
    long GetPublicKey(unsigned char* pBuffer, unsigned int& ruiLength);
    long PublicEncrypt(const unsigned char* pData, unsigned int uiDataLength, unsigned char* pOut,
                       unsigned int& ruiOutLength);
    long PrivateDecrypt(const unsigned char* pData, unsigned int uiDataLength, unsigned char* pOut,
                        unsigned int& ruiOutLength);
    long GenerateSymmetricKey(unsigned int& ruiRef);
    long GetEncrKeyData(unsigned char* pOut, unsigned int& ruiOutLength, unsigned int uiRef);
    long AddEncrSymmetricKey(unsigned char* pEncrypted, unsigned int uiLength, unsigned int& ruiRef);
    long RemoveSymmetricKey(unsigned int uiRef);
    void DeleteSymmetricKeys();
    long SetActiveSymmetricKey(unsigned int uiRef);
    long SymmetricEncrypt(const unsigned char* pData, unsigned int uiLength, ObfuscatedData*& rpOut);
    long SymmetricDecrypt(const ObfuscatedData* pIn, unsigned char* pOut, unsigned int& ruiLength);

private:
    CSingletonObfuscationMgr(long& rStatus, bool bRetainUnusedKeys);
    CSingletonObfuscationMgr(long& rStatus, const unsigned char* pPublicKey, unsigned int uiKeyLength,
                             bool bRetainUnusedKeys);
    ~CSingletonObfuscationMgr() override;

    CManualLock m_accessLock{500};
};
