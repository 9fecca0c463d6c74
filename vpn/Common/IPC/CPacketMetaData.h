#pragma once
// Descriptor of one read into a buffer of fixed size: where the data starts
// and how many bytes it holds so far.
#include <cstdint>

class CPacketMetaData {
public:
    CPacketMetaData(unsigned char* pDataBuffer, unsigned int uiBufferSize)
        : m_pDataBuffer(pDataBuffer), m_uiBufferSize(uiBufferSize)
    {
    }
    CPacketMetaData(const CPacketMetaData&) = delete;
    CPacketMetaData& operator=(const CPacketMetaData&) = delete;

    // Counts bytes that arrived after the data; refused (false) when they
    // would not fit the buffer.
    bool addDataLength(unsigned int uiBytes)
    {
        if (static_cast<uint64_t>(m_uiDataOffset) + m_uiDataLength + uiBytes > m_uiBufferSize) {
            return false;
        }
        m_uiDataLength += uiBytes;
        return true;
    }

    void reset()
    {
        m_uiDataOffset = 0;
        m_uiDataLength = 0;
        m_uiDS = 0;
    }

    unsigned char* const m_pDataBuffer;
    const unsigned int m_uiBufferSize;
    uint32_t m_uiDataOffset = 0;
    uint32_t m_uiDataLength = 0;
    uint8_t m_uiDS = 0;
};
