#pragma once
// One tunnel protocol of the session as the statistics show it: its state,
// protocol version, cipher and compression, keyed by the four labels below,
// and whether it is the active one.
#include <string>

#include "Api/Prompt/ApiUtil.h"
#include "Api/VpnApiStringEnums.h"
#include "ProtocolTypes.h"
#include "VpnSessionState.h"

class ProtocolInfo {
public:
    ProtocolInfo(STATE tunnelState, ProtocolVersion protocolVersion, ProtocolCipher protocolCipher,
                 COMPR_ALGORITHM compression, bool bIsActive);
    // A null record gives an inactive record without values.
    explicit ProtocolInfo(const ProtocolInfo* other);

    bool isActive() const { return mb_isActive; }
    ApiStringMap& getProtocolMap() { return mo_ProtocolNameValue; }
    // EmptyString when the label is absent.
    const std::string& getProtocolValue(const std::string& label) const;

    static const char* const* getProtocolInfoStringTable() { return sm_pProtocolInfoStringTable; }

    static const std::string State;
    static const std::string Protocol;
    static const std::string Cipher;
    static const std::string Compression;
    static const std::string EmptyString;
    static const char* const sm_pProtocolInfoStringTable[VpnApiStringEnums::InvalidProtocolInfoTag];

private:
    bool mb_isActive;
    ApiStringMap mo_ProtocolNameValue;
};
