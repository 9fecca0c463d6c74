// Must not compile: two codes with one index.
#include "StatusCode.h"

#define TWICE_ERROR_LIST(X, P) X(P, FIRST, 0x0A, "") X(P, SECOND, 0x0A, "")
PXN_DECLARE_ERRORS(TWICE, 0x12, Twice, TWICE_ERROR_LIST)
