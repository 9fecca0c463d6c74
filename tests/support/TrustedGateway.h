// The files every connect run against gateway-sim starts from.
#pragma once

#include <string>

#include "support/TempDir.h"
#include "support/TestPki.h"

namespace testsupport {

// A test CA that the home's PEM user store trusts, and gateway-sim's server
// certificate and key issued by it ("server.pem", "server.key"); with
// policyFile (relative to dir, the install root's local policy) a policy
// that skips the downloader. The CA comes back for tests that issue more
// from it.
inline testpki::Identity writeTrustedGateway(TempDir& dir, const std::string& caName,
                                             const std::string& policyFile = std::string())
{
    testpki::Identity ca = testpki::makeCa(caName);
    dir.write("home/.tavik/certificates/ca/ca.pem", ca.certPem());
    if (!policyFile.empty()) {
        dir.write(policyFile,
                  "<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader></GlimmerwayLocalPolicy>");
    }
    const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
    dir.write("server.pem", leaf.certPem());
    dir.write("server.key", leaf.keyPem());
    return ca;
}

}  // namespace testsupport
