/*
 * Declares the CTimerList error for a search that misses its timer.
 */
#pragma once
#include "StatusCode.h"

#define TIMERLIST_ERROR_LIST(X, P) \
    X(P, TIMER_NOT_FOUND, 0x0A, ":A list was searched for a specific timer and was not found.") \

PXN_DECLARE_ERRORS(TIMERLIST, 0x8E, CTimerList, TIMERLIST_ERROR_LIST)
