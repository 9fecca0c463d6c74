/*
 * Wraps ClientIfcBase for the application and records in ClientIfcData whether it is attached, as
 * which client type and with full capabilities or not. Attach reaches the base only while detached
 * and stores the outcome in that record. Both ways of detaching go through leaveAttached, which
 * resets the record and lets the base call through only if there was an attachment to end. The
 * PreferenceMgr is acquired and released with the data object, so it spans the interface's life
 * rather than one attachment.
 */
#include "Api/ClientIfc.h"

#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "ProductVersion.h"

ClientIfcData::ClientIfcData(ClientIfc* pClientIfc) : m_pClientIfc(pClientIfc)
{
    acquirePreferenceMgr();
}

ClientIfcData::~ClientIfcData()
{
    releasePreferenceMgr();
}

const char* ClientIfcData::getClientTypeStr(ClientType clientType)
{
    switch (clientType) {
    case ClientType_GUI:
        return "GUI client";
    case ClientType_GUI_SBL:
        return "SBL GUI client";
    case ClientType_CLI:
        return "CLI client";
    case ClientType_MGMT:
        return "Management client";
    }
    return "Unknown client";
}

ClientIfc::ClientIfc() : m_pClientIfcData(nullptr)
{
    m_pClientIfcData = new ClientIfcData(this);
    // The one capability test made while the standalone flag is set clears
    // the core's construction marker: only this class ever does it.
    setStandaloneConnection(true);
    hasFullCapabilities();
    setStandaloneConnection(false);
}

ClientIfc::~ClientIfc()
{
    // Detach goes first because it reads and resets the data object deleted next; after an earlier
    // detach it does nothing.
    detach();
    delete m_pClientIfcData;
    m_pClientIfcData = nullptr;
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_STOPPED_API, "vpnapi", VPN_CLIENT_VERSION, "");
}

bool ClientIfc::attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect)
{
    CAPPLOG_VERBOSE(CLC_VPN_API, CUST_LOG_LEVEL_3, "ClientIfc (application) thread ID '%d'",
                    static_cast<int>(static_cast<uint64_t>(ApiThread::GetCurrentThreadId())));
    // A repeated attach succeeds without reaching the base, and its arguments are ignored: the
    // first client type stays recorded.
    if (m_pClientIfcData->m_bAttached) {
        CAPPLOG_DEBUG(DBG_Informational, "Already attached");
        return true;
    }
    m_pClientIfcData->m_capClientType = clientType;
    const bool attached = ClientIfcBase::attach(clientType, requestFullCapabilities, suppressAutoConnect, false);
    m_pClientIfcData->m_bAttached = attached;
    if (attached) {
        m_pClientIfcData->m_capbHasFullCapabilities = hasFullCapabilities();
    } else {
        CAPPLOG_DEBUG(DBG_Error, "ClientIfcBase::attach failure");
    }
    return attached;
}

bool ClientIfc::leaveAttached()
{
    if (m_pClientIfcData == nullptr || !m_pClientIfcData->m_bAttached) {
        return false;
    }
    m_pClientIfcData->m_capbHasFullCapabilities = false;
    m_pClientIfcData->m_bAttached = false;
    return true;
}

void ClientIfc::detach()
{
    if (leaveAttached()) {
        ClientIfcBase::detach();
    }
}

void ClientIfc::detachWithoutWaiting()
{
    if (leaveAttached()) {
        ClientIfcBase::detachWithoutWaiting();
    }
}

bool ClientIfc::isVPNServiceAvailable()
{
    return isVPNServiceReady();
}
