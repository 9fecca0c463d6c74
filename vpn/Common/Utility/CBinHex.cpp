/*
 * Turns bytes into hexadecimal text and back, writing into buffers the caller owns. Both
 * directions work in two calls: one without an output buffer to learn the size, then one with the
 * buffer and its capacity in the same length argument. That argument is not updated by the second
 * call.
 */
#include "Common/Utility/CBinHex.h"

#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

long CBinHex::bin2hex(const unsigned char* pBinData, unsigned uiInputLen, char* pOutBuf, unsigned& ruiOutputLen)
{
    static const char digits[] = "0123456789ABCDEF";
    // The limit keeps 2n + 1 from wrapping: with a 32-bit unsigned, 2147483647 bytes need
    // 4294967295 characters, while one byte more would give needed = 1 and pass the capacity test.
    if (pBinData == nullptr || uiInputLen > (~0u - 1) / 2) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const unsigned needed = 2 * uiInputLen + 1;
    if (pOutBuf == nullptr) {
        ruiOutputLen = needed;
        return 0;
    }
    if (ruiOutputLen < needed) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    for (unsigned i = 0; i < uiInputLen; ++i) {
        pOutBuf[2 * i] = digits[pBinData[i] >> 4];
        pOutBuf[2 * i + 1] = digits[pBinData[i] & 0x0F];
    }
    pOutBuf[2 * uiInputLen] = '\0';
    return 0;
}

long CBinHex::hex2bin(const char* pszHexStr, unsigned uiHexLen, unsigned char* pOutBuf, unsigned& ruiOutBufLen)
{
    if (pszHexStr == nullptr || uiHexLen % 2 != 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const unsigned needed = uiHexLen / 2;
    // The size query is answered before the capacity is looked at.
    if (pOutBuf == nullptr) {
        ruiOutBufLen = needed;
        return 0;
    }
    if (ruiOutBufLen < needed) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    for (unsigned i = 0; i < needed; ++i) {
        unsigned char high = 0;
        unsigned char low = 0;
        long rc = hexCharToInt(pszHexStr[2 * i], high);
        if (rc == 0) {
            rc = hexCharToInt(pszHexStr[2 * i + 1], low);
        }
        CAPPLOG_RETURN_IF_FAILED("CBinHex::hexCharToInt", rc);
        // The first digit is the upper half of the byte: "3f" gives 3 and 15, so 0x30 | 0x0F =
        // 0x3F.
        pOutBuf[i] = static_cast<unsigned char>((high << 4) | low);
    }
    return 0;
}

long CBinHex::hexCharToInt(char hexChar, unsigned char& rOutVal)
{
    if (hexChar >= '0' && hexChar <= '9') {
        rOutVal = static_cast<unsigned char>(hexChar - '0');
    } else if (hexChar >= 'a' && hexChar <= 'f') {
        rOutVal = static_cast<unsigned char>(hexChar - 'a' + 10);
    } else if (hexChar >= 'A' && hexChar <= 'F') {
        rOutVal = static_cast<unsigned char>(hexChar - 'A' + 10);
    } else {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    return 0;
}
