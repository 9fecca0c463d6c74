#pragma once
// A proxy user name or password in clear, for the short time a caller needs
// it (building the proxy request). Its characters are zeroed when it goes
// away; it cannot be copied, only moved, so no stray copy outlives it.
#include <string>
#include <utility>

#include "Common/Utility/SecureString.h"

class UnprotectedCredential {
public:
    UnprotectedCredential() = default;
    explicit UnprotectedCredential(SecureString<std::string> text) : m_text(std::move(text)) {}
    UnprotectedCredential(UnprotectedCredential&& other) noexcept : m_text(other.m_text)
    {
        SecureString<std::string>::Reset(other.m_text);
    }
    UnprotectedCredential& operator=(UnprotectedCredential&&) = delete;
    UnprotectedCredential(const UnprotectedCredential&) = delete;
    UnprotectedCredential& operator=(const UnprotectedCredential&) = delete;

    const std::string& get() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }
    bool empty() const { return m_text.length() == 0; }

private:
    SecureString<std::string> m_text;
};
