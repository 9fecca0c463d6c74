#pragma once
// Capability words of a GetCACaps reply (RFC 8894 section 3.5.2), one per
// line: each piece that begins with a known word (exact case) sets its bit.
#include "CommonCrypt/SCEP/ScepPeer.h"

// The set of the text's words, SCEP_CAPS_NONE when none is known or the
// text is absent. The text is cut in place. Unknown words are counted and
// logged in one line, however many there are.
scep_caps_t scep_GetCaps_parse_caps_str(char* capsstr);
// A new text with one line (word, line feed) per set bit; none for an empty
// set.
char* scep_capsstr_new(scep_caps_t caps);
