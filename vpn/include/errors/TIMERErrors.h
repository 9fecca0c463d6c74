/*
 * Declares the errors of CTimer, which mark broken preconditions: a callback must be set, the
 * timer must be running, or it must not already be on a list.
 */
#pragma once
#include "StatusCode.h"

#define TIMER_ERROR_LIST(X, P) \
    X(P, NO_CALLBACK, 0x0A, ":An operation requiring a timer callback was attempted on a timer without a callback.") \
    X(P, TIMER_IS_ALREADY_ON_A_LIST, 0x0B, ":Attempted to place a timer on a timer list while it was already on a timer list.") \
    X(P, TIMER_NOT_RUNNING, 0x0C, ":An operation requiring a running timer was attempted on a timer that is not running.") \

PXN_DECLARE_ERRORS(TIMER, 0x0F, CTimer, TIMER_ERROR_LIST)
