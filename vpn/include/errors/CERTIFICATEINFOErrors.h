/*
 * Gives module 0xB2 its codes for a missing certificate attribute or missing certificate data.
 */
#pragma once
#include "StatusCode.h"

#define CERTIFICATEINFO_ERROR_LIST(X, P) \
    X(P, NO_ATTRIBUTE, 0x0A, ":The requested attribute was not found") \
    X(P, NO_DATA, 0x0B, ":No certificate data was found") \

PXN_DECLARE_ERRORS(CERTIFICATEINFO, 0xB2, CCertificateInfoTlv, CERTIFICATEINFO_ERROR_LIST)
