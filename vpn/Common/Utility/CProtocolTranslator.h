#pragma once
// Display texts of a tunnel's protocol, version, cipher and compression.
#include <string>

#include "ProtocolTypes.h"

class CProtocolTranslator {
public:
    static std::string ProtocolVersionToString(ConnectProtocolType type);
    static std::string ProtocolVersionToString(ProtocolVersion version);
    static std::string ProtocolCipherToString(ProtocolCipher cipher);
    static std::string CompressionToString(COMPR_ALGORITHM algorithm);
};
