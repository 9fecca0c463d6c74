#pragma once
// The place of a second kind of token software. None exists on this
// platform: it is never available and generates nothing.
#include <string>

#include "StatusCode.h"
#include "errors/SWSOFTOKENIFCErrors.h"

class CSWSofTokenIfc {
public:
    explicit CSWSofTokenIfc(long& rStatus);
    virtual ~CSWSofTokenIfc() = default;
    CSWSofTokenIfc(const CSWSofTokenIfc&) = delete;
    CSWSofTokenIfc& operator=(const CSWSofTokenIfc&) = delete;

    bool IsTokenSoftwareAvailable() const { return m_bTokenSoftwareAvailable; }
    // Always SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED; the output is left alone.
    long GeneratePasscode(const std::string& input1, const std::string& input2, std::string& rPasscode);

private:
    bool m_bTokenSoftwareAvailable = false;
};
