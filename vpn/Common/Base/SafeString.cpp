/*
 * Builds the bounded string calls on the C library and answers null or zero-size arguments before
 * the library sees them. Copy and append both measure their source with the capped length
 * function, so a source without a NUL is not read past the given size.
 */
#include "Common/Base/SafeString.h"

#include <cstdio>
#include <cstring>

size_t safe_strnlenA(const char* pText, size_t size)
{
    if (pText == nullptr || size == 0) {
        return 0;
    }
    return strnlen(pText, size);
}

size_t safe_strlcpyA(char* pDest, const char* pSource, size_t size)
{
    const size_t sourceLength = safe_strnlenA(pSource, size);
    if (pDest != nullptr && size != 0) {
        // With size 4, "abc" is copied whole and returns 3, while "abcdef" counts as 4, is cut to
        // "abc" and returns 4.
        const size_t n = sourceLength < size ? sourceLength : size - 1;
        if (n != 0) {
            memmove(pDest, pSource, n);
        }
        pDest[n] = '\0';
    }
    return sourceLength;
}

size_t safe_strlcatA(char* pDest, const char* pSource, size_t size)
{
    if (pDest == nullptr || pSource == nullptr) {
        return size;
    }
    const size_t destLength = safe_strnlenA(pDest, size);
    if (destLength >= size) {
        return size;  // no NUL within the buffer: nothing safe to append to
    }
    const size_t sourceLength = safe_strnlenA(pSource, size);
    // destLength is below size here, so this cannot wrap. A buffer of 8 holding "abcde" has room
    // for 2: appending "xyz" stores "abcdexy" and returns 8.
    const size_t room = size - destLength - 1;
    const size_t n = sourceLength < room ? sourceLength : room;
    if (n != 0) {
        memmove(pDest + destLength, pSource, n);
    }
    pDest[destLength + n] = '\0';
    return destLength + sourceLength;
}

const char* safe_strlcspnA(const char* pText, const char* pCharSet, size_t size)
{
    if (pText == nullptr || pCharSet == nullptr) {
        return nullptr;
    }
    // The NUL test must come first, since strchr also finds the terminator of the set and would
    // report a match at the end of the text.
    for (size_t i = 0; i < size && pText[i] != '\0'; ++i) {
        if (strchr(pCharSet, pText[i]) != nullptr) {
            return pText + i;
        }
    }
    return nullptr;
}

size_t safe_vsnprintfA(char* pBuffer, size_t size, const char* pFormat, va_list args)
{
    if (pBuffer == nullptr || size == 0 || pFormat == nullptr) {
        return size;
    }
    const int needed = vsnprintf(pBuffer, size, pFormat, args);
    pBuffer[size - 1] = '\0';
    return needed < 0 ? size : static_cast<size_t>(needed);
}

size_t safe_snprintfA(char* pBuffer, size_t size, const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    const size_t result = safe_vsnprintfA(pBuffer, size, pFormat, args);
    va_end(args);
    return result;
}
