#pragma once
#include "StatusCode.h"

#define PREFERENCEMGR_ERROR_LIST(X, P) \
    X(P, NO_INSTANCE, ":A preference manager instance does not yet exist.") \
    X(P, PREFERENCE_NOT_FOUND, "") \
    X(P, PREFERENCES_NOT_LOADED, "") \
    X(P, NO_USER, "") \
    X(P, NOT_IN_PRIVILEGED_MODE, "") \
    X(P, NOT_ALLOWED, "") \
    X(P, LOCAL_POLICY_LOAD_FAILED, "") \
    X(P, DUPLICATE_CB_IFC, ":The preference manager was given a duplicate callback interface.") \
    X(P, GET_LOCAL_POLICY_LOCATION_FAILED, "") \

PXN_DECLARE_ERRORS(PREFERENCEMGR, 0x32, PreferenceMgr, PREFERENCEMGR_ERROR_LIST)
