/*
 * Declares the errors of PreferenceMgr, covering its instance, loading, access and callback
 * registration.
 */
#pragma once
#include "StatusCode.h"

/* PREFERENCE_NOT_FOUND and PREFERENCES_NOT_LOADED are separate codes, so a caller can tell a
   missing preference from a set that was not loaded. */
#define PREFERENCEMGR_ERROR_LIST(X, P) \
    X(P, NO_INSTANCE, 0x0A, ":A preference manager instance does not yet exist.") \
    X(P, PREFERENCE_NOT_FOUND, 0x0B, "") \
    X(P, PREFERENCES_NOT_LOADED, 0x0C, "") \
    X(P, NO_USER, 0x0D, "") \
    X(P, NOT_IN_PRIVILEGED_MODE, 0x0E, "") \
    X(P, NOT_ALLOWED, 0x0F, "") \
    X(P, LOCAL_POLICY_LOAD_FAILED, 0x10, "") \
    X(P, DUPLICATE_CB_IFC, 0x11, ":The preference manager was given a duplicate callback interface.") \
    X(P, GET_LOCAL_POLICY_LOCATION_FAILED, 0x12, "") \

PXN_DECLARE_ERRORS(PREFERENCEMGR, 0x32, PreferenceMgr, PREFERENCEMGR_ERROR_LIST)
