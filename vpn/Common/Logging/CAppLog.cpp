// Provisional front end: formats records and sends them to the journal so that
// every module can log and link. The full front end (message table, code
// names, per-component levels, owned sink) replaces this file.
#include "Common/Logging/CAppLog.h"

#include <cstdio>
#include <systemd/sd-journal.h>

namespace {
void send(int priority, const char* text)
{
    sd_journal_send("MESSAGE=%s", text, "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=%s", "wrb_vpnapi", nullptr);
}
}  // namespace

CAppLog::CAppLog(long& rStatus, const char*, ILogger*) { rStatus = 0; }
CAppLog::~CAppLog() = default;

void CAppLog::getFormattedMessage(const char* pFormatString, va_list args, char* buffer, unsigned long length)
{
    if (buffer == nullptr || length == 0) {
        return;
    }
    buffer[0] = '\0';
    if (pFormatString != nullptr) {
        vsnprintf(buffer, length, pFormatString, args);
    }
}

void CAppLog::LogReturnCode(const char* fn, const char* file, unsigned line, Logging::DebugImportance,
                            const char* callee, unsigned code, const char* desc, const char* fmt, ...)
{
    thread_local char text[2049];
    va_list ap;
    va_start(ap, fmt);
    getFormattedMessage(fmt, ap, text, sizeof text);
    va_end(ap);
    thread_local char record[2561];
    snprintf(record, sizeof record, "Function: %s File: %s Line: %u Invoked Function: %s Return Code: %d (0x%.8X) Description: %s %s",
             fn, file, line, callee, static_cast<int>(code), code, desc ? desc : "unknown", text);
    send(3, record);
}

void CAppLog::LogDebugMessage(const char* fn, const char* file, unsigned line, Logging::DebugImportance, const char* fmt, ...)
{
    thread_local char text[2049];
    va_list ap;
    va_start(ap, fmt);
    getFormattedMessage(fmt, ap, text, sizeof text);
    va_end(ap);
    thread_local char record[2561];
    snprintf(record, sizeof record, "Function: %s File: %s Line: %u %s", fn, file, line, text);
    send(5, record);
}

void CAppLog::LogVerboseMessage(const char*, const char*, unsigned, Logging::DebugImportance, CUST_LOG_COMPONENT,
                                CUST_LOG_LEVEL, const char*, ...)
{
}

void CAppLog::LogAggVerboseMessage(const char*, const char*, unsigned, Logging::DebugImportance,
                                   const std::vector<CUST_LOG_COMPONENT>&, CUST_LOG_LEVEL, const char*, ...)
{
}

void CAppLog::LogMessage(Logging::MessageID, ...) {}
void CAppLog::log(Logging::MessageID, Logging::DebugImportance, ...) {}
void CAppLog::logV(Logging::MessageID, Logging::DebugImportance, va_list) {}
CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT) { return CUST_LOG_LEVEL_0; }
bool CAppLog::HasLogger() { return true; }
long CAppLog::UpdateLogger(const char*) { return 0; }
long CAppLog::createLogger(const char*, ILogger*& rpLogger)
{
    rpLogger = nullptr;
    return 0;
}
