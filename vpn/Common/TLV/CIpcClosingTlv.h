#pragma once
// The notice either side sends just before it closes the connection.
#include "Common/TLV/CIPCTLV.h"

class CIpcClosingTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_EXIT_STATUS = 1,  // 32-bit signed
    };

    explicit CIpcClosingTlv(long& rStatus);
    // A received closing notice: id 13 and type 5 only.
    CIpcClosingTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    long SetExitStatus(int exitStatus);
    long GetExitStatus(int& exitStatus) const;
};
