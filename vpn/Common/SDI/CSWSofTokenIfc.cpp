/*
 * A placeholder whose constructor reports success and whose one operation refuses.
 */
#include "Common/SDI/CSWSofTokenIfc.h"

CSWSofTokenIfc::CSWSofTokenIfc(long& rStatus) { rStatus = 0; }

long CSWSofTokenIfc::GeneratePasscode(const std::string&, const std::string&, std::string&)
{
    return SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED;
}
