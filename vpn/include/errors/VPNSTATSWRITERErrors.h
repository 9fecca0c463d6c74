/*
 * Declares the errors of VPNStatsWriter, separating a failed write of the statistics from an
 * output file that was not open.
 */
#pragma once
#include "StatusCode.h"

#define VPNSTATSWRITER_ERROR_LIST(X, P) \
    X(P, STRINGSTEAM_FAILURE, 0x0A, ":* The Statistics could not be written properly */") \
    X(P, FILE_OPEN_FAILURE, 0x0B, ":* File to write the statistics to was not open, stats could not be written */") \

PXN_DECLARE_ERRORS(VPNSTATSWRITER, 0xA7, VPNStatsWriter, VPNSTATSWRITER_ERROR_LIST)
