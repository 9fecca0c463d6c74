// Library handles: loading a real system library, symbols that are missing,
// and moving the one handle between managers.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include "Common/Utility/CHModuleMgr.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"

namespace {

// A glibc library that nothing of ours links, so whether it is loaded shows
// what the managers did.
const char kSpareLibrary[] = "libBrokenLocale.so.1";
const char kMathLibrary[] = "libm.so.6";

bool isLoaded(const char* name)
{
    void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr) {
        return false;
    }
    dlclose(h);
    return true;
}

class HModuleMgrTest : public ::testing::Test {
protected:
    testsupport::CapturedLog logs;

    void SetUp() override { ASSERT_FALSE(isLoaded(kSpareLibrary)); }
};

TEST_F(HModuleMgrTest, LoadsALibraryAndFindsItsSymbols)
{
    CHModuleMgr mgr;
    ASSERT_EQ(0, mgr.STLoadLibrary(kMathLibrary, false));
    void* proc = nullptr;
    ASSERT_EQ(0, mgr.STGetProcAddress(proc, "cos", false));
    EXPECT_EQ(1.0, reinterpret_cast<double (*)(double)>(proc)(0.0));

    proc = &mgr;
    EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, mgr.STGetProcAddress(proc, "no_such_symbol", true));
    EXPECT_EQ(nullptr, proc);
    EXPECT_EQ(0u, logs.count()) << "quiet";
    EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, mgr.STGetProcAddress(proc, "no_such_symbol", false));
    EXPECT_EQ(1u, logs.count());
    EXPECT_TRUE(logs.has("dlsym unable to retrieve 'no_such_symbol': '"));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, mgr.STGetProcAddress(proc, nullptr, false));
}

TEST_F(HModuleMgrTest, FailuresGiveStatuses)
{
    CHModuleMgr mgr;
    void* proc = nullptr;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, mgr.STGetProcAddress(proc, "cos", false));
    EXPECT_EQ(0, mgr.STFreeLibrary());
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, mgr.STLoadLibrary(nullptr, false));
    EXPECT_EQ(0u, logs.count());

    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, mgr.STLoadLibrary("/nonexistent/libnothing.so", true));
    EXPECT_EQ(0u, logs.count()) << "quiet";
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, mgr.STLoadLibraryEx("/nonexistent/libnothing.so", RTLD_NOW, false));
    EXPECT_EQ(1u, logs.count());
    EXPECT_TRUE(logs.has("dlopen unable to load '/nonexistent/libnothing.so': '"));
    EXPECT_EQ(nullptr, static_cast<void*>(mgr));
}

TEST_F(HModuleMgrTest, ALibraryStaysLoadedWhileOneManagerHoldsIt)
{
    {
        CHModuleMgr mgr;
        ASSERT_EQ(0, mgr.STLoadLibrary(kSpareLibrary, false));
        EXPECT_TRUE(isLoaded(kSpareLibrary));
        ASSERT_EQ(0, mgr.STLoadLibraryEx(kMathLibrary, RTLD_NOW, false));
        EXPECT_FALSE(isLoaded(kSpareLibrary)) << "loading another closes the first";

        ASSERT_EQ(0, mgr.STLoadLibrary(kSpareLibrary, false));
    }
    EXPECT_FALSE(isLoaded(kSpareLibrary)) << "destruction closes it";

    CHModuleMgr a;
    CHModuleMgr b;
    ASSERT_EQ(0, b.STLoadLibrary(kSpareLibrary, false));
    void* const handle = b;
    CHModuleMgr& same = a;
    a = same;
    EXPECT_EQ(nullptr, static_cast<void*>(a));
    a = b;
    EXPECT_EQ(handle, static_cast<void*>(a));
    EXPECT_EQ(nullptr, static_cast<void*>(b));
    CHModuleMgr& alsoA = a;
    a = alsoA;
    EXPECT_EQ(handle, static_cast<void*>(a)) << "self-assignment changes nothing";

    void* detached = a.Detach();
    EXPECT_EQ(nullptr, static_cast<void*>(a));
    EXPECT_TRUE(isLoaded(kSpareLibrary));
    b.Attach(detached);
    ASSERT_EQ(0, b.STFreeLibrary());
    EXPECT_FALSE(isLoaded(kSpareLibrary));
    EXPECT_EQ(0u, logs.count());
}

}  // namespace
