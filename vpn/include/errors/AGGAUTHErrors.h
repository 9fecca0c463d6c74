/*
 * Gives module 0x5B its failure codes and log names for XML message parsing and for password and
 * pin entry checks.
 */
#pragma once
#include "StatusCode.h"

/* The blank line after the last entry ends the macro; without it the trailing backslash would
   swallow the declaration below. */
#define AGGAUTH_ERROR_LIST(X, P) \
    X(P, NOTHING_TO_PARSE, 0x0A, "") \
    X(P, FAILED_TO_PARSE_XML, 0x0B, "") \
    X(P, INVALID_XML_DOCUMENT, 0x0C, "") \
    X(P, UNKNOWN_XML_DOCUMENT, 0x0D, "") \
    X(P, UNSUPPORTED_AGGR_AUTH_MSG_TYPE, 0x0E, "") \
    X(P, PASSWORDS_DONT_MATCH, 0x0F, ":The new password entry doesn't match the verify password entry") \
    X(P, PASSWORD_TOO_SHORT, 0x10, ":The new password doesn't satisfy minimum length requirement") \
    X(P, PINS_DONT_MATCH, 0x11, ":The new pin entry doesn't match the verify pin entry") \
    X(P, PIN_TOO_SHORT, 0x12, ":Entered pin is too short") \
    X(P, PIN_TOO_LONG, 0x13, ":Entered pin is too long") \
    X(P, PIN_INVALID_CHARACTERS, 0x14, ":The new pin contains invalid characters") \

/* The catch-all follows 0x14, so AGGAUTH_ERROR_UNKNOWN is 0xFE5B0015. */
PXN_DECLARE_ERRORS(AGGAUTH, 0x5B, AggAuth, AGGAUTH_ERROR_LIST)
