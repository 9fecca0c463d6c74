#pragma once
// A user message: an English base text with conversions ("%s", "%2$s") and
// its substitution arguments in order. Translation happens before
// substitution (MsgCatalog::getMessage), so a translation may reorder the
// arguments. The base text and every argument are wiped when released.
#include <list>
#include <string>

#include "Common/Base/SecureString.h"

class MsgWithArg {
public:
    MsgWithArg() = default;
    explicit MsgWithArg(const char* message) : m_sMessage(message) {}
    virtual ~MsgWithArg() = default;

    // Wipes the old text, then holds the new one.
    void setMessage(const char* message) { m_sMessage = SecureString<std::string>(message); }
    const char* getMessage() const { return m_sMessage.c_str(); }
    bool isMessageEmpty() const { return m_sMessage.length() == 0; }

    void addArgument(const std::string& argument) { m_lsArguments.emplace_back(argument); }
    void addArgument(const char* argument) { m_lsArguments.emplace_back(argument); }

private:
    friend class MsgCatalog;

    SecureString<std::string> m_sMessage;
    std::list<SecureString<std::string>> m_lsArguments;
};
