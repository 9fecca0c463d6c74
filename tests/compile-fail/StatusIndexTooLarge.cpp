// Must not compile: an index beyond 16 bits.
#include "StatusCode.h"

#define BIG_ERROR_LIST(X, P) X(P, FIRST, 0x0A, "") X(P, HUGE, 0x10000, "")
PXN_DECLARE_ERRORS(BIG, 0x12, Big, BIG_ERROR_LIST)
