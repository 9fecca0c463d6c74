#pragma once
// The status-code name tables of every module number, in module order. The
// log front end prints a code with the entry its module and index select.
#include "ModuleIds.h"
#include "StatusCode.h"

namespace PXNAGENT {

constexpr unsigned kErrorTableCount = MODULE_ID_MUST_BE_LAST_PXNAGENT;
extern const SC_ERROR_TABLE_INFO errorTableInfo[kErrorTableCount];

}  // namespace PXNAGENT
