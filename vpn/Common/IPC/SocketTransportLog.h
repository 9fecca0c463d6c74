#pragma once
// Log forms shared by the socket transports.
#include <cstring>

#include "Common/Logging/CAppLog.h"

// A failed system call, logged with errno as the code and its text.
#define SOCKTRANSPORT_LOG_ERRNO(importance, callee, err, ...)                                            \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee),                    \
                           static_cast<unsigned>(err), std::strerror(err), __VA_ARGS__)
