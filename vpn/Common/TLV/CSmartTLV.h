#pragma once
// An attribute list with typed access: each value is one valued attribute of
// at most 65535 bytes.
#include "Common/TLV/COpaqueDataAccessorBase.h"
#include "Common/TLV/CTLV.h"

class CSmartTLV : public CTLV, public COpaqueDataAccessorBase {
public:
    CSmartTLV() = default;
    ~CSmartTLV() override = default;

    long getDataHelper(unsigned int uiAttrId, uint8_t* pData, unsigned long& rulSize, unsigned int uiIndex,
                       unsigned int uiReserved) const override;
    long setDataHelper(unsigned int uiAttrId, const uint8_t* pData, unsigned long ulSize) override;
};
