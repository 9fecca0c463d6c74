#pragma once
// The sink that receives every finished log record.
#include "Common/Logging/LogTypes.h"

class ILogger {
public:
    // Called from any thread at any time; an implementation must accept
    // concurrent calls.
    virtual long Log(Logging::Severity severity, const char* pFormattedLogMessage, const char* pMessageName,
                     Logging::MessageID messageId, Logging::DebugImportance importance) = 0;
    virtual ~ILogger() = default;
};
