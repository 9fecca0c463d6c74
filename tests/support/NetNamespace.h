#pragma once
// Runs a piece of a test in a child process with network and mount
// namespaces of its own: only the loopback interface, up, and the test's own
// hosts, resolver and name-service files bind-mounted over the system's, so
// the system resolver there asks only servers the test started. Nothing of
// the host's network changes. Needs root; without it the caller skips.
#include <functional>
#include <string>

namespace testsupport {

struct NetNamespaceFiles {
    std::string hosts;       // "/etc/hosts"
    std::string resolvConf;  // "/etc/resolv.conf"
};

// Why namespaces cannot be used here, or "" when they can.
std::string netNamespaceUnavailable();

// Runs body in the child; returns what the body returned ("" for success),
// or a description of why the child failed. The body's process exits after
// it returns.
std::string runInNetNamespace(const std::string& dir, const NetNamespaceFiles& files,
                              const std::function<std::string()>& body);

}  // namespace testsupport
