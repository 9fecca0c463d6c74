/*
 * Turns byte streams into bit streams and back. The reader pulls bytes into a two-byte window and
 * takes bits from its top; the writer fills one byte from the top bit down and passes it on once
 * full. Code that writes has to finish with Flush, since the destructor writes nothing and the
 * last byte would be lost.
 */
#include "Common/Utility/lBitStream.h"

const unsigned char lBitStream::m_BitMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

lIBitStream::lIBitStream(std::istream& IS) : m_Buf{0, 0}, m_NumBits(0), m_IS(IS) {}

bool lIBitStream::EndOfStream()
{
    return m_NumBits == 0 && m_IS.peek() == std::istream::traits_type::eof();
}

void lIBitStream::LeftShift(int NumBits)
{
    const unsigned int window = ((static_cast<unsigned int>(m_Buf[0]) << 8) | m_Buf[1]) << NumBits;
    m_Buf[0] = static_cast<unsigned char>((window >> 8) & 0xFF);
    m_Buf[1] = static_cast<unsigned char>(window & 0xFF);
}

int lIBitStream::GetBits(int NumBits, char& CharBuf)
{
    if (NumBits < 1 || NumBits > m_CharSize) {
        return 0;
    }
    // At most 7 bits are buffered when a byte is added, so it fits the window.
    while (m_NumBits < NumBits) {
        const int c = m_IS.get();
        if (c == std::istream::traits_type::eof()) {
            break;
        }
        // The new byte goes right behind the unread bits. With 2 bits left and 6 asked for, it is
        // shifted by 6, the window then holds 10 bits, and 4 remain after the call.
        const unsigned int placed = static_cast<unsigned int>(c & 0xFF) << (m_CharSize - m_NumBits);
        m_Buf[0] = static_cast<unsigned char>(m_Buf[0] | (placed >> 8));
        m_Buf[1] = static_cast<unsigned char>(m_Buf[1] | (placed & 0xFF));
        m_NumBits += m_CharSize;
    }
    const int count = m_NumBits < NumBits ? m_NumBits : NumBits;
    if (count == 0) {
        return 0;
    }
    // At the end of the stream count can be below NumBits: 2 leftover bits come back as a value
    // from 0 to 3.
    CharBuf = static_cast<char>((m_Buf[0] >> (m_CharSize - count)) & m_BitMask[count]);
    LeftShift(count);
    m_NumBits -= count;
    return count;
}

lOBitStream::lOBitStream(std::ostream& OS) : m_Buf(0), m_NumBits(0), m_OS(OS) {}

void lOBitStream::PutBits(char Bits, int NumBits)
{
    if (NumBits < 0 || NumBits > m_CharSize) {
        return;
    }
    for (int i = NumBits - 1; i >= 0; --i) {
        if (m_NumBits == m_CharSize) {
            m_OS.put(static_cast<char>(m_Buf));
            m_Buf = 0;
            m_NumBits = 0;
        }
        const unsigned char bit = static_cast<unsigned char>((static_cast<unsigned char>(Bits) >> i) & 1);
        // The first bit of a byte lands in bit 7, the eighth in bit 0.
        m_Buf = static_cast<unsigned char>(m_Buf | (bit << (m_CharSize - 1 - m_NumBits)));
        ++m_NumBits;
    }
}

void lOBitStream::Flush()
{
    if (m_NumBits > 0) {
        m_OS.put(static_cast<char>(m_Buf));
    }
    m_Buf = 0;
    m_NumBits = 0;
}
