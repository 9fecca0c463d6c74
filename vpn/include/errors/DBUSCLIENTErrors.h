#pragma once
#include "StatusCode.h"

#define DBUSCLIENT_ERROR_LIST(X, P) \

/* With an empty list the catch-all follows the shared codes directly, at 0xFEF9000A. */
PXN_DECLARE_ERRORS(DBUSCLIENT, 0xF9, CDBusClient, DBUSCLIENT_ERROR_LIST)
