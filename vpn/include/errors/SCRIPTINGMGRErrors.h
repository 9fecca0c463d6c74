/*
 * Declares the errors of CScriptingMgr, each with a message.
 */
#pragma once
#include "StatusCode.h"

/* The codes separate a script that can't be found (0x0B) from one lacking launch data (0x0C) and
   one that can't run in the current environment (0x0D). */
#define SCRIPTINGMGR_ERROR_LIST(X, P) \
    X(P, NO_INSTANCE, 0x0A, ":The scripting manager is a singleton instance and no instance could be found.") \
    X(P, NO_SCRIPT_FOUND, 0x0B, ":The requested script could not be found.") \
    X(P, INSUFFICIENT_SCRIPT_DATA, 0x0C, ":The scripting manager does not have sufficient information to launch the script.") \
    X(P, SCRIPT_IS_NOT_ENABLED, 0x0D, ":The requested script is not able to run in the current environment.") \
    X(P, UNRECOGNIZED_SCRIPT_EVENT, 0x0E, ":The requested script event is not recognized.") \

PXN_DECLARE_ERRORS(SCRIPTINGMGR, 0x39, CScriptingMgr, SCRIPTINGMGR_ERROR_LIST)
