// Protected values as they arrive from the agent: the serialized header is
// checked, the value restored with a known key (reference 1, key bytes 0..31)
// through the data-crypt object, and the restored length bounded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"

namespace {

IDataCrypt* crypt()
{
    static IDataCrypt* s_crypt = [] {
        CSingletonObfuscationMgr* store = nullptr;
        if (CSingletonObfuscationMgr::createSingletonInstance(store, nullptr, 0, false) != 0) {
            abort();
        }
        // The key record goes through the store's own RSA key, as the agent
        // side of the hand-over would send it.
        KeyData record;
        record.uiRefNum = 1;
        for (unsigned i = 0; i < sizeof record.pKey; ++i) {
            record.pKey[i] = static_cast<unsigned char>(i);
        }
        unsigned char wrapped[256];
        unsigned int length = sizeof wrapped;
        unsigned int ref = 0;
        if (store->PublicEncrypt(reinterpret_cast<unsigned char*>(&record), sizeof record, wrapped, length) != 0 ||
            store->AddEncrSymmetricKey(wrapped, length, ref) != 0) {
            abort();
        }
        IDataCrypt* made = nullptr;
        if (CDataCrypt::CreateDataCrypt(made) != 0) {
            abort();
        }
        return made;
    }();
    return s_crypt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const unsigned int length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(size);
    ObfuscatedData* value = nullptr;
    if (CObfuscationMgr::DeserializeToObfuscatedData(data, length, value) == 0) {
        if (value->uiDataLen > value->uiBufLen || OBFUSCATED_DATA_HEADER_LENGTH + uint64_t{value->uiBufLen} > size) {
            __builtin_trap();
        }
        CObfuscationMgr::FreeObfuscatedData(value);
    }

    unsigned char* plain = nullptr;
    unsigned int plainLength = 0;
    if (crypt()->DecryptDataAlloc(data, length, plain, plainLength) == 0) {
        // The plain text is shorter than the cipher text it came from.
        if (uint64_t{plainLength} + OBFUSCATED_DATA_HEADER_LENGTH >= size) {
            __builtin_trap();
        }
        crypt()->CryptMemFree(plain, true);
    }
    return 0;
}
