/*
 * Converts text to percent form byte by byte and back, and passes host name validation on to
 * HostNameSyntax. Encoding keeps the unreserved bytes and escapes the rest, so a blank becomes %20
 * and a multi-byte character gets one escape per byte. Decoding collects its result aside and
 * hands it over only when the whole input was valid.
 */
#include "Common/Utility/CURIUtility.h"

#include <cctype>
#include <cstring>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/HostNameSyntax.h"
#include "errors/GLOBALErrors.h"

namespace {
const char kHexDigits[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
}  // namespace

std::string CURIUtility::percentEncode(const char& c)
{
    // A plain char may be signed, so the cast keeps the table indexes in range: 0xE9 splits into
    // 14 and 9, giving "%E9".
    const unsigned char byte = static_cast<unsigned char>(c);
    return std::string{'%', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
}

void CURIUtility::URIEncode(const std::string& strIn, std::string& strEncoded)
{
    strEncoded.clear();
    for (const char c : strIn) {
        if (isUnreserved(static_cast<unsigned char>(c))) {
            strEncoded += c;
        } else {
            strEncoded += percentEncode(c);
        }
    }
}

std::string CURIUtility::URIEncoder(const std::string& tstrUnencoded)
{
    std::string encoded;
    // Going through c_str() ends the text at its first NUL, which URIEncode itself would write as
    // %00.
    URIEncode(std::string(tstrUnencoded.c_str()), encoded);
    return encoded;
}

unsigned char CURIUtility::hex2Dec(const char& hex)
{
    if (hex >= '0' && hex <= '9') {
        return static_cast<unsigned char>(hex - '0');
    }
    if (hex >= 'A' && hex <= 'F') {
        return static_cast<unsigned char>(hex - 'A' + 10);
    }
    if (hex >= 'a' && hex <= 'f') {
        return static_cast<unsigned char>(hex - 'a' + 10);
    }
    // Zero also stands for a non-hex character, so URIDecode checks both digits with isxdigit
    // first.
    return 0;
}

long CURIUtility::URIDecode(const std::string& strIn, std::string& strDecoded)
{
    strDecoded.clear();
    std::string decoded;
    decoded.reserve(strIn.size());
    for (size_t i = 0; i < strIn.size(); ++i) {
        if (strIn[i] != '%') {
            decoded += strIn[i];
            continue;
        }
        // Both digits must exist: in "ab%4" the sign is at 2, and 2 + 2 reaches the size 4.
        if (i + 2 >= strIn.size()) {
            CAPPLOG_RC(DBG_Error, "CURIUtility::URIDecode", GLOBAL_ERROR_UNEXPECTED, "Unexpected end of string after %%");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (!std::isxdigit(static_cast<unsigned char>(strIn[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(strIn[i + 2]))) {
            CAPPLOG_RC(DBG_Error, "CURIUtility::URIDecode", GLOBAL_ERROR_UNEXPECTED,
                       "Non-hex characters after %% for URI Decoding (unexpected).");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        const unsigned char byte = static_cast<unsigned char>(hex2Dec(strIn[i + 1]) * 16 + hex2Dec(strIn[i + 2]));
        // An escaped NUL is refused, so "%00" never ends a decoded text early for C string users.
        if (byte == 0) {
            CAPPLOG_RC(DBG_Error, "CURIUtility::URIDecode", GLOBAL_ERROR_UNEXPECTED,
                       "Non-hex characters after %% for URI Decoding (unexpected).");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        decoded += static_cast<char>(byte);
        i += 2;
    }
    strDecoded.swap(decoded);
    return 0;
}

bool CURIUtility::ValidateFQDN(const std::string& strHostName) { return HostNameSyntax::IsFqdn(strHostName); }
