#pragma once
// The input as a parser gets it from outside: a heap block of exactly its
// size (with a NUL after it for text readers), so that AddressSanitizer
// reports a read even one byte past the end. A std::string would hide reads
// into its spare capacity or its inline buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_size(size), m_bytes(new uint8_t[size != 0 ? size : 1])
    {
        if (size != 0) {
            std::memcpy(m_bytes.get(), data, size);
        }
    }

    const uint8_t* bytes() const { return m_bytes.get(); }
    const char* chars() const { return reinterpret_cast<const char*>(m_bytes.get()); }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    std::unique_ptr<uint8_t[]> m_bytes;
};

// The input up to its first NUL as a C string, in a block that ends right
// after the terminator.
class FuzzText {
public:
    FuzzText(const uint8_t* data, size_t size)
    {
        const void* nul = size != 0 ? std::memchr(data, 0, size) : nullptr;
        m_length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
        m_text.reset(new char[m_length + 1]);
        if (m_length != 0) {
            std::memcpy(m_text.get(), data, m_length);
        }
        m_text[m_length] = '\0';
    }

    const char* c_str() const { return m_text.get(); }
    size_t length() const { return m_length; }

private:
    size_t m_length = 0;
    std::unique_ptr<char[]> m_text;
};
