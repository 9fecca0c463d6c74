#pragma once
// Certificates in every store the client can open, for the tests of what the
// local policy lets the certificate API and the certificate object reach: a
// client certificate in the user's PEM store ("alice"), one in the machine's
// PEM store ("bob") and, when asked, one in the user's NSS database
// ("carol"), all issued by one CA made by the test. The CA is in the user's
// PEM store and, unless asked otherwise, in the NSS database beside carol.
// The install root holds the policy given; the machine's directories are
// private to the test.
//
//   policystores::Places places(policystores::kExcludePem, true);
//   // ... in a child process (NSS keeps one database per process):
//   ApiCert api;  // sees carol only
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"
#include "PreferenceSetup.h"
#include "TestSeams.h"
#include "support/NssDatabase.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace policystores {

// Leaves the NSS store alone to the client.
inline const char kExcludePem[] =
    "<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy>\n"
    "<ExcludePemFileCertStore>true</ExcludePemFileCertStore>\n</GlimmerwayLocalPolicy>\n";

// The seams of the machine's places, set before the environment reloads them.
struct MachinePlaces {
    MachinePlaces()
    {
        setenv("QUILLON_TEST_OPT_ROOT", opt.path().c_str(), 1);
        setenv("QUILLON_TEST_ETC_ROOT", etc.path().c_str(), 1);
        setenv("QUILLON_TEST_MACHINE_CA_OWNER", std::to_string(::geteuid()).c_str(), 1);
        TestSeams::Reload();
    }
    ~MachinePlaces()
    {
        for (const char* name : {"QUILLON_TEST_OPT_ROOT", "QUILLON_TEST_ETC_ROOT", "QUILLON_TEST_MACHINE_CA_OWNER"}) {
            unsetenv(name);
        }
        TestSeams::Reload();
    }
    TempDir opt;
    TempDir etc;
};

class Places {
public:
    enum class NssCa { Beside, Absent };

    Places(const std::string& policy, bool withNss, NssCa nssCa = NssCa::Beside)
    {
        env.policy(policy);
        ca = testpki::makeCa("Policy Stores CA");
        env.home.write(".tavik/certificates/ca/root.pem", ca.certPem());
        alice = client("alice");
        env.home.write(".tavik/certificates/client/alice.pem", alice.certPem());
        env.home.write(".tavik/certificates/client/private/alice.key", alice.keyPem());
        bob = client("bob");
        machine.opt.write(".tavik/certificates/client/bob.pem", bob.certPem());
        machine.opt.write(".tavik/certificates/client/private/bob.key", bob.keyPem());
        carol = client("carol");
        if (withNss) {
            testsupport::NssDatabase db(env.home.path() + "/.tavik/certificates/nssdb");
            db.importKeyed(carol, nssCa == NssCa::Beside ? std::vector<testpki::Identity>{ca}
                                                         : std::vector<testpki::Identity>{},
                           "carol-pw");
        }
    }

    testpki::Identity client(const std::string& name) const
    {
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = name;
        return testpki::issue(ca, options);
    }

    // The names in one of the user's PEM store directories ("client/", ...).
    std::set<std::string> userStoreFiles(const std::string& dir) const
    {
        std::set<std::string> names;
        const std::string path = env.home.path() + "/.tavik/certificates/" + dir;
        if (DIR* d = opendir(path.c_str())) {
            while (const dirent* entry = readdir(d)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.insert(name);
                }
            }
            closedir(d);
        }
        return names;
    }

    std::string userName = testsupport::currentUserName();
    MachinePlaces machine;
    prefsetup::Environment env;
    testpki::Identity ca;
    testpki::Identity alice;
    testpki::Identity bob;
    testpki::Identity carol;
};

// The stores other parts of the process hold open for themselves: the
// machine's PEM store the code-signing check opens, when asked, and a helper
// over every store for the user. status() is 0 when all of them opened.
class OtherHolders {
public:
    OtherHolders(const Places& places, bool withCodeSigning)
    {
        if (withCodeSigning) {
            m_status = CCollectiveCertStore::AcquireStore(m_codeSigning, CERT_STORE_PEM_MACHINE, std::string(),
                                                          CERT_CONTEXT_CODESIGN);
        }
        long helperStatus = 0;
        m_everyStore = std::make_unique<CCertHelper>(helperStatus, CERT_STORE_ALL, places.userName);
        if (m_status == 0) {
            m_status = helperStatus;
        }
    }

    long status() const { return m_status; }

private:
    long m_status = 0;
    CInstanceSmartPtr<CCollectiveCertStore> m_codeSigning;
    std::unique_ptr<CCertHelper> m_everyStore;
};

// Runs body alone, then again while another part of the process holds every
// store open.
template <typename Body>
void aloneAndBesideEveryStoreHeld(const Places& places, Body body)
{
    for (const bool otherHolder : {false, true}) {
        SCOPED_TRACE(otherHolder ? "every store held open by another part of the process" : "no other holder");
        std::unique_ptr<OtherHolders> holders;
        if (otherHolder) {
            holders = std::make_unique<OtherHolders>(places, false);
            ASSERT_EQ(0, holders->status());
        }
        body();
    }
}

}  // namespace policystores
