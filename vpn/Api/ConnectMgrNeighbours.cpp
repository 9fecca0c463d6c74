// What the manager hands to its later parts: the agent's own requests
// (certificate expiry). Until those parts exist each step logs
// that it is not available; the agent's requests are taken and left
// unanswered, as an agent that asks a client without these parts expects.
#include "Api/ConnectMgr.h"

#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcMessage.h"

long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage& message)
{
    CAPPLOG_DEBUG(DBG_Warning, "Certificate expiry warnings (id %u) are not available yet",
                  static_cast<unsigned>(message.GetMessageId()));
    return 0;
}

