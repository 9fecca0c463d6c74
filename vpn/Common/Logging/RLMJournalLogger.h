#pragma once
// The journal sink: one systemd journal entry per record.
#include <string>

#include "Common/Logging/ILogger.h"

class RLMJournalLogger : public ILogger {
public:
    explicit RLMJournalLogger(const char* pIdentifier);
    ~RLMJournalLogger() override;

    long Log(Logging::Severity severity, const char* pFormattedLogMessage, const char* pMessageName,
             Logging::MessageID messageId, Logging::DebugImportance importance) override;

    // Journal priority of a record: a severity below SEV_Debug is kept; for
    // SEV_Debug the importance decides (E 3, W 4, I and T 5, anything else 7).
    static int getLevel(Logging::Severity severity, Logging::DebugImportance importance);

private:
    std::string m_strIdentifier;
};
