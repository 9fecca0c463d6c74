#pragma once
// The client's order to the agent to reset the tunnel statistics or to
// disconnect; no attributes.
#include "Common/TLV/CIPCTLV.h"

class CSessionCommandTlv : public CIPCTLV {
public:
    // The id must be 10 or 11.
    CSessionCommandTlv(long& rStatus, IPC_MESSAGE_ID messageId);
    // A received session command of type 6 whose id is the expected one.
    CSessionCommandTlv(long& rStatus, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedCmdMessageID);

private:
    bool isCommandId() const;
};
