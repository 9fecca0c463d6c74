#pragma once
#include "StatusCode.h"

#define SCRIPTINGMGR_ERROR_LIST(X, P) \
    X(P, NO_INSTANCE, ":The scripting manager is a singleton instance and no instance could be found.") \
    X(P, NO_SCRIPT_FOUND, ":The requested script could not be found.") \
    X(P, INSUFFICIENT_SCRIPT_DATA, ":The scripting manager does not have sufficient information to launch the script.") \
    X(P, SCRIPT_IS_NOT_ENABLED, ":The requested script is not able to run in the current environment.") \
    X(P, UNRECOGNIZED_SCRIPT_EVENT, ":The requested script event is not recognized.") \

PXN_DECLARE_ERRORS(SCRIPTINGMGR, 0x39, CScriptingMgr, SCRIPTINGMGR_ERROR_LIST)
