/*
 * Holds the single definition of each shared posture string; the header's extern declarations give
 * these const arrays external linkage.
 */
#include "Api/PostureConstants.h"

namespace posture {
const char kDefaultErrorText[] = "Contact your IT administrator for more assistance.";
const char kSlowNetworkText[] =
    "Posture Assessment: Connection attempt has failed due to a slow network connection or network related issue. "
    "Please retry the connection.";
const char kSignerName[] = "Tavik Systems, Inc.";
}  // namespace posture
