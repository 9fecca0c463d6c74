#pragma once
// Every test-only override of the program, in one place. Each is an
// environment variable with the prefix QUILLON_TEST_, read once on first use;
// without it the specified value holds. Nothing else reads the environment for
// these settings. The overrides exist only in builds made with QUILLON_TEST_SEAMS
// (the CMake option VPN_TEST_SEAMS, on for test and fuzz builds): any other
// build never reads these variables and always uses the specified values.
//
//   QUILLON_TEST_INSTALL_ROOT   install root              "/opt/tavik/quillon"
//   QUILLON_TEST_HOME           per-user home directory   (from the user database)
//   QUILLON_TEST_AGENT_PORT     agent IPC port            29754
//   QUILLON_TEST_AGENT_UID      expected agent uid        0
//   QUILLON_TEST_TIMEOUT_SCALE  factor on long waits      1.0
//   QUILLON_TEST_PROC_ROOT      root of "/proc" files     "/proc"
//   QUILLON_TEST_SYS_ROOT       root of "/sys" files      "/sys"
//   QUILLON_TEST_ETC_ROOT       root of "/etc" files      "/etc"
//   QUILLON_TEST_VAR_ROOT       root of "/var" files      "/var"
//   QUILLON_TEST_DNS_PORT       DNS server port           53
//   QUILLON_TEST_OPT_ROOT       root of "/opt" files      "/opt"
//   QUILLON_TEST_USR_ROOT       root of "/usr" programs run by their fixed
//                               path (the browser opener in "/usr/bin")   "/usr"
//   QUILLON_TEST_MACHINE_CA_OWNER  owner the machine CA directories must have  0
//   QUILLON_TEST_NSS_LIB_DIR    the one directory searched for the NSS libraries
//                               and root module   (the system library directories)
//   QUILLON_TEST_PAUSE_DIR      directory of pause points (PausePoint)   (none)
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace TestSeams {

struct Values {
    std::string installRoot;
    std::string home;  // empty: use the user database
    uint16_t agentPort;
    uid_t agentUid;
    double timeoutScale;
    std::string procRoot;
    std::string sysRoot;
    std::string etcRoot;
    std::string varRoot;
    uint16_t dnsPort;
    std::string optRoot;
    std::string usrRoot;
    uid_t machineCaOwner;
    std::string nssLibDir;  // empty: the system library directories
    std::string pauseDir;   // empty: no pause points
};

const Values& Get();

inline const std::string& InstallRoot() { return Get().installRoot; }
inline const std::string& HomeOverride() { return Get().home; }
inline uint16_t AgentPort() { return Get().agentPort; }
inline uid_t ExpectedAgentUid() { return Get().agentUid; }
inline const std::string& ProcRoot() { return Get().procRoot; }
inline const std::string& SysRoot() { return Get().sysRoot; }
inline const std::string& EtcRoot() { return Get().etcRoot; }
inline const std::string& VarRoot() { return Get().varRoot; }
inline uint16_t DnsPort() { return Get().dnsPort; }
inline const std::string& OptRoot() { return Get().optRoot; }
inline const std::string& UsrRoot() { return Get().usrRoot; }
inline uid_t MachineCaOwner() { return Get().machineCaOwner; }
inline const std::string& NssLibDirOverride() { return Get().nssLibDir; }

// A named point where a test may hold the calling thread, to make a race
// between threads happen in the order it needs. When the pause directory
// holds a FIFO named after the point, the thread opens it (which waits for
// the test to open the other end: the test's sign that the point is reached)
// and waits for one byte or the test's close. Without the FIFO, and in a
// build without the seams, nothing happens.
void PausePoint(const char* point);

// A long wait (given in milliseconds) scaled by the timeout seam.
uint64_t ScaledMs(uint64_t milliseconds);
// A short bound on real work (a cancel's logout, the grace a second stop
// signal gives it): the seam may lengthen it but never shortens it, since a
// test that shrinks the long waits still needs that work to get through on a
// loaded machine.
uint64_t ScaledUpMs(uint64_t milliseconds);

// Reads the environment again. Tests only: call it before starting threads.
void Reload();

}  // namespace TestSeams
