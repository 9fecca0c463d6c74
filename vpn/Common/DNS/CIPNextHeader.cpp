/*
 * Picks the codec for what follows an IP header: IsNextHeaderRelevant tests the protocol number
 * alone, while InstantiateNextHeader leaves bounds, port and creation of the object to CUDP.
 */
#include "Common/DNS/CIPNextHeader.h"

#include "Common/DNS/CUDP.h"

namespace {
constexpr unsigned char kProtocolUdp = 17;
}

CIPNextHeader::~CIPNextHeader() = default;

long CIPNextHeader::InstantiateNextHeader(unsigned char ucProtocol, const void* pBuffer, unsigned uiLength,
                                          unsigned& ruiOffset, CIPNextHeader*& rpNextHeader)
{
    if (ucProtocol != kProtocolUdp) {
        return IPPACKET_ERROR_PASSTHRU;
    }
    return CUDP::InstantiateUDP(pBuffer, uiLength, ruiOffset, rpNextHeader);
}

bool CIPNextHeader::IsNextHeaderRelevant(unsigned char ucProtocol) { return ucProtocol == kProtocolUdp; }
