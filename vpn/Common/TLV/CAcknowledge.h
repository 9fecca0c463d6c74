#pragma once
// The result of an exchange: its id names the exchange acknowledged.
#include "Common/TLV/CIPCTLV.h"

class CAcknowledge : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_ACK_VALUE = 1,           // 32-bit signed: 0 success
        TYPE_SYSTEM_ERROR_VALUE = 2,  // 32-bit
    };

    // Each id must be one of the acknowledgement ids (3, 9, 12, 18).
    CAcknowledge(long& rStatus, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB);
    CAcknowledge(long& rStatus, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo);
    // A received acknowledgement of type 0 whose id is the expected one.
    CAcknowledge(long& rStatus, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedAckMessageID);

    long setAckValue(const int& value);
    long getAckValue(int& value) const;
    long setSystemErrorValue(const unsigned int& value);
    long getSystemErrorValue(unsigned int& value) const;

private:
    bool isAckId() const;
};
