/*
 * Runs a dbus-daemon and a python3-dbusmock NetworkManager as child processes and drives the mock
 * over D-Bus. Start() first calls Ensure(), which spawns the daemon, reads the address it prints
 * and exports it; the mock, spawned next, inherits that address, and Start() polls until its name
 * is on the bus. The methods that add or set objects go through mockCall() and the clients cached
 * in busClient(). The daemon is one object for the whole process, while each mock's pid belongs to
 * its NetworkManagerMock.
 */
#include "support/PrivateSystemBus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "Common/NetInterface/CDBusClient.h"
#include "support/TimeoutScale.h"

namespace testsupport {
namespace {

const char kMockObject[] = "/org/freedesktop";
const char kMockInterface[] = "org.freedesktop.DBus.Mock";
const char kNetworkManager[] = "org.freedesktop.NetworkManager";

void stopChild(pid_t pid)
{
    // kill() gives such values a wider meaning: 0 signals the caller's own process group, -1 every
    // process it may signal.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    int status = 0;
    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + Patience(5000);
    // waitpid() gives 0 while the child runs, its pid once reaped and -1 when there is no such
    // child. Only a 0 left at the deadline leads to SIGKILL, so a pid already reaped is not
    // signalled again.
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reaped == 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Returns the child's pid, or -1 when fork() fails. A failed exec shows only later, as a child
// that ended with 127. rArgs[0] must be a full path, since execv() does not search PATH.
pid_t spawn(const std::vector<std::string>& rArgs, int stdoutFd)
{
    // Built before fork(): in the child of a process with several threads an allocation could wait
    // for ever on a heap lock another thread held. The pointers borrow from rArgs.
    std::vector<char*> argv;
    for (const std::string& a : rArgs) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A test process that dies without stopping its daemon or mock takes them along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = open("/dev/null", O_RDWR);
        // The copy made by dup2() does not close on exec, so stdout survives while the pipe's own
        // descriptors, opened with O_CLOEXEC, go.
        dup2(stdoutFd >= 0 ? stdoutFd : devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

struct Daemon {
    pid_t pid = -1;
    std::string dir;
    ~Daemon() { stop(); }
    // The daemon ends before its files are removed, and the files go before rmdir(), which takes
    // only an empty directory. With pid and dir reset, a second call does nothing.
    void stop()
    {
        stopChild(pid);
        pid = -1;
        if (!dir.empty()) {
            unlink((dir + "/bus").c_str());
            unlink((dir + "/bus.conf").c_str());
            rmdir(dir.c_str());
            dir.clear();
        }
    }
};

Daemon& daemon()
{
    static Daemon d;
    return d;
}

const CDBusClient& busClient(const char* pName)
{
    static const GDBusProxyFlags flags =
        static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                     G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS | G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START);
    // Both clients are built on the first call, whichever name it asks for, so Start()'s first
    // poll can build the mock's client before the mock owns its name.
    static const CDBusClient bus("org.freedesktop.DBus", G_BUS_TYPE_SYSTEM, flags);
    static const CDBusClient mock(kNetworkManager, G_BUS_TYPE_SYSTEM, flags);
    return std::strcmp(pName, kNetworkManager) == 0 ? mock : bus;
}

bool mockCall(const std::string& rPath, const std::string& rInterface, const char* pMethod, GVariant* pArgs,
              GVariant** ppReply = nullptr)
{
    // The reply goes to the caller, who must unref it, only when the call succeeded and ppReply
    // was given; otherwise it is released here.
    GVariant* pReply = nullptr;
    const long rc = busClient(kNetworkManager).CallMethod(rPath, rInterface, pMethod, pArgs, pReply);
    if (ppReply != nullptr && rc == 0) {
        *ppReply = pReply;
    } else if (pReply != nullptr) {
        g_variant_unref(pReply);
    }
    return rc == 0;
}

}  // namespace

bool PrivateSystemBus::Ensure(std::string& rWhy)
{
    Daemon& d = daemon();
    if (d.pid > 0) {
        return true;
    }
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
        rWhy = "dbus-daemon is not installed (package dbus-daemon)";
        return false;
    }
    char tmpl[] = "/tmp/quillon-bus-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        rWhy = "mkdtemp failed";
        return false;
    }
    d.dir = tmpl;
    {
        // The inner scope closes the stream, so the file is written out before the daemon is
        // started on it.
        std::ofstream conf(d.dir + "/bus.conf");
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
             << d.dir
             << "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        rWhy = "pipe failed";
        return false;
    }
    d.pid = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + d.dir + "/bus.conf", "--print-address"},
                  fds[1]);
    // With the parent's write end closed, a daemon that dies before printing gives end of file
    // instead of leaving the read below waiting for ever.
    close(fds[1]);
    std::string address;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        address += c;
    }
    close(fds[0]);
    // A failed fork leaves pid at -1; a failed exec or an early exit leaves the address empty.
    // stop() handles both and removes the directory.
    if (d.pid <= 0 || address.empty()) {
        d.stop();
        rWhy = "dbus-daemon did not start";
        return false;
    }
    // The 1 replaces a value already in the environment. Children spawned later, the mock among
    // them, inherit the new one.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    return true;
}

