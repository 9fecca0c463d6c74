/*
 * Turns log calls into text records and hands them to one shared sink. The public calls format the
 * caller's text into a per-thread buffer and pass it with its location through log() to logV(),
 * which fits it into the text of a numbered message and calls the sink. Trace calls first ask the
 * shared CAppLogCustomConfig whether a component's level is high enough. The first CAppLog object
 * installs the sink, the error tables and the configuration, and the last one destroyed takes them
 * down; records logged outside that span are dropped.
 */
#include "Common/Logging/CAppLog.h"

#include <new>

#include "Common/Logging/CAppLogCustomConfig.h"
#include "Common/Logging/ErrorTables.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Logging/RLMJournalLogger.h"
#include "Common/Base/CManualLock.h"
#include "Common/Base/SafeString.h"
#include "errors/GLOBALErrors.h"

namespace {

// A caller's formatted text holds at most 2048 characters, a record 2560.
constexpr size_t kCallerTextSize = 2049;
// 512 characters more than a full caller text, which leaves room for the function, file, line and
// fixed wording around it.
constexpr size_t kRecordSize = 2561;
// Display names of the components of one aggregated trace line.
constexpr size_t kComponentNamesSize = 512;

const char kUnknownDescription[] = "unknown";

// Orders constructors, destructors and sink replacement; never taken while
// logging.
CManualLock& instanceLock()
{
    // Built on first use, so a CAppLog created by another file's static initializer already finds
    // a constructed lock.
    static CManualLock lock(500);
    return lock;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A component without an entry does not pass. A stored level 2 lets requests at 1 and 2 through
// and stops 3. A request at level 0 would pass even for a listed component that is off, so callers
// turn it away before asking.
bool levelReaches(const CAppLogCustomConfig::ConfigurationMap& levels, CUST_LOG_COMPONENT component,
                  CUST_LOG_LEVEL level)
{
    const auto it = levels.find(component);
    return it != levels.end() && it->second >= level;
}

}  // namespace

// A plain integer is enough because it is touched only with instanceLock() held. The atomics below
// are read without the lock and are null or zero before any constructor runs, so an early log call
// finds no sink.
uint32_t CAppLog::sm_instanceCount = 0;
std::atomic<const SC_ERROR_TABLE_INFO*> CAppLog::sm_pErrorTables{nullptr};
std::atomic<uint32_t> CAppLog::sm_errorTablesCount{0};
std::atomic<ILogger*> CAppLog::sm_pLogger{nullptr};
std::atomic<CAppLogCustomConfig*> CAppLog::sm_pCustomConfig{nullptr};

// A pLogger is taken over, and later deleted by this class, only when no sink is installed yet;
// otherwise it is neither used nor deleted here. An object whose rStatus reports a failure still
// counts as an instance, because its destructor runs like any other and takes the count down
// again.
CAppLog::CAppLog(long& rStatus, const char* pProcessName, ILogger* pLogger)
{
    CAutoLock guard(instanceLock());
    ++sm_instanceCount;
    // The pointer goes in before the count, and describeReturnCode() reads them in the same order:
    // a thread that gets in between sees a count of 0 and answers "unknown".
    sm_pErrorTables = PXNAGENT::errorTableInfo;
    sm_errorTablesCount = PXNAGENT::kErrorTableCount;

    if (sm_pLogger.load() == nullptr) {
        if (pLogger != nullptr) {
            sm_pLogger = pLogger;
        } else {
            ILogger* created = nullptr;
            const long status = createLogger(pProcessName, created);
            if (status != 0) {
                rStatus = status;
                return;
            }
            sm_pLogger = created;
        }
    }

    if (sm_pCustomConfig.load() == nullptr) {
        try {
            sm_pCustomConfig = new CAppLogCustomConfig();
        } catch (const std::bad_alloc&) {
            // Trace lines stay off; everything else still logs.
        }
    }
    rStatus = 0;
}

CAppLog::~CAppLog()
{
    // Both are taken out under the lock but deleted after its release, when the shared pointers
    // are already null: a destructor that logs through this class has its record dropped.
    ILogger* logger = nullptr;
    CAppLogCustomConfig* config = nullptr;
    {
        CAutoLock guard(instanceLock());
        if (sm_instanceCount == 0) {
            return;
        }
        // With two instances, the first destructor takes the count from 2 to 1 and leaves
        // everything in place; the second reaches 0 and takes it down.
        if (--sm_instanceCount == 0) {
            logger = sm_pLogger.exchange(nullptr);
            config = sm_pCustomConfig.exchange(nullptr);
            sm_pErrorTables = nullptr;
            sm_errorTablesCount = 0;
        }
    }
    delete logger;
    delete config;
}

// On success the caller owns the new object; on failure rpLogger is null. Only a failed allocation
// becomes a status, any other exception passes through.
long CAppLog::createLogger(const char* pProcessName, ILogger*& rpLogger)
{
    rpLogger = nullptr;
    try {
        rpLogger = new RLMJournalLogger(pProcessName);
    } catch (const std::bad_alloc&) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

bool CAppLog::HasLogger()
{
    CAutoLock guard(instanceLock());
    return sm_pLogger.load() != nullptr;
}

long CAppLog::UpdateLogger(const char* pProcessName)
{
    CAutoLock guard(instanceLock());
    // Without a live instance, no destructor would be due to delete the new sink.
    if (sm_instanceCount == 0) {
        return GLOBAL_ERROR_NO_INSTANCE;
    }
    // The new sink is complete before the old one is touched. This also supplies a sink after a
    // constructor failed to make one; the pointer swapped out is then null.
    ILogger* created = nullptr;
    const long status = createLogger(pProcessName, created);
    if (status != 0) {
        return status;  // the current sink stays
    }
    delete sm_pLogger.exchange(created);
    return 0;
}

CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT component)
{
    CAppLogCustomConfig* config = sm_pCustomConfig.load();
    if (config == nullptr) {
        return CUST_LOG_LEVEL_0;
    }
    const CAppLogCustomConfig::ConfigurationMap& levels = config->GetConfiguration();
    const auto it = levels.find(component);
    return it == levels.end() ? CUST_LOG_LEVEL_0 : it->second;
}

// The buffer is emptied first, so a null format gives an empty string and not text left over in a
// reused buffer. A non-null format uses up args: the caller must end the list and not read it
// again.
void CAppLog::getFormattedMessage(const char* pFormatString, va_list args, char* buffer, unsigned long length)
{
    if (buffer == nullptr || length == 0) {
        return;
    }
    buffer[0] = '\0';
    if (pFormatString != nullptr) {
        safe_vsnprintfA(buffer, length, pFormatString, args);
    }
}

const char* CAppLog::describeReturnCode(unsigned returnCode)
{
    const SC_ERROR_TABLE_INFO* tables = sm_pErrorTables.load();
    const uint32_t tableCount = sm_errorTablesCount.load();
    // All top seven bits must be set, so a small errno value, for example, is "unknown". Bit 24 is
    // not tested: 0xFE030005 and 0xFF030005 select the same entry.
    if ((returnCode & 0xFE000000u) != 0xFE000000u || tables == nullptr) {
        return kUnknownDescription;
    }
    // Bits 16 to 23 choose the table and bits 0 to 15 the entry: 0xFE030005 is entry 5 of table 3.
    const unsigned module = (returnCode >> 16) & 0xFFu;
    const unsigned index = returnCode & 0xFFFFu;
    if (module >= tableCount) {
        return kUnknownDescription;
    }
    const SC_ERROR_TABLE_INFO& table = tables[module];
    if (table.pTbl == nullptr || table.numTblEntries == 0) {
        return kUnknownDescription;
    }
    // A null entry inside the table falls through to the last one as well. With 10 entries, index
    // 12 ends at entry 9.
    if (index < table.numTblEntries && table.pTbl[index] != nullptr) {
        return table.pTbl[index];
    }
    // Past the end: the module's last entry is its catch-all code.
    const char* last = table.pTbl[table.numTblEntries - 1];
    return last != nullptr ? last : kUnknownDescription;
}

void CAppLog::LogReturnCode(const char* pFunctionName, const char* pFilename, unsigned lineNumber,
                            Logging::DebugImportance importance, const char* pInvokedFunctionName, unsigned returnCode,
                            const char* pReturnCodeDescription, const char* pFormatString, ...)
{
    thread_local char formattedLogMessage[kCallerTextSize];
    // The buffer outlives the call; without this, a null format would log the text of the thread's
    // previous call.
    formattedLogMessage[0] = '\0';
    if (pFormatString != nullptr) {
        va_list args;
        va_start(args, pFormatString);
        getFormattedMessage(pFormatString, args, formattedLogMessage, sizeof formattedLogMessage);
        va_end(args);
    }

    const char* description = pReturnCodeDescription;
    const char* secondary = formattedLogMessage;
    // A description from the caller wins, and a non-zero code is looked up. For code 0 the
    // formatted text moves into the description, and the secondary text is emptied so that it does
    // not appear twice.
    if (description == nullptr) {
        if (returnCode == 0) {
            if (pFormatString != nullptr) {
                description = formattedLogMessage;
                secondary = "";
            } else {
                description = kUnknownDescription;
            }
        } else {
            description = describeReturnCode(returnCode);
        }
    }

    // The message's own text reads these without type checks, so order and types must match it.
    // The code goes in twice, signed and unsigned: 0xFE030005 is -33357819 as an int.
    log(Logging::MID_DEBUG_RETURN_CODE, importance, orEmpty(pFunctionName), orEmpty(pFilename),
        static_cast<int>(lineNumber), orEmpty(pInvokedFunctionName), static_cast<int>(returnCode), returnCode,
        description, secondary);
}

void CAppLog::LogDebugMessage(const char* pFunctionName, const char* pFilename, unsigned lineNumber,
                              Logging::DebugImportance importance, const char* pFormatString, ...)
{
    if (sm_pLogger.load() == nullptr) {
        return;  // dropped in any case (see logV): not formatted either
    }
    thread_local char formattedLogMessage[kCallerTextSize];
    va_list args;
    va_start(args, pFormatString);
    getFormattedMessage(pFormatString, args, formattedLogMessage, sizeof formattedLogMessage);
    va_end(args);

    log(Logging::MID_DEBUG_MESSAGE, importance, orEmpty(pFunctionName), orEmpty(pFilename),
        static_cast<int>(lineNumber), formattedLogMessage);
}

void CAppLog::LogVerboseMessage(const char* pFunctionName, const char* pFilename, unsigned lineNumber,
                                Logging::DebugImportance importance, CUST_LOG_COMPONENT component,
                                CUST_LOG_LEVEL level, const char* pFormatString, ...)
{
    CAppLogCustomConfig* config = sm_pCustomConfig.load();
    if (config == nullptr || level == CUST_LOG_LEVEL_0) {
        return;
    }
    // Tested before any formatting, so a trace line that is off costs little more than a map
    // lookup once the configuration is loaded.
    if (!levelReaches(config->GetConfiguration(), component, level)) {
        return;
    }
    va_list args;
    va_start(args, pFormatString);
    logVerboseV(config->GetComponentName(component), pFunctionName, pFilename, lineNumber, importance, pFormatString,
                args);
    va_end(args);
}

void CAppLog::LogAggVerboseMessage(const char* pFunctionName, const char* pFilename, unsigned lineNumber,
                                   Logging::DebugImportance importance,
                                   const std::vector<CUST_LOG_COMPONENT>& components, CUST_LOG_LEVEL level,
                                   const char* pFormatString, ...)
{
    CAppLogCustomConfig* config = sm_pCustomConfig.load();
    if (config == nullptr || components.empty() || level == CUST_LOG_LEVEL_0) {
        return;
    }
    const CAppLogCustomConfig::ConfigurationMap& levels = config->GetConfiguration();

    thread_local char componentNames[kComponentNamesSize];
    // Names are appended below, so the list from the thread's previous call must go first.
    componentNames[0] = '\0';
    bool any = false;
    // One match is enough to log the line, and only matches are named. With vpn_api at 2, vpn_saml
    // at 0 and vpn_proxy at 3, a request at level 2 gives "vpn_api vpn_proxy".
    for (CUST_LOG_COMPONENT component : components) {
        if (!levelReaches(levels, component, level)) {
            continue;
        }
        if (any) {
            safe_strlcatA(componentNames, " ", sizeof componentNames);
        }
        safe_strlcatA(componentNames, config->GetComponentName(component), sizeof componentNames);
        any = true;
    }
    if (!any) {
        return;
    }
    va_list args;
    va_start(args, pFormatString);
    logVerboseV(componentNames, pFunctionName, pFilename, lineNumber, importance, pFormatString, args);
    va_end(args);
}

// pComponentNames goes on without orEmpty() and must not be null; both callers meet this. The
// function name follows the line number here, unlike in the other records.
void CAppLog::logVerboseV(const char* pComponentNames, const char* pFunctionName, const char* pFilename,
                          unsigned lineNumber, Logging::DebugImportance importance, const char* pFormatString,
                          va_list args)
{
    thread_local char formattedLogMessage[kCallerTextSize];
    getFormattedMessage(pFormatString, args, formattedLogMessage, sizeof formattedLogMessage);
    log(Logging::MID_VERBOSE_MESSAGE, importance, pComponentNames, orEmpty(pFilename), static_cast<int>(lineNumber),
        orEmpty(pFunctionName), formattedLogMessage);
}

// The compiler does not check these arguments against the message text, as the declaration carries
// no format attribute.
void CAppLog::LogMessage(Logging::MessageID id, ...)
{
    va_list args;
    va_start(args, id);
    logV(id, Logging::DBG_Trace, args);
    va_end(args);
}

void CAppLog::log(Logging::MessageID id, Logging::DebugImportance importance, ...)
{
    va_list args;
    va_start(args, importance);
    logV(id, importance, args);
    va_end(args);
}

void CAppLog::logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args)
{
    ILogger* logger = sm_pLogger.load();
    if (logger == nullptr) {
        return;  // no user yet, or none left: the record is dropped
    }
    const CLoggingMessages::LogMessage* entry = CLoggingMessages::GetLogMessage(id);

    // Must be a different buffer from the callers': args may point to their formatted text, which
    // would otherwise be overwritten while it is being read.
    thread_local char formattedLogMessage[kRecordSize];
    getFormattedMessage(entry->pMessageText, args, formattedLogMessage, sizeof formattedLogMessage);
    logger->Log(entry->messageSeverity, formattedLogMessage, entry->pMessageName, id, importance);
}
