/*
 * Reads and writes the 8-byte UDP header around a payload that a subclass handles. Parse and
 * Format check the room, move the fields, advance the caller's offset by 8 and pass on to the
 * subclass hook. InstantiateUDP looks at the destination port and, for port 53, runs a CUDPDNS
 * over the whole datagram.
 */
#include "Common/DNS/CUDP.h"

#include <new>

#include "Common/DNS/CUDPDNS.h"
#include "Common/DNS/WireBytes.h"

namespace {
constexpr uint16_t kDnsPort = 53;

bool headerFits(const void* pBuffer, unsigned uiLength, unsigned uiOffset)
{
    // The offset is compared first so that the unsigned subtraction cannot wrap. Length 20 with
    // offset 14 leaves 6 bytes and is refused.
    return pBuffer != nullptr && uiLength != 0 && uiOffset <= uiLength && uiLength - uiOffset >= CUDP::GetHeaderSize();
}
}  // namespace

CUDP::CUDP() { m_bIsUDP = true; }

CUDP::~CUDP() = default;

unsigned CUDP::GetNextHeader() const { return 0xFFFFFFFFu; }

long CUDP::Parse(const void* pBuffer, unsigned uiLength, unsigned& ruiOffset)
{
    if (!headerFits(pBuffer, uiLength, ruiOffset)) {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    const uint8_t* p = static_cast<const uint8_t*>(pBuffer) + ruiOffset;
    m_uiSrcPort = WireBytes::get16(p);
    m_uiDestPort = WireBytes::get16(p + 2);
    m_uiLength = WireBytes::get16(p + 4);
    m_uiChecksum = WireBytes::get16(p + 6);
    ruiOffset += GetHeaderSize();
    return ParseSubclassSpecific(pBuffer, uiLength, ruiOffset);
}

long CUDP::Format(void*& rpBuffer, unsigned uiLength, unsigned& ruiOffset)
{
    if (!headerFits(rpBuffer, uiLength, ruiOffset)) {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    m_uiOffset = ruiOffset;
    uint8_t* p = static_cast<uint8_t*>(rpBuffer) + ruiOffset;
    WireBytes::put16(p, m_uiSrcPort);
    WireBytes::put16(p + 2, m_uiDestPort);
    WireBytes::put16(p + 6, m_uiChecksum);
    ruiOffset += GetHeaderSize();
    const long status = FormatSubclassSpecific(rpBuffer, uiLength, ruiOffset);
    // The length is known only once the payload is written, so it is filled in afterwards: 12
    // payload bytes give 20.
    m_uiLength = static_cast<uint16_t>(ruiOffset - m_uiOffset);
    WireBytes::put16(static_cast<uint8_t*>(rpBuffer) + m_uiOffset + 4, m_uiLength);
    return status;
}

long CUDP::SetSrcPort(unsigned short uiPort)
{
    m_uiSrcPort = uiPort;
    return 0;
}

long CUDP::SetDestPort(unsigned short uiPort)
{
    m_uiDestPort = uiPort;
    return 0;
}

long CUDP::SetLength(unsigned short uiLength)
{
    m_uiLength = uiLength;
    return 0;
}

long CUDP::SetChecksum(unsigned short uiChecksum)
{
    m_uiChecksum = uiChecksum;
    return 0;
}

long CUDP::InstantiateUDP(const void* pBuffer, unsigned uiLength, unsigned& ruiOffset, CIPNextHeader*& rpNextHeader)
{
    if (pBuffer == nullptr || ruiOffset > uiLength || uiLength - ruiOffset < GetHeaderSize()) {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    const uint8_t* p = static_cast<const uint8_t*>(pBuffer) + ruiOffset;
    // Peeks without moving ruiOffset, so a datagram let through leaves the offset at its UDP
    // header.
    if (WireBytes::get16(p + 2) != kDnsPort) {
        return IPPACKET_ERROR_PASSTHRU;
    }
    CUDPDNS* pDns = new (std::nothrow) CUDPDNS(ruiOffset, false);
    if (pDns == nullptr) {
        return IPPACKET_ERROR_MEMALLOC_FAILED;
    }
    // Starts at the header again. rpNextHeader is set only on success; after a failure ruiOffset
    // may have moved.
    const long status = pDns->Parse(pBuffer, uiLength, ruiOffset);
    if (status != 0) {
        delete pDns;
        return status;
    }
    rpNextHeader = pDns;
    return 0;
}

// The pointer must be at the UDP header, despite its name. A bare header of 8 bytes is no request.
bool CUDP::IsDnsRequestPacket(const void* pUDPPayload, unsigned uiLength)
{
    return pUDPPayload != nullptr && uiLength > GetHeaderSize() &&
           WireBytes::get16(static_cast<const uint8_t*>(pUDPPayload) + 2) == kDnsPort;
}
