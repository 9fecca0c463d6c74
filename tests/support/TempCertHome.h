#pragma once
// Private places for the PEM certificate stores: the home, /opt and /etc
// seams point at fresh directories, and the machine CA folder counts as
// owned by the running user (as root's would be), while the object lives.
// The stores then see only what the test writes there. Made a base of a
// fixture, `home`, `opt` and `etc` read as the fixture's own.
//
//   class StoreTest : public ::testing::Test, protected TempCertHome { ... };
//   home.write(".tavik/certificates/ca/root.pem", root.certPem());
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "TestSeams.h"
#include "support/TempDir.h"

class TempCertHome {
public:
    TempCertHome()
    {
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        setenv("QUILLON_TEST_OPT_ROOT", opt.path().c_str(), 1);
        setenv("QUILLON_TEST_ETC_ROOT", etc.path().c_str(), 1);
        setenv("QUILLON_TEST_MACHINE_CA_OWNER", std::to_string(::geteuid()).c_str(), 1);
        TestSeams::Reload();
    }
    ~TempCertHome()
    {
        for (const char* name :
             {"QUILLON_TEST_HOME", "QUILLON_TEST_OPT_ROOT", "QUILLON_TEST_ETC_ROOT", "QUILLON_TEST_MACHINE_CA_OWNER"}) {
            unsetenv(name);
        }
        TestSeams::Reload();
    }
    TempCertHome(const TempCertHome&) = delete;
    TempCertHome& operator=(const TempCertHome&) = delete;

    TempDir home;
    TempDir opt;
    TempDir etc;
};
