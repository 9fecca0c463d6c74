#pragma once
// Percent coding of URI components and validation of fully qualified domain
// names.
#include <string>

#include "StatusCode.h"

class CURIUtility {
public:
    static std::string percentEncode(const char& c);
    static void URIEncode(const std::string& strIn, std::string& strEncoded);
    static std::string URIEncoder(const std::string& tstrUnencoded);
    static unsigned char hex2Dec(const char& hex);
    static long URIDecode(const std::string& strIn, std::string& strDecoded);
    static bool ValidateFQDN(const std::string& strHostName);
};
