#pragma once
// Nonces of the pkiMessage (senderNonce, recipientNonce).
#include <cstddef>
#include <cstdint>

#include "CommonCrypt/SCEP/ScepTypes.h"

// A new nonce of `length` bytes copied from `data`, or random when `data` is
// null; null when memory or the random generator fails.
scep_nonce_t* scep_nonce_create(uint32_t length, const unsigned char* data);
// Releases the bytes and empties the record (its holder releases the record).
void scep_nonce_destroy(scep_nonce_t* nonce);
// Upper-case hexadecimal text in `buffer`, or in a new malloc'ed buffer when
// `buffer` is null; null when `buflen` is below 2 * len + 1.
char* nonce_to_str(const scep_nonce_t* nonce, char* buffer, size_t buflen);
// Debug output of a nonce, to the log only.
void print_nonce(const scep_nonce_t* nonce, const char* mesg);
// 0 for the same bytes, 1 for different lengths, another non-zero value
// otherwise.
int compare_nonce(const scep_nonce_t* a, const scep_nonce_t* b);
