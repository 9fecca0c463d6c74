#pragma once
// A network of the test's own for the calling thread and every thread and
// process it starts afterwards: a fresh network namespace with loopback up
// and one pair of virtual Ethernet interfaces, up, the first holding an
// address of the documentation range. Code that identifies the network by
// the host's interfaces then sees the same network wherever the test runs,
// in the host's namespace or in one with only loopback. Nothing of the
// host's network changes; the thread goes back to its former namespace when
// the object goes. Needs root; without it unavailable() says why.
//
//   testsupport::PrivateNetwork network;
//   if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
#include <string>

namespace testsupport {

class PrivateNetwork {
public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Why the network could not be made, or "" when it stands.
    const std::string& unavailable() const { return m_unavailable; }

private:
    int m_former = -1;
    std::string m_unavailable;
};

}  // namespace testsupport
