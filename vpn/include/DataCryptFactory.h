#pragma once
// The maker of value-protection objects for code below the crypto library
// (the proxy object's credentials). The crypto library offers its maker here
// once it is part of the program (and again when the process-wide key store
// is set up); in a program without it nothing can be protected, and Get() is
// null. The maker fails as the object would when
// no key store exists (OBFUSCATIONMGR_ERROR_NULL_POINTER) and logs nothing
// beyond what the object itself logs. Any thread may ask.
#include <atomic>

#include "IDataCrypt.h"

class DataCryptFactory {
public:
    static void Set(IDataCrypt::PFDataCryptCreate pfDataCryptCreate) { s_pfDataCryptCreate.store(pfDataCryptCreate); }
    static IDataCrypt::PFDataCryptCreate Get() { return s_pfDataCryptCreate.load(); }

private:
    inline static std::atomic<IDataCrypt::PFDataCryptCreate> s_pfDataCryptCreate{nullptr};
};
