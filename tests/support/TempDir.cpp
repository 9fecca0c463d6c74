#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string tmpBase()
{
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

// A death test in the threadsafe style runs its whole test again in a new
// process, which ends without destroying what the test made there. That
// process's directories go under one named for the test process, which
// removes it when it ends.
std::string deathTestChildrenOf(pid_t parent)
{
    return tmpBase() + "/vpntest.deaths-of." + std::to_string(parent);
}

bool runsAsDeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

struct DeathTestChildrenSweep {
    ~DeathTestChildrenSweep()
    {
        std::error_code ec;
        std::filesystem::remove_all(deathTestChildrenOf(getpid()), ec);
    }
} g_deathTestChildrenSweep;

// The parent directory of a death test's own directories: made here, or
// made by an earlier run of a death test of the same test process; never
// one somebody else put at that name. Others may pass through it, as through
// $TMPDIR, to a directory a test hands to another user.
std::string deathTestParentDir()
{
    const std::string dir = deathTestChildrenOf(getppid());
    if (mkdir(dir.c_str(), 0711) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + dir);
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        throw std::runtime_error(dir + " is not this user's directory");
    }
    return dir;
}

}  // namespace

TempDir::TempDir()
{
    std::string pattern = (runsAsDeathTestChild() ? deathTestParentDir() : tmpBase()) + "/vpntest.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& name) const { return m_path + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& content) const
{
    const std::string full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + full);
    }
    return full;
}

std::string TempDir::read(const std::string& fullPath)
{
    std::ifstream in(fullPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
