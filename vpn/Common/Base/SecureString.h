#pragma once
// A string for credentials, tokens and other sensitive text: its characters
// are overwritten with zeros before it lets go of them (release, reassignment,
// growth). Wiping covers the whole capacity, not only the current length, so
// text left over from an earlier, longer value is gone as well.
#include <cstddef>
#include <string.h>
#include <string>

template <class S>
class SecureString {
public:
    typedef typename S::value_type CharT;
    typedef typename S::traits_type Traits;

    SecureString() = default;
    SecureString(const CharT* pText)  // NOLINT: converts like the string it holds
    {
        if (pText != nullptr) {
            m_strValue.assign(pText);
        }
    }
    // Exactly `length` characters, NULs included.
    SecureString(const CharT* pText, size_t length)
    {
        if (pText != nullptr) {
            m_strValue.assign(pText, length);
        }
    }
    SecureString(const S& text) : m_strValue(text.c_str()) {}  // NOLINT
    SecureString(const SecureString& other) : m_strValue(other.m_strValue.c_str()) {}

    ~SecureString() { Reset(m_strValue); }

    SecureString& operator=(const SecureString& other)
    {
        if (this != &other) {  // wiping first would destroy the source
            Reset(m_strValue);
            m_strValue.assign(other.m_strValue.c_str());
        }
        return *this;
    }

    // Appends the text up to its first NUL. When the result would not fit,
    // the text moves to new storage with 256 characters to spare and the old
    // storage is wiped before it is freed.
    SecureString& operator+=(const S& text)
    {
        if (&text == &m_strValue) {
            const SecureString copy(text);
            return *this += copy.m_strValue;
        }
        const CharT* pAppend = text.c_str();
        const size_t appendLength = Traits::length(pAppend);
        const size_t length = m_strValue.length();
        if (length + appendLength >= m_strValue.capacity()) {
            const SecureString current(m_strValue);
            Reset(m_strValue);
            m_strValue.reserve(length + appendLength + 256);
            m_strValue.assign(current.m_strValue);
        }
        m_strValue.append(pAppend, appendLength);
        return *this;
    }

    operator S&() { return m_strValue; }
    operator const S&() const { return m_strValue; }
    const CharT* c_str() const { return m_strValue.c_str(); }
    size_t length() const { return m_strValue.length(); }

    // Zeroes every character the string's storage holds, its spare capacity
    // included, and empties it; the storage itself is kept.
    static void Reset(S& rText)
    {
        // Growing to the capacity never reallocates and makes the whole
        // storage addressable as characters of the string.
        rText.resize(rText.capacity());
        if (!rText.empty()) {
            explicit_bzero(&rText[0], rText.size() * sizeof(CharT));
        }
        rText.clear();
    }

    // A copy of pText; then the source's characters (as many as the copy
    // holds) are overwritten with zeros. A null source gives an empty result.
    static SecureString GetAndClear(CharT* pText)
    {
        SecureString copy;
        if (pText != nullptr) {
            copy.m_strValue.assign(pText);
            explicit_bzero(pText, copy.m_strValue.length() * sizeof(CharT));
        }
        return copy;
    }

private:
    S m_strValue;
};
