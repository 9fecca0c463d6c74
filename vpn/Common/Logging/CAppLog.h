#pragma once
// The process-wide log front end. Every failure is logged once, where it
// happens, naming the callee and its status code; records go to the sink
// (the systemd journal by default). Logging takes no lock and allocates
// nothing on the hot path: each thread formats into its own fixed buffers.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "Common/Logging/LogTypes.h"
#include "StatusCode.h"

class ILogger;
class CAppLogCustomConfig;

class CAppLog {
public:
    CAppLog(long& rStatus, const char* pProcessName, ILogger* pLogger);
    ~CAppLog();
    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

    static void LogReturnCode(const char* pFunctionName, const char* pFilename, unsigned lineNumber,
                              Logging::DebugImportance importance, const char* pInvokedFunctionName,
                              unsigned returnCode, const char* pReturnCodeDescription,
                              const char* pFormatString, ...) __attribute__((format(printf, 8, 9)));

    static void LogDebugMessage(const char* pFunctionName, const char* pFilename, unsigned lineNumber,
                                Logging::DebugImportance importance, const char* pFormatString, ...)
        __attribute__((format(printf, 5, 6)));

    static void LogVerboseMessage(const char* pFunctionName, const char* pFilename, unsigned lineNumber,
                                  Logging::DebugImportance importance, CUST_LOG_COMPONENT component,
                                  CUST_LOG_LEVEL level, const char* pFormatString, ...)
        __attribute__((format(printf, 7, 8)));

    static void LogAggVerboseMessage(const char* pFunctionName, const char* pFilename, unsigned lineNumber,
                                     Logging::DebugImportance importance,
                                     const std::vector<CUST_LOG_COMPONENT>& components, CUST_LOG_LEVEL level,
                                     const char* pFormatString, ...) __attribute__((format(printf, 7, 8)));

    // A numbered message, at importance DBG_Trace, with the arguments its
    // format expects.

    static void LogMessage(Logging::MessageID id, ...);

    static void log(Logging::MessageID id, Logging::DebugImportance importance, ...);
    static void logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args);

    static void getFormattedMessage(const char* pFormatString, va_list args, char* buffer, unsigned long length);

    static CUST_LOG_LEVEL GetLogLevel(CUST_LOG_COMPONENT component);
    static bool HasLogger();
    static long UpdateLogger(const char* pProcessName);
    static long createLogger(const char* pProcessName, ILogger*& rpLogger);

private:
    // Name and description of a status code from the installed tables.
    static const char* describeReturnCode(unsigned returnCode);
    // One trace record for the given component name or names.
    static void logVerboseV(const char* pComponentNames, const char* pFunctionName, const char* pFilename,
                            unsigned lineNumber, Logging::DebugImportance importance, const char* pFormatString,
                            va_list args);

    // Written under the front end's lock by constructors and destructors,
    // read by every logging thread without it.
    static uint32_t sm_instanceCount;
    static std::atomic<const SC_ERROR_TABLE_INFO*> sm_pErrorTables;
    static std::atomic<uint32_t> sm_errorTablesCount;
    static std::atomic<ILogger*> sm_pLogger;
    static std::atomic<CAppLogCustomConfig*> sm_pCustomConfig;
};

// Convenience forms that fill in the caller's function, file and line.
// Format arguments are optional: CAPPLOG_RC(DBG_Error, "open", rc, nullptr).
#define CAPPLOG_RC(importance, callee, code, ...)                                                  \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee),              \
                           static_cast<unsigned>(code), nullptr, __VA_ARGS__)
#define CAPPLOG_ERROR_RC(callee, code) CAPPLOG_RC(DBG_Error, callee, code, nullptr)
// Logs a failed status under the callee's name and returns it from the calling
// function; success goes on:
//   CAPPLOG_RETURN_IF_FAILED("CTLV::AddAttribute", tlv.AddAttribute(...));
#define CAPPLOG_RETURN_IF_FAILED(callee, status)          \
    do {                                                  \
        const long failedStatus_ = (status);              \
        if (failedStatus_ != 0) {                         \
            CAPPLOG_ERROR_RC((callee), failedStatus_);    \
            return failedStatus_;                         \
        }                                                 \
    } while (0)
#define CAPPLOG_DEBUG(importance, ...) \
    CAppLog::LogDebugMessage(__FUNCTION__, __FILE__, __LINE__, (importance), __VA_ARGS__)
#define CAPPLOG_VERBOSE(component, level, ...) \
    CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, DBG_Trace, (component), (level), __VA_ARGS__)
