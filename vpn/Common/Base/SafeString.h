#pragma once
// Bounded C-string functions. None of them writes past the given size, and
// every form that writes leaves the buffer terminated. Sizes count characters
// and include the room for the terminating NUL.
#include <cstdarg>
#include <cstddef>

// Length of pText, at most size; 0 for a null text or a size of 0.
size_t safe_strnlenA(const char* pText, size_t size);

// Copies at most size - 1 characters and terminates. Returns the source
// length capped at size, so a result equal to size means the copy was cut.
size_t safe_strlcpyA(char* pDest, const char* pSource, size_t size);

// Appends as much of pSource as fits in a buffer of size characters and
// terminates. Returns the destination length plus the source length (each
// capped at size); returns size and changes nothing when an argument is null
// or the destination holds no NUL within size.
size_t safe_strlcatA(char* pDest, const char* pSource, size_t size);

// The first of the first size characters of pText (stopping at its NUL) that
// occurs in pCharSet, or null.
const char* safe_strlcspnA(const char* pText, const char* pCharSet, size_t size);

// Formats into pBuffer and stores a NUL in its last position. Returns the
// length the complete text needs, or size when formatting fails or the
// buffer, size or format is missing (then nothing is written).
size_t safe_vsnprintfA(char* pBuffer, size_t size, const char* pFormat, va_list args)
    __attribute__((format(printf, 3, 0)));
size_t safe_snprintfA(char* pBuffer, size_t size, const char* pFormat, ...)
    __attribute__((format(printf, 3, 4)));
