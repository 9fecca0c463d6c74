#pragma once
// Bit-level views of byte streams, most significant bit of each byte first;
// base64 reads its input six bits at a time through them.
#include <istream>
#include <ostream>

class lBitStream {
public:
    static const int m_CharSize = 8;
    // m_BitMask[n] keeps the low n bits of a byte.
    static const unsigned char m_BitMask[9];
};

class lIBitStream : public lBitStream {
public:
    explicit lIBitStream(std::istream& IS);
    virtual ~lIBitStream() = default;
    lIBitStream(const lIBitStream&) = delete;
    lIBitStream& operator=(const lIBitStream&) = delete;

    // True when no buffered bit is left and the stream has no further byte.
    virtual bool EndOfStream();
    // Hands out the next NumBits (1 to 8) bits right-aligned in CharBuf; returns
    // how many it handed out: NumBits, fewer at the end of the stream, 0 after.
    virtual int GetBits(int NumBits, char& CharBuf);

private:
    void LeftShift(int NumBits);

    unsigned char m_Buf[2];  // unread bits, left-aligned across both bytes
    int m_NumBits;           // bits in m_Buf not yet handed out
    std::istream& m_IS;
};

class lOBitStream : public lBitStream {
public:
    explicit lOBitStream(std::ostream& OS);
    virtual ~lOBitStream() = default;
    lOBitStream(const lOBitStream&) = delete;
    lOBitStream& operator=(const lOBitStream&) = delete;

    // Writes the partial byte, low bits zero, if it holds any bit.
    virtual void Flush();
    // Appends the low NumBits (0 to 8) bits of Bits, most significant first. A
    // full byte is written when the next bit arrives or on Flush.
    virtual void PutBits(char Bits, int NumBits);

private:
    unsigned char m_Buf;
    int m_NumBits;
    std::ostream& m_OS;
};
