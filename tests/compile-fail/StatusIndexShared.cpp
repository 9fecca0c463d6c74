// Must not compile: a listed code on an index every module shares.
#include "StatusCode.h"

#define SHARED_ERROR_LIST(X, P) X(P, FIRST, 0x09, "")
PXN_DECLARE_ERRORS(SHARED, 0x12, Shared, SHARED_ERROR_LIST)
