#pragma once
// Bytes to upper-case hexadecimal text and back, into caller buffers.
#include "StatusCode.h"

class CBinHex {
public:
    // Writes 2n digits and a NUL. With no output buffer it is a size query
    // that sets ruiOutputLen to 2n + 1. GLOBAL_ERROR_BAD_PARAMETER for null data
    // or a buffer below 2n + 1 (ruiOutputLen is then left alone).
    static long bin2hex(const unsigned char* pBinData, unsigned uiInputLen, char* pOutBuf, unsigned& ruiOutputLen);

    // Converts uiHexLen digits (an even number, either case) into uiHexLen / 2
    // bytes. With no output buffer it is a size query that sets ruiOutBufLen.
    // A non-digit stops the conversion with GLOBAL_ERROR_BAD_PARAMETER after
    // the bytes before it are written.
    static long hex2bin(const char* pszHexStr, unsigned uiHexLen, unsigned char* pOutBuf, unsigned& ruiOutBufLen);

    static long hexCharToInt(char hexChar, unsigned char& rOutVal);
};
