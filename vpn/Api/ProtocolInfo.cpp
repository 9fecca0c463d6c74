#include "Api/ProtocolInfo.h"

#include "Api/AgentStateConversion.h"
#include "Api/StateTexts.h"
#include "Common/Utility/CProtocolTranslator.h"
#include "Common/i18n/MsgCatalog.h"

const char* const ProtocolInfo::sm_pProtocolInfoStringTable[VpnApiStringEnums::InvalidProtocolInfoTag] = {
    "Protocol State: ",
    "Protocol: ",
    "Protocol Cipher: ",
    "Protocol Compression: ",
};
const std::string ProtocolInfo::State = sm_pProtocolInfoStringTable[VpnApiStringEnums::ProtocolState];
const std::string ProtocolInfo::Protocol = sm_pProtocolInfoStringTable[VpnApiStringEnums::Protocol];
const std::string ProtocolInfo::Cipher = sm_pProtocolInfoStringTable[VpnApiStringEnums::Cipher];
const std::string ProtocolInfo::Compression = sm_pProtocolInfoStringTable[VpnApiStringEnums::Compression];
const std::string ProtocolInfo::EmptyString;

namespace {

// Protocol texts are catalogue keys, translated as the statistics' labels are.
std::string translated(const std::string& text)
{
    std::string translation;
    MsgCatalog::getMessage(text.c_str(), translation);
    return translation;
}

}  // namespace

ProtocolInfo::ProtocolInfo(STATE tunnelState, ProtocolVersion protocolVersion, ProtocolCipher protocolCipher,
                           COMPR_ALGORITHM compression, bool bIsActive)
    : mb_isActive(bIsActive)
{
    // A tunnel's state reads as the client shows that state in its normal
    // sub-state, on an accessible network, without a host name.
    mo_ProtocolNameValue.insert({State, StateTexts::getStateText(AgentStateConversion::convertState(tunnelState),
                                                                 VPNSS_NORMAL, NES_NETWORK_ACCESSIBLE, std::string())});
    mo_ProtocolNameValue.insert({Protocol, translated(CProtocolTranslator::ProtocolVersionToString(protocolVersion))});
    // Cipher-suite names are technical names and stay as they are; only the
    // unknown text is for translation.
    std::string cipher = CProtocolTranslator::ProtocolCipherToString(protocolCipher);
    if (protocolCipher == PROTO_CIPHER_UNKNOWN) {
        cipher = translated(cipher);
    }
    mo_ProtocolNameValue.insert({Cipher, cipher});
    mo_ProtocolNameValue.insert({Compression, translated(CProtocolTranslator::CompressionToString(compression))});
}

ProtocolInfo::ProtocolInfo(const ProtocolInfo* other) : mb_isActive(false)
{
    if (other != nullptr) {
        mb_isActive = other->mb_isActive;
        ApiUtil::ApiStringMapCopy(other->mo_ProtocolNameValue, mo_ProtocolNameValue);
    }
}

const std::string& ProtocolInfo::getProtocolValue(const std::string& label) const
{
    auto it = mo_ProtocolNameValue.find(label);
    return it == mo_ProtocolNameValue.end() ? EmptyString : it->second;
}
