/*
 * Gives module 0x8C its codes for event lists: a full list, an event not found, and events with a
 * bad pipe or handle type.
 */
#pragma once
#include "StatusCode.h"

#define EVENTLIST_ERROR_LIST(X, P) \
    X(P, LIMIT_EXCEEDED, 0x0A, ":The maximum number of events an event list can support has been exceeded.") \
    X(P, EVENT_NOT_FOUND, 0x0B, ":A list was searched for a specific event and was not found.") \
    X(P, BAD_EVENT_PIPE, 0x0C, ":The event's data structure does not contain a valid OS pipe handle.") \
    X(P, BAD_EVENT_HANDLE_TYPE, 0x0D, ":The event's data structure does not contain a valid OS handle type specifier.") \

PXN_DECLARE_ERRORS(EVENTLIST, 0x8C, CEventList, EVENTLIST_ERROR_LIST)