void PrivateSystemBus::Stop() { daemon().stop(); }

bool NameHasOwner(const std::string& rName)
{
    // A call that fails counts as no owner: Start() then goes on polling, and Stop() ends its
    // wait.
    GVariant* pReply = nullptr;
    if (busClient("org.freedesktop.DBus")
            .CallMethod("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                        g_variant_new("(s)", rName.c_str()), pReply) != 0) {
        if (pReply != nullptr) {
            g_variant_unref(pReply);
        }
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(pReply, "(b)", &owned);
    g_variant_unref(pReply);
    return owned != FALSE;
}

unsigned long NextConnectionNumber()
{
    const char* pAddress = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (pAddress == nullptr) {
        return 0;
    }
    // Opens a connection of its own, because GIO's shared one would only show the name it already
    // has. The message-bus flag makes GIO send Hello, which earns the unique name. The probe uses
    // up a number itself: two calls with no other connection between them give, say, 7 and then 8.
    GDBusConnection* pConnection = g_dbus_connection_new_for_address_sync(
        pAddress,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (pConnection == nullptr) {
        return 0;
    }
    const char* pName = g_dbus_connection_get_unique_name(pConnection);
    // For :1.7 the text after the last dot gives 7. The name belongs to the connection, so it is
    // parsed before the unref.
    const char* pDot = pName != nullptr ? std::strrchr(pName, '.') : nullptr;
    const unsigned long number = pDot != nullptr ? std::strtoul(pDot + 1, nullptr, 10) : 0;
    g_dbus_connection_close_sync(pConnection, nullptr, nullptr);
    g_object_unref(pConnection);
    return number;
}

NetworkManagerMock::~NetworkManagerMock() { Stop(); }

bool NetworkManagerMock::Available(std::string& rWhy)
{
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
        rWhy = "dbus-daemon is not installed (package dbus-daemon)";
        return false;
    }
    // The Debian interpreter: a python3 earlier on PATH may lack the module.
    if (system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") != 0) {
        rWhy = "python3-dbusmock is not installed for /usr/bin/python3";
        return false;
    }
    return true;
}

bool NetworkManagerMock::Start(std::string& rWhy, const std::string& rLogPath)
{
    if (!Available(rWhy) || !PrivateSystemBus::Ensure(rWhy)) {
        return false;
    }
    std::vector<std::string> args{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "networkmanager"};
    if (!rLogPath.empty()) {
        args.push_back("--logfile");
        args.push_back(rLogPath);
    }
    m_pid = spawn(args, -1);
    const auto deadline = std::chrono::steady_clock::now() + Patience(30000);
    while (!NameHasOwner(kNetworkManager)) {
        int status = 0;
        if (std::chrono::steady_clock::now() > deadline || waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            Stop();
            rWhy = "the NetworkManager mock did not take its name";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void NetworkManagerMock::Stop()
{
    if (m_pid <= 0) {
        return;
    }
    stopChild(m_pid);
    m_pid = -1;
    // The bus drops the name when it sees the connection close.
    const auto deadline = std::chrono::steady_clock::now() + Patience(10000);
    // Without this wait, a Start() right afterwards could take the old mock's name for that of the
    // new one.
    while (NameHasOwner(kNetworkManager) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string NetworkManagerMock::AddEthernetDevice(const std::string& rDeviceName, const std::string& rIfName)
{
    GVariant* pReply = nullptr;
    // 100: NetworkManager's "activated" device state.
    if (!mockCall(kMockObject, kMockInterface, "AddEthernetDevice",
                  g_variant_new("(ssi)", rDeviceName.c_str(), rIfName.c_str(), 100), &pReply)) {
        return std::string();
    }
    // The &s format borrows the text from the reply, so it is copied into path before the reply is
    // released.
    const char* pPath = nullptr;
    g_variant_get(pReply, "(&s)", &pPath);
    std::string path = pPath != nullptr ? pPath : "";
    g_variant_unref(pReply);
    return path;
}

bool NetworkManagerMock::AddObject(const std::string& rPath, const std::string& rInterface, GVariant* pProperties)
{
    // The empty builder means an object without methods, and g_variant_new() consumes it.
    // pProperties must already have the type a{sv}, as the @ passes it through unchanged.
    GVariantBuilder methods;
    g_variant_builder_init(&methods, G_VARIANT_TYPE("a(ssss)"));
    return mockCall(kMockObject, kMockInterface, "AddObject",
                    g_variant_new("(ss@a{sv}a(ssss))", rPath.c_str(), rInterface.c_str(), pProperties, &methods));
}

bool NetworkManagerMock::AddProperty(const std::string& rPath, const std::string& rInterface,
                                     const std::string& rName, GVariant* pValue)
{
    return mockCall(rPath, kMockInterface, "AddProperty",
                    g_variant_new("(ssv)", rInterface.c_str(), rName.c_str(), pValue));
}

bool NetworkManagerMock::SetProperty(const std::string& rPath, const std::string& rInterface,
                                     const std::string& rName, GVariant* pValue)
{
    return mockCall(kMockObject, kMockInterface, "SetProperty",
                    g_variant_new("(sssv)", rPath.c_str(), rInterface.c_str(), rName.c_str(), pValue));
}

std::string NetworkManagerMock::AddIpConfig(const std::string& rDevicePath, bool bIPv6, GVariant* pNameservers,
                                            GVariant* pDomains)
{
    // One counter serves both families and rises even when a later step fails, so a path is not
    // reused: on a fresh object an IPv4 call gives IP4Config/1 and an IPv6 call after it
    // IP6Config/2.
    const std::string path = std::string("/org/freedesktop/NetworkManager/") + (bIPv6 ? "IP6Config/" : "IP4Config/") +
                             std::to_string(m_nextConfig++);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "Nameservers", pNameservers);
    g_variant_builder_add(&props, "{sv}", "Domains", pDomains);
    const char* pInterface = bIPv6 ? "org.freedesktop.NetworkManager.IP6Config" : "org.freedesktop.NetworkManager.IP4Config";
    // The object is added before the device points at it, so a client following the property finds
    // it. If the second step fails, the object stays on the mock although the result is empty.
    if (!AddObject(path, pInterface, g_variant_builder_end(&props)) ||
        !AddProperty(rDevicePath, "org.freedesktop.NetworkManager.Device", bIPv6 ? "Ip6Config" : "Ip4Config",
                     g_variant_new_object_path(path.c_str()))) {
        return std::string();
    }
    return path;
}

}  // namespace testsupport
