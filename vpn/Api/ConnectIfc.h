#pragma once
// The gateway exchange. For now it holds only the translation of its status
// codes (and those of the transport) into the user messages that the
// exchange stores as the connection record's last error.
#include "StatusCode.h"
#include "errors/CONNECTIFCErrors.h"

class ConnectIfc {
public:
    // The English user message for a status of this module or of the
    // transport, or null when the caller builds its own (success, proxy
    // authentication, captive portal, HTTP error answers). Any other status
    // gets the general retry message. A message is logged as an error with
    // the status.
    static const char* TranslateStatusCode(STATUSCODE status);
};
