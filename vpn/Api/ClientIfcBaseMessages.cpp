// The interface's forwarding of the tunnel-group switch, the enrollment
// calls, the proxy-credentials prompt and the preferences bridge, and the
// application's copies of the editable preferences.
#include "Api/ClientIfcBase.h"

#include "Api/ClientIfc.h"
#include "Api/ClientIfcInternal.h"
#include "Common/Logging/CAppLog.h"

namespace {
// What a stand-in without a core hands out as its editable set.
PreferenceInfo& emptyPreferences()
{
    // One object per thread, so a reference handed to one thread is not reset by a call on
    // another. It lives until its thread ends, and two calls on the same thread return the same
    // object.
    static thread_local PreferenceInfo empty;
    // Resetting on each call drops whatever an earlier caller wrote through its reference.
    empty = PreferenceInfo();
    return empty;
}
}  // namespace

// Expands to a null test and a return, so it must be the function's last statement. The neutral
// value is evaluated only when there is no core; void functions leave it empty, which gives a
// plain return.
#define FORWARD_TO_CORE(call, neutral)       \
    if (m_pClientIfcInternal == nullptr) {   \
        return neutral;                      \
    }                                        \
    return m_pClientIfcInternal->call

bool ClientIfcBase::setNewTunnelGroup(const std::string& tstrGroup)
{
    FORWARD_TO_CORE(setNewTunnelGroup(tstrGroup), false);
}

void ClientIfcBase::setEnrollClientCert(CertObj* pCert) { FORWARD_TO_CORE(setEnrollClientCert(pCert), ); }
void ClientIfcBase::linuxCertImportWarnUser() { FORWARD_TO_CORE(linuxCertImportWarnUser(), ); }
void ClientIfcBase::linuxCertImportWarnUserResponse(bool bAccept)
{
    FORWARD_TO_CORE(linuxCertImportWarnUserResponse(bAccept), );
}
bool ClientIfcBase::IsRlmTokenVerified() { FORWARD_TO_CORE(IsRlmTokenVerified(), false); }
std::string ClientIfcBase::getConnectHost() { FORWARD_TO_CORE(getConnectHost(), std::string()); }
void ClientIfcBase::setProxyAuthPrompts(ProxyIfc* pProxyIfc, const std::string& promptMsg)
{
    FORWARD_TO_CORE(setProxyAuthPrompts(pProxyIfc, promptMsg), );
}
bool ClientIfcBase::requestImportLocalization(const std::string tstrLocale,
                                              const std::vector<unsigned char>& MoFileData)
{
    FORWARD_TO_CORE(requestImportLocalization(tstrLocale, MoFileData), false);
}
PreferenceInfo& ClientIfcBase::getPreferences() { FORWARD_TO_CORE(getPreferences(), emptyPreferences()); }
bool ClientIfcBase::savePreferences() { FORWARD_TO_CORE(savePreferences(), false); }
PreferenceInfo& ClientIfcBase::editablePreferences() { FORWARD_TO_CORE(editablePreferences(), emptyPreferences()); }
bool ClientIfcBase::syncProfileChange(const std::string& profileName)
{
    FORWARD_TO_CORE(syncProfileChange(profileName), false);
}

#undef FORWARD_TO_CORE

// ---- the application's copies

std::shared_ptr<PreferenceInfo> ClientIfc::getPreferences()
{
    // Without the base qualifier this would call itself. The application gets a copy-constructed
    // object, which savePreferences later assigns back.
    return std::make_shared<PreferenceInfo>(ClientIfcBase::getPreferences());
}

bool ClientIfc::savePreferences(const std::shared_ptr<PreferenceInfo>& spPreferenceInfo)
{
    if (!spPreferenceInfo) {
        CAPPLOG_DEBUG(DBG_Error, "Null preference info parameter");
        return false;
    }
    PreferenceInfo& editable = editablePreferences();
    // Passing the editable object itself skips the self-assignment and goes straight to saving.
    // Without a core the assignment lands in this thread's empty set and the save then returns
    // false.
    if (&editable != spPreferenceInfo.get()) {
        editable = *spPreferenceInfo;
    }
    return ClientIfcBase::savePreferences();
}

unsigned int ClientIfc::getPreferencesCount()
{
    return editablePreferences().countPreferences();
}
