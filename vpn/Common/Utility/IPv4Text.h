#pragma once
// The one reading of dotted IPv4 text, shared by the syntax check and the
// conversion so that the two can never disagree: four decimal numbers of at
// most 255 separated by '.', at most 15 characters before an optional port
// suffix (':' and one to five digits, at most 65535) that must follow the
// fourth number directly. Nothing else may follow, no blank or line end may
// stand anywhere, and leading zeros are decimal, never octal.
#include <netinet/in.h>

bool ReadDottedDecimalIPv4(const char* pText, in_addr& rAddr);
