/*
 * Drives certutil and pk12util as child processes through runProgram, so this code never loads NSS
 * itself. The constructor makes the directory and the database in it, and the other methods work
 * on that same directory. Material to import passes through a temporary file there, which is
 * removed once the tool has ended. A tool that fails becomes a gtest expectation failure carrying
 * its output, so the method still runs to its end.
 */
#include "support/NssDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace testsupport {

namespace {

// Returns the path it was given, so that a call can stand inside an argument list.
std::string writeFile(const std::string& path, const std::string& content)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace

NssDatabase::NssDatabase(std::string dir, const std::string& password) : m_dir(std::move(dir)), m_password(password)
{
    // With -p, missing parent directories are made too and an existing directory is accepted.
    runProgram("mkdir", {"-p", m_dir});
    std::vector<std::string> args{"-N", "-d", "sql:" + m_dir};
    if (password.empty()) {
        args.push_back("--empty-password");
    } else {
        args.push_back("-f");
        // The password file stays in the directory, so snapshot() lists it along with the
        // database's own files.
        args.push_back(writeFile(m_dir + "/.pw", password + "\n"));
    }
    const CommandResult r = runProgram("certutil", args);
    EXPECT_EQ(0, r.exitStatus) << r.output;
}

void NssDatabase::addCertificate(const std::string& nickname, const std::string& trust,
                                 const testpki::Identity& id) const
{
    const std::string pem = writeFile(m_dir + "/.add.pem", id.certPem());
    const CommandResult r = runProgram("certutil", {"-A", "-d", "sql:" + m_dir, "-n", nickname, "-t", trust, "-i", pem});
    EXPECT_EQ(0, r.exitStatus) << r.output;
    // Left in place, the file would show up as a change between two snapshots.
    std::remove(pem.c_str());
}

void NssDatabase::importKeyed(const testpki::Identity& id, const std::vector<testpki::Identity>& chain,
                              const std::string& p12Password) const
{
    const std::string p12 = writeFile(m_dir + "/.in.p12", testpki::pkcs12(id, chain, p12Password));
    std::vector<std::string> args{"-i", p12, "-d", "sql:" + m_dir, "-W", p12Password};
    // -W above opens the container, -K opens the database; with an empty database password -K is
    // left out.
    if (!m_password.empty()) {
        args.push_back("-K");
        args.push_back(m_password);
    }
    const CommandResult r = runProgram("pk12util", args);
    EXPECT_EQ(0, r.exitStatus) << r.output;
    std::remove(p12.c_str());
}

std::vector<std::string> NssDatabase::certificatesPem() const
{
    std::vector<std::string> pems;
    const CommandResult list = runProgram("certutil", {"-L", "-d", "sql:" + m_dir});
    EXPECT_EQ(0, list.exitStatus) << list.output;
    std::istringstream lines(list.output);
    std::string line;
    while (std::getline(lines, line)) {
        // "nickname<blanks>trust": the trust word (two commas) is the last one.
        const size_t end = line.find_last_not_of(' ');
        // Skips blank lines and the heading, whose second line starts with blanks. The test on end
        // comes first, so line[0] is read only from a line that has text.
        if (end == std::string::npos || line[0] == ' ' || line.rfind("Certificate Nickname", 0) == 0) {
            continue;
        }
        // Nicknames may hold blanks, so the line is cut from its right end. In "my ca    C,," end
        // is 11, trustStart 8 and nickEnd 4, which gives "my ca".
        const size_t trustStart = line.find_last_of(' ', end);
        if (trustStart == std::string::npos) {
            continue;
        }
        const size_t nickEnd = line.find_last_not_of(' ', trustStart);
        if (nickEnd == std::string::npos) {
            continue;
        }
        const std::string nickname = line.substr(0, nickEnd + 1);
        const CommandResult pem = runProgram("certutil", {"-L", "-d", "sql:" + m_dir, "-n", nickname, "-a"});
        EXPECT_EQ(0, pem.exitStatus) << pem.output;
        const std::string begin = "-----BEGIN CERTIFICATE-----";
        const std::string finish = "-----END CERTIFICATE-----";
        // One nickname can stand for several certificates, so the output may hold more than one
        // block.
        for (size_t at = pem.output.find(begin); at != std::string::npos; at = pem.output.find(begin, at + 1)) {
            const size_t stop = pem.output.find(finish, at);
            if (stop == std::string::npos) {
                break;
            }
            std::string one = pem.output.substr(at, stop + finish.size() - at);
            // Carriage returns go, so that the text can be compared with PEM that has plain
            // newlines.
            one.erase(std::remove(one.begin(), one.end(), '\r'), one.end());
            pems.push_back(one);
        }
    }
    return pems;
}

std::vector<std::pair<std::string, std::string>> NssDatabase::snapshot() const
{
    std::vector<std::pair<std::string, std::string>> files;
    if (DIR* d = opendir(m_dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                files.emplace_back(name, TempDir::read(m_dir + "/" + name));
            }
        }
        closedir(d);
    }
    // readdir promises no order; sorting by name makes snapshots of unchanged files compare equal.
    std::sort(files.begin(), files.end());
    return files;
}

std::string currentUserName()
{
    // A user id without a passwd entry gives an empty name.
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

}  // namespace testsupport
