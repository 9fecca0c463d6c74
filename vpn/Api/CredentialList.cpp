/*
 * Resets each pair's value before the base list frees its nodes.
 */
#include "Api/CredentialList.h"

#include "Common/Base/SecureString.h"

CredentialList::~CredentialList()
{
    for (auto& pair : *this) {
        SecureString<std::string>::Reset(pair.second);
    }
}
