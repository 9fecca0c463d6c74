#pragma once
#include "StatusCode.h"

#define AGGAUTH_ERROR_LIST(X, P) \
    X(P, NOTHING_TO_PARSE, "") \
    X(P, FAILED_TO_PARSE_XML, "") \
    X(P, INVALID_XML_DOCUMENT, "") \
    X(P, UNKNOWN_XML_DOCUMENT, "") \
    X(P, UNSUPPORTED_AGGR_AUTH_MSG_TYPE, "") \
    X(P, PASSWORDS_DONT_MATCH, ":The new password entry doesn't match the verify password entry") \
    X(P, PASSWORD_TOO_SHORT, ":The new password doesn't satisfy minimum length requirement") \
    X(P, PINS_DONT_MATCH, ":The new pin entry doesn't match the verify pin entry") \
    X(P, PIN_TOO_SHORT, ":Entered pin is too short") \
    X(P, PIN_TOO_LONG, ":Entered pin is too long") \
    X(P, PIN_INVALID_CHARACTERS, ":The new pin contains invalid characters") \

PXN_DECLARE_ERRORS(AGGAUTH, 0x5B, AggAuth, AGGAUTH_ERROR_LIST)
