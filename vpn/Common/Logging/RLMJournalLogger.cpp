#include "Common/Logging/RLMJournalLogger.h"

#include <systemd/sd-journal.h>

#include "Common/Base/SafeString.h"
#include "errors/GLOBALErrors.h"

namespace {
// A record is at most 2560 characters; the copy lives in the calling thread's
// own buffer so that writing allocates nothing and shares nothing.
constexpr size_t kRecordBufferSize = 2561;
}  // namespace

RLMJournalLogger::RLMJournalLogger(const char* pIdentifier)
{
    if (pIdentifier != nullptr) {
        m_strIdentifier = pIdentifier;
    }
}

RLMJournalLogger::~RLMJournalLogger() = default;

int RLMJournalLogger::getLevel(Logging::Severity severity, Logging::DebugImportance importance)
{
    const int value = static_cast<int>(severity);
    if (value >= Logging::SEV_Emergency && value < Logging::SEV_Debug) {
        return value;
    }
    switch (importance) {
    case Logging::DBG_Error:
        return 3;
    case Logging::DBG_Warning:
        return 4;
    case Logging::DBG_Informational:
    case Logging::DBG_Trace:
        return 5;
    default:
        return 7;
    }
}

long RLMJournalLogger::Log(Logging::Severity severity, const char* pFormattedLogMessage, const char* /*pMessageName*/,
                           Logging::MessageID /*messageId*/, Logging::DebugImportance importance)
{
    if (pFormattedLogMessage == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    thread_local char text[kRecordBufferSize];
    safe_strlcpyA(text, pFormattedLogMessage, sizeof text);
    // One record is one journal line.
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            *p = ' ';
        }
    }
    sd_journal_send("MESSAGE=%s", text, "PRIORITY=%i", getLevel(severity, importance), "SYSLOG_IDENTIFIER=%s",
                    m_strIdentifier.c_str(), nullptr);
    return 0;
}
