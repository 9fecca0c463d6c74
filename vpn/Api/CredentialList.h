#pragma once
// The user's answers to a prompt as ordered (name, value) pairs, on their
// way into the reply to the gateway: the values are zeroed before the pairs
// are released.
//
//   CredentialList credentials;
//   credentials.emplace_back("password", secret);
//
// Threads: the owner's only, like any container.
#include <list>
#include <string>
#include <utility>

class CredentialList : public std::list<std::pair<std::string, std::string>> {
public:
    CredentialList() = default;
    CredentialList(const CredentialList&) = default;
    CredentialList& operator=(const CredentialList&) = default;
    virtual ~CredentialList();
};
