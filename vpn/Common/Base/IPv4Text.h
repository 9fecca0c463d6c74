#pragma once
// The one reading of dotted IPv4 text, shared by the syntax check and the
// conversion so that the two can never disagree: four decimal numbers of at
// most 255 separated by '.', white space allowed before a number, at most 15
// characters before an optional ':' that must follow the fourth number
// directly (a port suffix, not examined). Nothing but white space may follow
// otherwise. Leading zeros are decimal, never octal.
#include <netinet/in.h>

bool ReadDottedDecimalIPv4(const char* pText, in_addr& rAddr);
