#pragma once
// Fuzz targets format every log record as usual and then drop it, so that a
// run does not flood the journal.
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/ILogger.h"

class DroppingLogger : public ILogger {
public:
    long Log(Logging::Severity, const char*, const char*, Logging::MessageID, Logging::DebugImportance) override
    {
        return 0;
    }
};

// One log front end with the dropping sink for the whole run.
inline void useDroppingLog(const char* pProcessName)
{
    static long status = 0;
    static CAppLog log(status, pProcessName, new DroppingLogger);
}
