/*
 * Builds and reads the message that carries preferences to the agent. Ordinary and automatic
 * preferences use separate attribute types but share addSetting and getSetting, which store a
 * setting as two attributes, an id and a value. Nothing in the message links the two except their
 * position, so a reader finds a pair by using one index for both types. The counts are separate
 * attributes that the sender sets itself; adding a setting does not update them.
 */
#include "Common/TLV/CPreferenceUpdateTlv.h"

#include "Common/Logging/CAppLog.h"

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& rStatus, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, MESSAGE_ID_PREFERENCE_UPDATE, MESSAGE_TYPE_AGENT_BOUND, pIpcResponseCB)
{
}

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& rStatus, const CIpcMessage& rIpcMessage)
    : CIPCTLV(rStatus, rIpcMessage)
{
    // A constructor cannot return a status, so a message with another id or type is reported
    // through rStatus, which the caller must test before reading.
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_PREFERENCE_UPDATE &&
                 GetMessageType() == MESSAGE_TYPE_AGENT_BOUND);
}

long CPreferenceUpdateTlv::setPreferenceCount(unsigned int count)
{
    return addFixedValue(TYPE_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::getPreferenceCount(unsigned int& count) const
{
    return getFixedValue(TYPE_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::setAutoPreferenceCount(unsigned int count)
{
    return addFixedValue(TYPE_AUTO_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::getAutoPreferenceCount(unsigned int& count) const
{
    return getFixedValue(TYPE_AUTO_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::addSetting(unsigned short idType, int id, unsigned short valueType,
                                      const std::string& value)
{
    long status = addFixedValue(idType, id);
    // Stopping here keeps a value from being appended without its id, which would shift the
    // pairing of the settings after it.
    CAPPLOG_RETURN_IF_FAILED("CIPCTLV::AddAttribute", status);
    status = addStringValue(valueType, value);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV::addStringValue", status);
    }
    return status;
}

long CPreferenceUpdateTlv::getSetting(unsigned int index, unsigned int idType, int& id, unsigned int valueType,
                                      std::string& value) const
{
    // Index 2 reads the third id here and the third value below.
    long status = getFixedValue(idType, id, index);
    CAPPLOG_RETURN_IF_FAILED("CTLV::GetInfoByType", status);
    status = getStringValue(valueType, value, index);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV::getStringValue", status);
    }
    return status;
}

long CPreferenceUpdateTlv::addPreferenceSetting(PreferenceId id, const std::string& value)
{
    return addSetting(TYPE_PREFERENCE_ID, static_cast<int>(id), TYPE_PREFERENCE_VALUE, value);
}

long CPreferenceUpdateTlv::addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value)
{
    return addSetting(TYPE_AUTO_PREFERENCE_ID, static_cast<int>(id), TYPE_AUTO_PREFERENCE_VALUE, value);
}

long CPreferenceUpdateTlv::getPreferenceSetting(unsigned int index, PreferenceId& id, std::string& value) const
{
    // The id is read as a plain int and converted only on success, so the caller's id keeps its
    // old content when either half of the pair fails.
    int raw = 0;
    const long status = getSetting(index, TYPE_PREFERENCE_ID, raw, TYPE_PREFERENCE_VALUE, value);
    if (status == 0) {
        id = static_cast<PreferenceId>(raw);
    }
    return status;
}

long CPreferenceUpdateTlv::getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id,
                                                    std::string& value) const
{
    int raw = 0;
    const long status = getSetting(index, TYPE_AUTO_PREFERENCE_ID, raw, TYPE_AUTO_PREFERENCE_VALUE, value);
    if (status == 0) {
        id = static_cast<AutoPreferenceId>(raw);
    }
    return status;
}

long CPreferenceUpdateTlv::SetProfileName(const std::string& name) { return addStringValue(TYPE_PROFILE_NAME, name); }

long CPreferenceUpdateTlv::GetProfileName(std::string& name) const { return getStringValue(TYPE_PROFILE_NAME, name); }
