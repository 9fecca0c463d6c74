#pragma once
// The UDP header (RFC 768), base of the codecs for UDP payloads. The
// checksum is carried as stored, never computed or checked.
#include <cstdint>

#include "Common/DNS/CIPNextHeader.h"

class CUDP : public CIPNextHeader {
public:
    CUDP();
    ~CUDP() override;

    unsigned GetNextHeader() const override;
    // Reads the 8 header bytes at ruiOffset, then the payload through
    // ParseSubclassSpecific. IPPACKET_ERROR_BAD_PARAMETER for a null or
    // too short buffer.
    long Parse(const void* pBuffer, unsigned uiLength, unsigned& ruiOffset) override;
    // Writes the header and the payload; the length field always ends as the
    // bytes written, whatever the payload's status.
    long Format(void*& rpBuffer, unsigned uiLength, unsigned& ruiOffset) override;

    uint16_t GetSrcPort() const { return m_uiSrcPort; }
    uint16_t GetDestPort() const { return m_uiDestPort; }
    uint16_t GetLength() const { return m_uiLength; }
    uint16_t GetChecksum() const { return m_uiChecksum; }
    long SetSrcPort(unsigned short uiPort);
    long SetDestPort(unsigned short uiPort);
    long SetLength(unsigned short uiLength);
    long SetChecksum(unsigned short uiChecksum);
    static unsigned GetHeaderSize() { return 8; }

    // A datagram to port 53 parsed as a DNS message (the caller owns the
    // result); any other port is IPPACKET_ERROR_PASSTHRU.
    static long InstantiateUDP(const void* pBuffer, unsigned uiLength, unsigned& ruiOffset,
                               CIPNextHeader*& rpNextHeader);
    static bool IsDnsRequestPacket(const void* pUDPPayload, unsigned uiLength);

protected:
    virtual long ParseSubclassSpecific(const void* pBuffer, unsigned uiLength, unsigned& ruiOffset) = 0;
    virtual long FormatSubclassSpecific(void*& rpBuffer, unsigned uiLength, unsigned& ruiOffset) = 0;

    uint16_t m_uiSrcPort = 0;
    uint16_t m_uiDestPort = 0;
    uint16_t m_uiLength = 0;
    uint16_t m_uiChecksum = 0;
};
