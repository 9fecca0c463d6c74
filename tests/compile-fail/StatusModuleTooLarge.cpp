// Must not compile: a module number beyond 8 bits.
#include "StatusCode.h"

#define WIDE_ERROR_LIST(X, P) X(P, FIRST, 0x0A, "")
PXN_DECLARE_ERRORS(WIDE, 0x100, Wide, WIDE_ERROR_LIST)
