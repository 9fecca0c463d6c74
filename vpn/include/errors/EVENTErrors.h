/*
 * Gives module 0x01 its codes for creating, duplicating, setting, resetting and waiting on events,
 * and for placing them on lists.
 */
#pragma once
#include "StatusCode.h"

/* A wait that runs out of time (WAIT_TIMEOUT, 0xFE01000C) is nonzero like a wait that breaks
   (WAIT_FAILED, 0xFE01000D), so callers that expect timeouts must test for that code before
   treating the result as a failure. */
#define EVENT_ERROR_LIST(X, P) \
    X(P, NO_CALLBACK, 0x0A, ":An operation requiring an event callback was attempted on an event without a callback.") \
    X(P, EVENT_IS_ALREADY_ON_A_LIST, 0x0B, ":Attempted to place an event on an event list while it was already on an event list.") \
    X(P, WAIT_TIMEOUT, 0x0C, ":A wait on an event or a list of events timed out.") \
    X(P, WAIT_FAILED, 0x0D, ":A wait on an event or a list of events failed.") \
    X(P, DUPLICATE_FAILED, 0x0E, ":An attempt to duplicate an event's OS handle failed.") \
    X(P, CREATE_FAILED, 0x0F, ":An attempt to create an event's OS handle failed.") \
    X(P, SET_FAILED, 0x10, ":An attempt to set an event's signaled state failed.") \
    X(P, RESET_FAILED, 0x11, ":An attempt to reset an event's signaled state failed.") \
    X(P, EVENT_TYPE_INVALID_FOR_LISTS, 0x12, ":Attempted to place an event, with an event type that is not valid for lists, on an event list.") \

PXN_DECLARE_ERRORS(EVENT, 0x01, CCEvent, EVENT_ERROR_LIST)
