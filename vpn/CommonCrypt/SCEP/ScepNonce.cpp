/*
 * Creates, empties, prints and compares the random byte strings carried in SCEP messages. A nonce
 * is a malloc'ed record pointing at a separately malloc'ed byte buffer, filled from the caller's
 * bytes or from the library's random generator. Emptying a nonce leaves the record itself to its
 * holder, who still has to free it. Log output goes through the same hexadecimal conversion that
 * callers can use directly.
 */
#include "CommonCrypt/SCEP/ScepNonce.h"

#include <cstdlib>
#include <cstring>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"

namespace {

// Longer nonces are announced without their value.
const uint32_t kLongestPrintedNonce = 19;

}  // namespace

scep_nonce_t* scep_nonce_create(uint32_t length, const unsigned char* data)
{
    scep_nonce_t* nonce = static_cast<scep_nonce_t*>(calloc(1, sizeof(scep_nonce_t)));
    if (nonce == nullptr) {
        return nullptr;
    }
    // malloc(0) may return null, which would look like running out of memory, so an empty nonce
    // still gets one byte.
    nonce->nonce = static_cast<unsigned char*>(malloc(length == 0 ? 1 : length));
    if (nonce->nonce == nullptr) {
        free(nonce);
        return nullptr;
    }
    nonce->len = length;
    if (data != nullptr) {
        if (length > 0) {
            memcpy(nonce->nonce, data, length);
        }
    } else if (length > 0 && scep_rand_bytes(nonce->nonce, length) != SCEP_STATUS_SUCCESS) {
        free(nonce->nonce);
        free(nonce);
        return nullptr;
    }
    return nonce;
}

void scep_nonce_destroy(scep_nonce_t* nonce)
{
    if (nonce != nullptr) {
        free(nonce->nonce);
        nonce->nonce = nullptr;
        nonce->len = 0;
    }
}

char* nonce_to_str(const scep_nonce_t* nonce, char* buffer, size_t buflen)
{
    if (nonce == nullptr || (nonce->nonce == nullptr && nonce->len > 0)) {
        return nullptr;
    }
    // Two digits a byte plus the terminator: 16 bytes need 33. Widening before the multiplication
    // keeps a large len from wrapping in 32 bits.
    const size_t needed = 2 * static_cast<size_t>(nonce->len) + 1;
    if (buffer == nullptr) {
        buffer = static_cast<char*>(malloc(needed));
        if (buffer == nullptr) {
            return nullptr;
        }
    } else if (buflen < needed) {
        return nullptr;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < nonce->len; ++i) {
        buffer[2 * i] = kHex[nonce->nonce[i] >> 4];
        buffer[2 * i + 1] = kHex[nonce->nonce[i] & 0xF];
    }
    buffer[needed - 1] = '\0';
    return buffer;
}

void print_nonce(const scep_nonce_t* nonce, const char* mesg)
{
    // Debug output belongs in the log: standard output is the host
    // program's, and the command-line front end prints its own results there.
    if (!scep_log_debug_enabled() || nonce == nullptr) {
        return;
    }
    if (nonce->len > kLongestPrintedNonce) {
        scep_log(LOG_DEBUG, "%s: %s: (%u bytes)", "scep", mesg != nullptr ? mesg : "", nonce->len);
        return;
    }
    char text[2 * kLongestPrintedNonce + 1];
    if (nonce_to_str(nonce, text, sizeof text) != nullptr) {
        scep_log(LOG_DEBUG, "%s: %s: %s", "scep", mesg != nullptr ? mesg : "", text);
    }
}

int compare_nonce(const scep_nonce_t* a, const scep_nonce_t* b)
{
    if (a == nullptr || b == nullptr) {
        // Two null nonces count as equal.
        return a == b ? 0 : -1;
    }
    if (a->len != b->len) {
        return 1;
    }
    if (a->len == 0) {
        return 0;
    }
    const int diff = memcmp(a->nonce, b->nonce, a->len);
    // memcmp promises only a sign, so it is folded to -1 or 2, which leaves 1 to mean different
    // lengths.
    return diff == 0 ? 0 : (diff < 0 ? -1 : 2);
}
