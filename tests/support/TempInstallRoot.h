#pragma once
// A temporary install root: the install-root seam points at a fresh private
// directory and the storage-path service is up while the object lives.
//
//   TempInstallRoot root;
//   root.dir.write("GlimmerwayLocalPolicy.xml", "<GlimmerwayLocalPolicy/>");
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/Utility/CStoragePath.h"
#include "TestSeams.h"
#include "support/TempDir.h"

class TempInstallRoot {
public:
    TempInstallRoot()
    {
        setenv("QUILLON_TEST_INSTALL_ROOT", dir.path().c_str(), 1);
        TestSeams::Reload();
        CStoragePath::CreateSingletonInstance(m_pStoragePath, "");
        // A storage-path service made earlier with another root would send
        // the test's files elsewhere.
        EXPECT_TRUE(m_pStoragePath != nullptr && m_pStoragePath->GetMainPath() == dir.path() + "/");
    }
    ~TempInstallRoot()
    {
        if (m_pStoragePath != nullptr) {
            m_pStoragePath->releaseInstance();
        }
        unsetenv("QUILLON_TEST_INSTALL_ROOT");
        TestSeams::Reload();
    }
    TempInstallRoot(const TempInstallRoot&) = delete;
    TempInstallRoot& operator=(const TempInstallRoot&) = delete;

    TempDir dir;

private:
    CStoragePath* m_pStoragePath = nullptr;
};
