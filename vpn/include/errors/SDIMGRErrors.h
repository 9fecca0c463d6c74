/*
 * Declares the one SDIMgr error, raised for an authentication challenge beyond the single expected
 * one.
 */
#pragma once
#include "StatusCode.h"

#define SDIMGR_ERROR_LIST(X, P) \
    X(P, UNEXPECTED_SOFTOKEN_AUTH_CHALLENGE, 0x0A, ":Only a single authentication challenge is ever expected for SafeWord SofToken.") \

PXN_DECLARE_ERRORS(SDIMGR, 0x38, SDIMgr, SDIMGR_ERROR_LIST)
