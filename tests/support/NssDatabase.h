#pragma once
// NSS databases for tests, made by the NSS command-line tools (certutil,
// pk12util) in a directory the test owns. NSS keeps one database per
// process: each database a test opens gets a process of its own
// (support/ChildRun.h).
#include <string>
#include <vector>

#include "support/OpenSslCommand.h"
#include "support/TestPki.h"

namespace testsupport {

class NssDatabase {
public:
    // Creates the database in dir (made if missing): with an empty password,
    // or with the one given.
    explicit NssDatabase(std::string dir, const std::string& password = std::string());

    const std::string& dir() const { return m_dir; }
    // certutil -A with the trust string ("C,,", "c,,", ",,C", "p,,").
    void addCertificate(const std::string& nickname, const std::string& trust, const testpki::Identity& id) const;
    // pk12util -i of a container made by openssl from the identity (and its
    // chain), protected by p12Password.
    void importKeyed(const testpki::Identity& id, const std::vector<testpki::Identity>& chain,
                     const std::string& p12Password) const;
    // Every certificate the database holds, as PEM (certutil -L -a per nickname).
    std::vector<std::string> certificatesPem() const;
    // The database's files and their bytes, to show that nothing changed.
    std::vector<std::pair<std::string, std::string>> snapshot() const;

private:
    std::string m_dir;
    std::string m_password;
};

// The name of the user the tests run as.
std::string currentUserName();

}  // namespace testsupport
