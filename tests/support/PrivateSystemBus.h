#pragma once
// The system bus of a test process: one private dbus-daemon per process,
// listening on a unix path in a private directory (never an abstract
// socket, which another network namespace cannot reach), every name
// ownable. GIO connects to the system bus once per process from
// DBUS_SYSTEM_BUS_ADDRESS, so the daemon is started before the process's
// first D-Bus call and kept until exit; tests start and stop only
// NetworkManager's stand-in on it.
#include <gio/gio.h>
#include <sys/types.h>

#include <string>

namespace testsupport {

class PrivateSystemBus {
public:
    // Starts the daemon on first call and points DBUS_SYSTEM_BUS_ADDRESS at
    // it. False with the reason when it cannot run.
    static bool Ensure(std::string& rWhy);
    // Stops the daemon (SIGTERM, bounded wait, SIGKILL, reaped).
    static void Stop();
};

// NetworkManager as python3-dbusmock's template plays it, run by the Debian
// interpreter on the private bus. Objects are added through the mock
// interface; values are GVariants (floating ones are taken over).
class NetworkManagerMock {
public:
    NetworkManagerMock() = default;
    ~NetworkManagerMock();
    NetworkManagerMock(const NetworkManagerMock&) = delete;
    NetworkManagerMock& operator=(const NetworkManagerMock&) = delete;

    // Whether the daemon and the mock are installed (starts nothing).
    static bool Available(std::string& rWhy);
    // False with the reason when the bus or the mock cannot run. With a log
    // path the mock writes every call it serves there, one line each.
    bool Start(std::string& rWhy, const std::string& rLogPath = std::string());
    // Stops the mock and waits until its name has left the bus.
    void Stop();

    // The new device's object path ("" on failure).
    std::string AddEthernetDevice(const std::string& rDeviceName, const std::string& rIfName);
    // An object with one interface and its properties ("a{sv}").
    bool AddObject(const std::string& rPath, const std::string& rInterface, GVariant* pProperties);
    // Adds or replaces one property of an existing object.
    bool AddProperty(const std::string& rPath, const std::string& rInterface, const std::string& rName,
                     GVariant* pValue);
    bool SetProperty(const std::string& rPath, const std::string& rInterface, const std::string& rName,
                     GVariant* pValue);
    // Shorthands: a device's IPv4/IPv6 configuration object with the given
    // name servers ("au" or "aay") and domains ("as"); returns its path.
    std::string AddIpConfig(const std::string& rDevicePath, bool bIPv6, GVariant* pNameservers, GVariant* pDomains);

private:
    pid_t m_pid = -1;
    unsigned m_nextConfig = 1;
};

// True while some connection owns the name on the system bus.
bool NameHasOwner(const std::string& rName);
// The serial number of the unique name (":1.N") the bus gives a new
// connection: how many connections the bus has accepted before it.
unsigned long NextConnectionNumber();

}  // namespace testsupport
