#pragma once
// Base of the codecs for the header that follows an IP header, with the
// factory that picks a codec by IP protocol number. Only UDP is handled: a
// datagram to port 53 becomes a DNS message (CUDPDNS); everything else is
// IPPACKET_ERROR_PASSTHRU, to be let through untouched.
#include <cstdint>

#include "StatusCode.h"
#include "errors/IPPACKETErrors.h"

class CIPNextHeader {
public:
    CIPNextHeader() = default;
    virtual ~CIPNextHeader();
    CIPNextHeader(const CIPNextHeader&) = delete;
    CIPNextHeader& operator=(const CIPNextHeader&) = delete;

    virtual unsigned GetSize() = 0;
    virtual unsigned GetNextHeader() const = 0;
    virtual long Parse(const void* pBuffer, unsigned uiLength, unsigned& ruiOffset) = 0;
    virtual long Format(void*& rpBuffer, unsigned uiLength, unsigned& ruiOffset) = 0;

    // Protocol 17 goes to CUDP::InstantiateUDP; any other protocol is
    // IPPACKET_ERROR_PASSTHRU. On success the caller owns rpNextHeader.
    static long InstantiateNextHeader(unsigned char ucProtocol, const void* pBuffer, unsigned uiLength,
                                      unsigned& ruiOffset, CIPNextHeader*& rpNextHeader);
    static bool IsNextHeaderRelevant(unsigned char ucProtocol);

    bool IsICMP() const { return m_bIsICMP; }
    bool IsUDP() const { return m_bIsUDP; }
    unsigned GetOffset() const { return m_uiOffset; }
    void SetOffset(unsigned uiOffset) { m_uiOffset = uiOffset; }

protected:
    bool m_bIsICMP = false;
    bool m_bIsUDP = false;
    uint32_t m_uiOffset = 0;  // where this header starts in the packet buffer
};
