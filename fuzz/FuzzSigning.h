#pragma once
// A small code-signing setup shared by the verification fuzz targets: a root
// and a signer made once with OpenSSL (tests/support/CodeSigningKit), a
// private directory for the files under test, and the root trusted through
// the "/etc" seam.
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/CodeSigningKit.h"

struct FuzzSigning {
    codesign::Identity root;
    codesign::Identity signer;
    std::string dir;
    uint64_t now;

    static FuzzSigning& get()
    {
        static FuzzSigning setup;
        return setup;
    }

private:
    FuzzSigning()
    {
        char pattern[] = "/tmp/quillon-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        dir = made != nullptr ? made : "/tmp";
        now = static_cast<uint64_t>(::time(nullptr));
        root = codesign::makeRoot("Fuzz Root");
        signer = codesign::issue(root, codesign::kSignerName, false, static_cast<time_t>(now - 3600),
                                 static_cast<time_t>(now + 365 * 86400));
        codesign::trustRoots(dir + "/etc", {&root});
    }
};
