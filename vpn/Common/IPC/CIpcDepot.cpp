/*
 * Accepts local IPC connections and passes messages between the connected clients and the handlers
 * registered for each message type. The listener delivers an accepted socket to
 * OnSocketAcceptComplete, which wraps it in a tracker; that tracker is the context pointer its
 * transport hands back with its messages. A client has no message types until
 * OnNegotiateMessageTypesRequest grants them, and writeIpc picks recipients by those types or by
 * return index. A failing client is only marked, and cleanupDepot destroys it later. Message,
 * write and sweep paths use the list without a lock, so they must not run at the same time.
 */
#include "Common/IPC/CIpcDepot.h"

#include <cerrno>
#include <new>
#include <sys/socket.h>

#include "Common/Base/CTimeVal.h"
#include "Common/IPC/CSocketTransport.h"
#include "Common/Utility/SockAddr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CAcknowledge.h"
#include "Common/TLV/CMessageTypeBitmapTlv.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Base/CInstanceSmartPtr.h"

#include "TestSeams.h"
#include "errors/IPCTRANSPORTErrors.h"
#include "errors/SOCKETTRANSPORTErrors.h"
#include "errors/TLVErrors.h"

namespace {

const char kLoopback[] = "127.0.0.1";
// Every user-interface command attaches anew: a burst of them must wait in
// the kernel's queue, never overflow it (the kernel caps this at its own
// limit).
const int kListenBacklog = SOMAXCONN;
const unsigned int kCloseWaitMs = 5000;
// A client writes each frame whole; one that has stopped in the middle of a
// frame for this long only holds descriptors of the loop. A client that has
// connected and not registered yet is only slow (a loaded machine can hold
// one back for any time) and is served whenever it registers.
const uint64_t kStallLimitMs = 10000;
// The stall time starts at the first sweep that sees the partial frame, so a client that stalls
// just after a sweep is closed after roughly 11 s, not 10.
const uint64_t kSweepPeriodMs = 1000;

const IPC_MESSAGE_TYPE_BITMAP kMasterBit = 1u << MESSAGE_TYPE_MASTER_APP_BOUND;
const IPC_MESSAGE_TYPE_BITMAP kMgmtBit = 1u << MESSAGE_TYPE_MGMT_APP_BOUND;
const IPC_MESSAGE_TYPE_BITMAP kConnectingBit = 1u << MESSAGE_TYPE_CONNECTING_APP_BOUND;
// Either privilege needs the user-interface, state and connecting-app types.
const IPC_MESSAGE_TYPE_BITMAP kPrivilegeCompanions =
    (1u << MESSAGE_TYPE_UI_BOUND) | (1u << MESSAGE_TYPE_STATE) | kConnectingBit;
// Types whose requests only one client can answer.
const IPC_MESSAGE_TYPE_BITMAP kExclusiveTypes = kMasterBit | kMgmtBit | kConnectingBit;
// The bitmap of a client granted the user interface only.
const IPC_MESSAGE_TYPE_BITMAP kUserInterfaceBitmap = 1305;
// What a departed master application is announced with.
const IPC_MESSAGE_TYPE_BITMAP kMasterDepartedBitmap = 0xFFFFFFFF;

bool isMaster(IPC_MESSAGE_TYPE_BITMAP bitmap) { return (bitmap & kMasterBit) != 0; }
bool isMgmt(IPC_MESSAGE_TYPE_BITMAP bitmap) { return (bitmap & kMgmtBit) != 0; }
// The user-interface test compares the whole bitmap: a client with kUserInterfaceBitmap and one
// more type does not match, whereas a master matches whatever else it holds.
bool isUserInterface(IPC_MESSAGE_TYPE_BITMAP bitmap) { return isMaster(bitmap) || bitmap == kUserInterfaceBitmap; }

// A frame of the message; null and logged on failure.
CIpcMessage* frameOf(const CIPCTLV& rMessage, const char* pCallee, STATUSCODE& rStatus)
{
    CIpcMessage* pFrame = nullptr;
    rStatus = rMessage.getIpcMessage(pFrame);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC(pCallee, rStatus);
        return nullptr;
    }
    return pFrame;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tracker

CIpcDepot::CIpcTransportTracker::CIpcTransportTracker(STATUSCODE& rStatus,
                                                      IIpcTransportDepotCB* pIpcTransportDepotCB,
                                                      CAcceptedSocketInfo& rAcceptedSocketInfo,
                                                      uint32_t uiReturnIpcIndex)
    : m_pIpcTransport(nullptr),
      m_msgTypeBitmap(0),
      m_bDelete(false),
      m_uiReturnIpcIndex(uiReturnIpcIndex),
      m_uiPartialSinceMs(0)
{
    rStatus = 0;
    if (pIpcTransportDepotCB == nullptr) {
        rStatus = IPCDEPOT_ERROR_BAD_PARAMETER;
        return;
    }
    // The tracker passes itself as the user context, which is how OnIpcMessageReceived and
    // OnNegotiateMessageTypesRequest learn which client they serve. When the allocation itself
    // fails the constructor has not run and rStatus is still 0, hence the separate null check.
    m_pIpcTransport = new (std::nothrow) CIpcTransport(rStatus, rAcceptedSocketInfo, pIpcTransportDepotCB, this);
    if (m_pIpcTransport == nullptr) {
        rStatus = IPCDEPOT_ERROR_MEMALLOC_FAILED;
    }
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CIpcTransport", rStatus);
    }
}

CIpcDepot::CIpcTransportTracker::~CIpcTransportTracker()
{
    delete m_pIpcTransport;
    m_pIpcTransport = nullptr;
}

// ---------------------------------------------------------------------------
// Instance management

CIpcDepot::CIpcDepot(STATUSCODE& rStatus)
    : m_pTcpListenTransport(nullptr),
      m_pExecutionContext(nullptr),
      m_pSweepTimer(nullptr),
      m_uiIpcIndexGenerator(1),
      m_pTrafficCB(nullptr)
{
    rStatus = 0;
}

// The sweep timer goes before the execution context whose timer list it was built on, and the
// listener before the trackers, so no new client is accepted while the list is emptied. Unlike
// terminateIpcListening, this deletes the transports without calling terminateIpcConnection first.
CIpcDepot::~CIpcDepot()
{
    CAutoLock guard(sm_instanceLock);
    delete m_pSweepTimer;
    m_pSweepTimer = nullptr;
    if (m_pExecutionContext != nullptr) {
        m_pExecutionContext->releaseInstance();
        m_pExecutionContext = nullptr;
    }
    delete m_pTcpListenTransport;
    m_pTcpListenTransport = nullptr;
    while (!m_transportTrackerList.empty()) {
        CIpcTransportTracker* pTracker = m_transportTrackerList.front();
        m_transportTrackerList.pop_front();
        delete pTracker;
    }
    m_ipcDepotMsgCBMap.clear();
    m_strToken.clear();
}

STATUSCODE CIpcDepot::CreateSingletonInstance(CIpcDepot*& rpIpcDepot)
{
    return createSingleton(rpIpcDepot, IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS, "CIpcDepot::CIpcDepot");
}

STATUSCODE CIpcDepot::GetDepotToken(std::string& rstrToken)
{
    // The depot is acquired before the lock is taken, and since locals are destroyed in reverse
    // order the reference is dropped only after the lock is released. rstrToken is untouched when
    // there is no depot.
    CInstanceSmartPtr<CIpcDepot> ispDepot(acquireInstance());
    if (!ispDepot) {
        return IPCDEPOT_ERROR_NO_INSTANCE;
    }
    CAutoLock guard(sm_instanceLock);
    rstrToken = ispDepot->m_strToken;
    return 0;
}

STATUSCODE CIpcDepot::GetDepotPort(IPCDEPOT_ID ipcDepotID, uint16_t& ruiPort)
{
    if (ipcDepotID != IPCDEPOT_ID_AGENT) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    ruiPort = TestSeams::AgentPort();
    return 0;
}

// ---------------------------------------------------------------------------
// Listening

STATUSCODE CIpcDepot::initiateIpcListening(CExecutionContext::INSTANCE_ID executionContextId,
                                           IPCDEPOT_ID ipcDepotID)
{
    // Each stage runs only if status is still 0 and leaves what it has built in the members, so a
    // failure at any stage is undone in one place at the end. A depot that is already listening is
    // refused without being disturbed.
    CAutoLock guard(sm_instanceLock);
    if (m_pTcpListenTransport != nullptr) {
        return IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE;
    }
    uint16_t uiPort = 0;
    if (GetDepotPort(ipcDepotID, uiPort) != 0) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }

    STATUSCODE status = 0;
    CIPAddr address(status, kLoopback);
    CAPPLOG_RETURN_IF_FAILED("CIPAddr::CIPAddr", status);

    m_pTcpListenTransport = new (std::nothrow) CTcpListenTransport(status, executionContextId, this);
    if (m_pTcpListenTransport == nullptr) {
        status = IPCDEPOT_ERROR_MEMALLOC_FAILED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTcpListenTransport::CTcpListenTransport", status);
    } else {
        status = m_pTcpListenTransport->initiateListening(address, uiPort, kListenBacklog);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTcpListenTransport::initiateListening", status);
        }
    }
    if (status == 0) {
        m_pExecutionContext = CExecutionContext::acquireInstance(executionContextId);
        if (m_pExecutionContext == nullptr) {
            status = IPCDEPOT_ERROR_NOT_INITIALIZED;
            CAPPLOG_ERROR_RC("CExecutionContext::acquireInstance", status);
        } else {
            m_pSweepTimer =
                new (std::nothrow) CTimer(status, m_pExecutionContext->GetTimerList(), onSweepTimer, this, 0);
            if (m_pSweepTimer == nullptr) {
                status = IPCDEPOT_ERROR_MEMALLOC_FAILED;
            }
            if (status == 0) {
                status = m_pSweepTimer->StartTimer(static_cast<unsigned long>(TestSeams::ScaledMs(kSweepPeriodMs)));
            }
            if (status != 0) {
                CAPPLOG_ERROR_RC("CTimer::StartTimer", status);
            }
        }
    }
    if (status == 0) {
        // The bound address is read back and compared with what was asked for, because clients
        // look for the depot at exactly this address and port; a listener anywhere else is treated
        // as a failure.
        const sockaddr_storage& bound = m_pTcpListenTransport->getLocalAddr();
        const bool ipv4 = bound.ss_family == AF_INET;
        if (!ipv4 || reinterpret_cast<const sockaddr_in&>(bound).sin_addr.s_addr != address.getIPv4Addr()) {
            status = IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_ADDRESS;
            CAPPLOG_ERROR_RC("CTcpListenTransport::getLocalAddr", status);
        } else if (SockAddr::Port(bound) != uiPort) {
            status = IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT;
            CAPPLOG_ERROR_RC("CTcpListenTransport::getLocalAddr", status);
        }
    }
    if (status != 0) {
        // terminateIpcListening accepts a half-built state, as it tests each member for null. It
        // takes sm_instanceLock while this method still holds it, so the lock must let the same
        // thread in twice. Its own failure is logged, and the caller gets the original status.
        const STATUSCODE stopStatus = terminateIpcListening();
        if (stopStatus != 0) {
            CAPPLOG_ERROR_RC("CIpcDepot::terminateIpcListening", stopStatus);
        }
    }
    return status;
}

// Undoes initiateIpcListening and closes the clients at once, without the deferred deletion and
// without announcing the departures to other clients or the handlers. Work goes on after a
// failure, and the last failure is the one returned. With nothing to undo it returns 0, so it may
// be called twice.
STATUSCODE CIpcDepot::terminateIpcListening()
{
    CAPPLOG_VERBOSE(CLC_VPN_API, CUST_LOG_LEVEL_2, "terminateIpcListening");
    CAutoLock guard(sm_instanceLock);
    STATUSCODE status = 0;
    delete m_pSweepTimer;
    m_pSweepTimer = nullptr;
    if (m_pExecutionContext != nullptr) {
        m_pExecutionContext->releaseInstance();
        m_pExecutionContext = nullptr;
    }
    if (m_pTcpListenTransport != nullptr) {
        status = m_pTcpListenTransport->terminateListening();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTcpListenTransport::terminateListening", status);
        }
        delete m_pTcpListenTransport;
        m_pTcpListenTransport = nullptr;
    }
    while (!m_transportTrackerList.empty()) {
        // The tracker leaves the list before its connection is closed, so a callback that arrives
        // during the close no longer passes isListed. It is deleted even when the close fails.
        CIpcTransportTracker* pTracker = m_transportTrackerList.front();
        m_transportTrackerList.pop_front();
        if (pTracker == nullptr) {
            continue;
        }
        if (pTracker->m_pIpcTransport != nullptr) {
            const STATUSCODE closeStatus = pTracker->m_pIpcTransport->terminateIpcConnection(false, kCloseWaitMs);
            if (closeStatus != 0) {
                CAPPLOG_ERROR_RC("CIpcTransport::terminateIpcConnection", closeStatus);
                status = closeStatus;
            }
        }
        delete pTracker;
    }
    return status;
}

STATUSCODE CIpcDepot::GetBoundDepotPort(uint16_t& ruiPort)
{
    ruiPort = 0;
    CAutoLock guard(sm_instanceLock);
    if (m_pTcpListenTransport == nullptr) {
        return IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT;
    }
    ruiPort = SockAddr::Port(m_pTcpListenTransport->getLocalAddr());
    return 0;
}

// ---------------------------------------------------------------------------
// Handlers

STATUSCODE CIpcDepot::registerMessageCBInterface(IPC_MESSAGE_TYPE_BITMAP msgTypeBitmap,
                                                 IIpcDepotMessageCB* pIpcDepotMsgCB)
{
    // Bit n of the bitmap stands for message type n, so a bitmap of 5 covers types 0 and 2. The
    // first pass only looks for types held by another handler and the second writes, which means a
    // refusal leaves the map unchanged; registering the same handler again is accepted.
    if (msgTypeBitmap == 0 || pIpcDepotMsgCB == nullptr) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    for (unsigned int type = 0; type < 32; ++type) {
        if ((msgTypeBitmap & (1u << type)) == 0) {
            continue;
        }
        const auto it = m_ipcDepotMsgCBMap.find(static_cast<IPC_MESSAGE_TYPE>(type));
        if (it != m_ipcDepotMsgCBMap.end() && it->second != pIpcDepotMsgCB) {
            return IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE;
        }
    }
    for (unsigned int type = 0; type < 32; ++type) {
        if ((msgTypeBitmap & (1u << type)) != 0) {
            m_ipcDepotMsgCBMap[static_cast<IPC_MESSAGE_TYPE>(type)] = pIpcDepotMsgCB;
        }
    }
    return 0;
}

STATUSCODE CIpcDepot::deregisterMessageCBInterface(IIpcDepotMessageCB* pIpcDepotMsgCB,
                                                   IPC_MESSAGE_TYPE_BITMAP msgTypeBitmap)
{
    if (pIpcDepotMsgCB == nullptr || msgTypeBitmap == 0) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    // Types in the bitmap that belong to another handler are left alone, and it is no error if
    // nothing matches. The test for type < 32 comes before the shift because shifting a 32-bit
    // value by 32 or more is undefined.
    for (auto it = m_ipcDepotMsgCBMap.begin(); it != m_ipcDepotMsgCBMap.end();) {
        const unsigned int type = static_cast<unsigned int>(it->first);
        if (it->second == pIpcDepotMsgCB && type < 32 && (msgTypeBitmap & (1u << type)) != 0) {
            it = m_ipcDepotMsgCBMap.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

IIpcDepotMessageCB* CIpcDepot::negotiationHandler() const
{
    const auto it = m_ipcDepotMsgCBMap.find(MESSAGE_TYPE_IPC_NEGOTIATION);
    return it == m_ipcDepotMsgCBMap.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Clients

bool CIpcDepot::isListed(const CIpcTransportTracker* pTracker) const
{
    if (pTracker == nullptr) {
        return false;
    }
    // Compares addresses without looking behind pTracker, so it can be asked about a pointer whose
    // tracker may be gone already.
    for (const CIpcTransportTracker* pEntry : m_transportTrackerList) {
        if (pEntry == pTracker) {
            return true;
        }
    }
    return false;
}

// Looks only at the granted bitmap. A client that has not negotiated has 0, so it passes
// APP_FILTER_NONE and the EXCL filters and fails the INCL ones. The return behind the switch
// covers values outside the enumeration.
bool CIpcDepot::matchesFilter(const CIpcTransportTracker* pTracker, APP_FILTER eTargetAppFilter)
{
    const IPC_MESSAGE_TYPE_BITMAP bitmap = pTracker->m_msgTypeBitmap;
    switch (eTargetAppFilter) {
    case APP_FILTER_NONE:
        return true;
    case APP_FILTER_EXCL_MASTER_APP:
        return !isMaster(bitmap);
    case APP_FILTER_EXCL_UI_APPS:
        return !isUserInterface(bitmap);
    case APP_FILTER_EXCL_MGMT_APP:
        return !isMgmt(bitmap);
    case APP_FILTER_INCL_MASTER_APP:
        return isMaster(bitmap);
    case APP_FILTER_INCL_UI_APPS:
        return isUserInterface(bitmap);
    case APP_FILTER_INCL_MGMT_APP:
        return isMgmt(bitmap);
    }
    return false;
}

// Indexes run from 1 to 0xFFFFFFFF and then start at 1 again; 0 is left out because
// OnIpcMessageReceived uses it for no client.
uint32_t CIpcDepot::takeReturnIpcIndex()
{
    const uint32_t index = m_uiIpcIndexGenerator;
    m_uiIpcIndexGenerator = index == 0xFFFFFFFF ? 1 : index + 1;
    return index;
}

// Deletion is deferred because the caller may be running inside a callback of this very transport,
// or in a loop over the list. Two flags are set: the tracker's own and the class-wide one without
// which cleanupDepot does nothing. Marking twice changes nothing.
STATUSCODE CIpcDepot::markTransportForDeletion(CIpcTransportTracker* pTracker)
{
    if (!isListed(pTracker)) {
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    }
    pTracker->m_bDelete = true;
    sm_bTransportsToDelete = true;
    return 0;
}

// For callers with no status to return. A null or unlisted tracker is only logged, so callbacks
// may pass their context pointer on unchecked.
void CIpcDepot::discardTransport(CIpcTransportTracker* pTracker)
{
    const STATUSCODE status = markTransportForDeletion(pTracker);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcDepot::markTransportForDeletion", status);
    }
}

STATUSCODE CIpcDepot::writeToTracker(CIpcTransportTracker* pTracker, CIpcMessage& rIpcMessage,
                                     unsigned int* puiRequestMsgId)
{
    const STATUSCODE status = pTracker->m_pIpcTransport->writeIpc(rIpcMessage, puiRequestMsgId);
    if (status == 0) {
        return 0;
    }
    // A would-block result keeps the client: its socket is full and it may catch up, so only this
    // message is reported as failed. Any other failure marks the client for deletion.
    if (status == SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK) {
        CAPPLOG_RC(DBG_Error, "CIpcTransport::writeIpc", status, "remote peer: %s",
                   pTracker->m_strApplicationName.c_str());
        return status;
    }
    CAPPLOG_RC(DBG_Error, "CIpcTransport::writeIpc", status, "remote peer: %s",
               pTracker->m_strApplicationName.c_str());
    const STATUSCODE markStatus = markTransportForDeletion(pTracker);
    CAPPLOG_RETURN_IF_FAILED("CIpcDepot::markTransportForDeletion", markStatus);
    return status;
}

STATUSCODE CIpcDepot::writeIpc(CIpcMessage& rIpcMessage, APP_FILTER eTargetAppFilter, unsigned int* puiRequestMsgId,
                               bool* pbTransportFound)
{
    if (m_pTcpListenTransport == nullptr) {
        return IPCDEPOT_ERROR_NOT_INITIALIZED;
    }
    if (pbTransportFound != nullptr) {
        *pbTransportFound = false;
    }

    // The index set by OnIpcMessageReceived brings a response back: if client 7 sent the request,
    // the response carries 7 and goes to that client only, whatever the filter or its types. If
    // that client has left or is marked, the result is IPCDEPOT_ERROR_UNKNOWN_TRANSPORT.
    if (rIpcMessage.IsResponse()) {
        const uint32_t uiReturnIndex = static_cast<uint32_t>(rIpcMessage.m_uiReturnIpcIndex);
        for (CIpcTransportTracker* pTracker : m_transportTrackerList) {
            if (pTracker == nullptr || pTracker->m_bDelete || pTracker->m_uiReturnIpcIndex != uiReturnIndex) {
                continue;
            }
            if (pbTransportFound != nullptr) {
                *pbTransportFound = true;
            }
            return writeToTracker(pTracker, rIpcMessage, nullptr);
        }
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    }

    const IPC_MESSAGE_TYPE type = rIpcMessage.GetMessageType();
    const IPC_MESSAGE_TYPE_BITMAP typeBit = 1u << type;
    // An answer is expected here, so the type must be one of the exclusive ones; otherwise several
    // clients could reply to one request.
    if (rIpcMessage.m_pIpcResponseCB != 0 && (typeBit & kExclusiveTypes) == 0) {
        return IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE;
    }

    STATUSCODE result = 0;
    // One client's failure does not stop the others from getting the message. writeToTracker may
    // mark a tracker but does not remove it, so the iteration stays valid. With no matching client
    // the result is 0, and only pbTransportFound tells the caller that nobody was reached.
    for (CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker == nullptr || pTracker->m_bDelete || (pTracker->m_msgTypeBitmap & typeBit) == 0 ||
            !matchesFilter(pTracker, eTargetAppFilter)) {
            continue;
        }
        if (pbTransportFound != nullptr) {
            *pbTransportFound = true;
        }
        const STATUSCODE status = writeToTracker(pTracker, rIpcMessage, puiRequestMsgId);
        // A full socket does not hide an earlier, harder failure.
        if (status != 0 && (result == 0 || status != SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK)) {
            result = status;
        }
    }
    return result;
}

// The depot does not record which transport sent the request, so all of them are asked, marked
// ones included.
void CIpcDepot::deregisterResponseInfo(unsigned int uiRequestMsgId)
{
    for (CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker != nullptr && pTracker->m_pIpcTransport != nullptr) {
            pTracker->m_pIpcTransport->deregisterResponseInfo(uiRequestMsgId);
        }
    }
}

void CIpcDepot::deregisterResponseInfo(const IIpcResponseCB* pIpcResponseCB)
{
    for (CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker != nullptr && pTracker->m_pIpcTransport != nullptr) {
            pTracker->m_pIpcTransport->deregisterResponseInfo(pIpcResponseCB);
        }
    }
}

// A client counts if it holds at least one of the given types, not all of them. Clients marked for
// deletion count until cleanupDepot removes them, here and in the two tests below.
unsigned int CIpcDepot::getRegisteredAppsCount(IPC_MESSAGE_TYPE_BITMAP msgTypeBitmap, APP_FILTER eTargetAppFilter)
{
    unsigned int count = 0;
    for (const CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker != nullptr && (pTracker->m_msgTypeBitmap & msgTypeBitmap) != 0 &&
            matchesFilter(pTracker, eTargetAppFilter)) {
            ++count;
        }
    }
    return count;
}

bool CIpcDepot::IsMasterAppRegistered()
{
    for (const CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker != nullptr && isMaster(pTracker->m_msgTypeBitmap)) {
            return true;
        }
    }
    return false;
}

bool CIpcDepot::IsMgmtAppRegistered()
{
    for (const CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker != nullptr && isMgmt(pTracker->m_msgTypeBitmap)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Deferred deletion

STATUSCODE CIpcDepot::cleanupDepot()
{
    // The flag is class-wide, so a call with nothing marked returns without acquiring the depot.
    if (!sm_bTransportsToDelete) {
        return 0;
    }
    CInstanceSmartPtr<CIpcDepot> ispDepot(acquireInstance());
    if (!ispDepot) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<CIpcDepot>", IPCDEPOT_ERROR_NO_INSTANCE);
        return IPCDEPOT_ERROR_NO_INSTANCE;
    }
    ispDepot->eliminateMarkedTransports();
    return 0;
}

// Closes and destroys the marked clients, announcing the registered ones among them to those that
// remain. The handler hears of departures only after the loop, at most once per kind, when the
// list is no longer being walked.
void CIpcDepot::eliminateMarkedTransports()
{
    bool bMasterDeparted = false;
    bool bMgmtDeparted = false;

    for (auto it = m_transportTrackerList.begin(); it != m_transportTrackerList.end();) {
        CIpcTransportTracker* pTracker = *it;
        if (pTracker == nullptr || !pTracker->m_bDelete) {
            ++it;
            continue;
        }
        // This transport is in the middle of its own read callback; deleting it now would pull the
        // object away from the running code.
        if (pTracker->m_pIpcTransport != nullptr && pTracker->m_pIpcTransport->m_bOnSocketReadCompleteIsExecuting) {
            ++it;
            continue;
        }
        it = m_transportTrackerList.erase(it);
        if (pTracker->m_pIpcTransport != nullptr) {
            const STATUSCODE status = pTracker->m_pIpcTransport->terminateIpcConnection(false, kCloseWaitMs);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CIpcTransport::terminateIpcConnection", status);
            }
        }
        // A client without granted types leaves silently. A departing master is announced with
        // kMasterDepartedBitmap, others with 0.
        if (pTracker->m_msgTypeBitmap != 0) {
            if (isMaster(pTracker->m_msgTypeBitmap)) {
                pTracker->m_msgTypeBitmap = kMasterDepartedBitmap;
                bMasterDeparted = true;
            } else {
                bMgmtDeparted = bMgmtDeparted || isMgmt(pTracker->m_msgTypeBitmap);
                pTracker->m_msgTypeBitmap = 0;
            }
            notifyTransportsOfNegotiation(pTracker, pTracker->m_msgTypeBitmap, pTracker->m_strApplicationName);
        }
        delete pTracker;
    }

    // A tracker whose transport was busy stays marked and goes with the
    // cleanup that follows the next marking.
    sm_bTransportsToDelete = false;

    IIpcDepotMessageCB* pHandler = negotiationHandler();
    if (pHandler != nullptr) {
        if (bMasterDeparted) {
            pHandler->OnMasterAppDeregistrationWithDepot();
        }
        if (bMgmtDeparted) {
            pHandler->OnMgmtAppDeregistrationWithDepot();
        }
    }
}

// Tells the registered clients what pSubject now holds; pSubject itself and clients without types
// are left out. A failed write is only logged here and, unlike in writeToTracker, does not mark
// the client.
void CIpcDepot::notifyTransportsOfNegotiation(const CIpcTransportTracker* pSubject,
                                              IPC_MESSAGE_TYPE_BITMAP msgTypeBitmap,
                                              const std::string& rstrApplicationName)
{
    for (CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker == nullptr || pTracker == pSubject || pTracker->m_bDelete || pTracker->m_msgTypeBitmap == 0) {
            continue;
        }
        const STATUSCODE status =
            pTracker->m_pIpcTransport->sendMessageTypes(true, msgTypeBitmap, rstrApplicationName, 0, 0);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CIpcTransportTracker::sendMessageTypes", status);
        }
    }
}

// ---------------------------------------------------------------------------
// Stalled clients

void CIpcDepot::onSweepTimer(void* pTimerUserContext, uint64_t /*ulTimerUserContext*/)
{
    static_cast<CIpcDepot*>(pTimerUserContext)->sweepStalledClients();
}

// Keeps per client the time at which a sweep first saw an unfinished frame, 0 meaning none.
// Unscaled example: seen at 5000, the client is still kept at 14000 and closed at 15000, when
// 10000 ms are reached. A sweep that finds no partial frame resets the time.
void CIpcDepot::sweepStalledClients()
{
    const uint64_t now = CTimeVal::MonotonicMs();
    const uint64_t limit = TestSeams::ScaledMs(kStallLimitMs);
    for (CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker == nullptr || pTracker->m_bDelete || pTracker->m_pIpcTransport == nullptr) {
            continue;
        }
        if (!pTracker->m_pIpcTransport->HoldsPartialFrame()) {
            pTracker->m_uiPartialSinceMs = 0;
        } else if (pTracker->m_uiPartialSinceMs == 0) {
            pTracker->m_uiPartialSinceMs = now;
        } else if (now - pTracker->m_uiPartialSinceMs >= limit) {
            CAPPLOG_DEBUG(DBG_Warning, "IPC client %u ('%s') has held a partial frame for %llu ms: closing it",
                          pTracker->m_uiReturnIpcIndex, pTracker->m_strApplicationName.c_str(),
                          static_cast<unsigned long long>(limit));
            discardTransport(pTracker);
        }
    }
    if (m_pSweepTimer != nullptr) {
        const STATUSCODE status = m_pSweepTimer->StartTimer(static_cast<unsigned long>(TestSeams::ScaledMs(kSweepPeriodMs)));
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTimer::StartTimer", status);
        }
    }
}

// ---------------------------------------------------------------------------
// Callbacks of the listener and the transports

void CIpcDepot::OnTransportInitiateComplete(STATUSCODE /*status*/)
{
    CAPPLOG_ERROR_RC("CIpcDepot::OnTransportInitiateComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

void CIpcDepot::OnSocketReadComplete(STATUSCODE, uint8_t*, unsigned int, void*)
{
    CAPPLOG_ERROR_RC("CIpcDepot::OnSocketReadComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

void CIpcDepot::OnSocketWriteComplete(STATUSCODE, uint8_t*, unsigned int, void*)
{
    CAPPLOG_ERROR_RC("CIpcDepot::OnSocketWriteComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

STATUSCODE CIpcDepot::OnSocketAcceptComplete(STATUSCODE acceptStatus, CAcceptedSocketInfo& rInfo)
{
    if (acceptStatus != 0) {
        // An aborted or otherwise failed accept concerns one connection
        // only: the listening socket stays bound to the agent port, where
        // every client looks for the depot, and keeps its waiting
        // connections.
        CAPPLOG_RC(DBG_Error, "CTcpListenTransport::OnSocketAcceptComplete", acceptStatus, "errno %d",
                   rInfo.getSocketError());
        return acceptStatus;
    }

    STATUSCODE status = 0;
    // The index is only read here and taken by takeReturnIpcIndex after success, so a failed
    // connection uses none up.
    CIpcTransportTracker* pTracker =
        new (std::nothrow) CIpcTransportTracker(status, this, rInfo, m_uiIpcIndexGenerator);
    if (pTracker == nullptr) {
        status = IPCDEPOT_ERROR_MEMALLOC_FAILED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcTransportTracker", status);
        delete pTracker;
        return status;
    }
    takeReturnIpcIndex();
    // Listed before the reads start, because OnIpcMessageReceived and markTransportForDeletion
    // accept only listed trackers.
    m_transportTrackerList.push_back(pTracker);

    status = pTracker->m_pIpcTransport->initiateIpcReads();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcTransport::initiateIpcReads", status);
        return markTransportForDeletion(pTracker);
    }
    return 0;
}

// Grants a client its message types. The request is decoded, checked against the clients already
// registered and cut down where needed; then the result is stored, announced to the others, sent
// back to the requester and, for a master or management app, reported to the handler.
void CIpcDepot::OnNegotiateMessageTypesRequest(CIpcMessage& rIpcMessage, void* pIpcUserContext)
{
    CIpcTransportTracker* pRequester = static_cast<CIpcTransportTracker*>(pIpcUserContext);
    if (m_pTrafficCB != nullptr && pRequester != nullptr) {
        m_pTrafficCB->OnClientFrame(pRequester->m_uiReturnIpcIndex, rIpcMessage);
    }

    STATUSCODE status = 0;
    CMessageTypeBitmapTlv request(status, rIpcMessage);
    IPC_MESSAGE_TYPE_BITMAP requested = 0;
    std::string strName;
    if (status != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv::CMessageTypeBitmapTlv", status);
    } else if ((status = request.GetMessageTypeBitmap(requested)) != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv::GetMessageTypeBitmap", status);
    } else {
        status = request.GetApplicationName(strName);
        // The name is optional: without the attribute it is empty, whereas other errors end in the
        // client being discarded.
        if (status == TLV_ERROR_NO_ATTRIBUTE) {
            strName.clear();
            status = 0;
        } else if (status != 0) {
            CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv::GetApplicationName", status);
        }
    }
    if (status != 0) {
        discardTransport(pRequester);
        return;
    }

    bool bFound = false;
    unsigned int uiSameName = 0;
    std::string strMasterName;
    // One pass over the others finds conflicts and confirms that the requester is listed. Marked
    // clients are skipped, so a departing master or management app blocks nobody, and the
    // requester's own earlier grant is skipped, so it can negotiate again.
    for (const CIpcTransportTracker* pTracker : m_transportTrackerList) {
        if (pTracker == nullptr || pTracker->m_bDelete) {
            continue;
        }
        if (pTracker == pRequester) {
            bFound = true;
            continue;
        }
        // Names compare equal when both are empty, so a request without a name also counts the
        // clients that have none yet.
        if (pTracker->m_strApplicationName == strName) {
            ++uiSameName;
        }
        if (isMaster(pTracker->m_msgTypeBitmap)) {
            strMasterName = pTracker->m_strApplicationName;
            if (isMaster(requested)) {
                CAPPLOG_DEBUG(DBG_Warning, "Negotiation by '%s' diminished due to '%s'", strName.c_str(),
                              strMasterName.c_str());
                // The second master loses the privilege but stays connected. With the connecting
                // bit gone as well, a management bit in the same request fails the companion test
                // below and is dropped too.
                requested &= ~(kMasterBit | kConnectingBit);
            }
        }
        // A second management app is refused altogether, unlike a second master: the client is
        // discarded before anything is stored or announced.
        if (isMgmt(pTracker->m_msgTypeBitmap) && isMgmt(requested)) {
            CAPPLOG_DEBUG(DBG_Error,
                          "A management app is already registered. Message type negotiation request discarded");
            discardTransport(pRequester);
            return;
        }
    }
    if (!bFound) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to validate the IPC transport. Message type negotiation request discarded");
        discardTransport(pRequester);
        return;
    }

    // A privilege asked for without all of its companion types is removed, while the other types
    // stay. Holding two of the three companions is not enough.
    if (isMaster(requested) && (requested & kPrivilegeCompanions) != kPrivilegeCompanions) {
        requested &= ~kMasterBit;
    }
    if (isMgmt(requested) && (requested & kPrivilegeCompanions) != kPrivilegeCompanions) {
        requested &= ~kMgmtBit;
    }

    uint32_t uiPolicy = 0;
    IIpcDepotMessageCB* pHandler = negotiationHandler();
    if (pHandler != nullptr) {
        pHandler->PopulateInfoForIPCNegotiation(uiPolicy);
    }

    // The grant is stored before the reply is sent. If the reply fails, a client holding any type
    // is therefore still announced as departed by the cleanup, to the others who have just been
    // told of it.
    pRequester->m_msgTypeBitmap = requested;
    if (pRequester->m_strApplicationName.empty()) {
        pRequester->m_strApplicationName = strName;
    }
    // The others know a client by its first name, the one its departure
    // will carry, whatever a later request calls it.
    notifyTransportsOfNegotiation(pRequester, requested, pRequester->m_strApplicationName);

    // The reply names the master found above, empty if there is no other, so a client whose
    // request was cut down learns who holds the privilege.
    status = pRequester->m_pIpcTransport->sendMessageTypes(false, requested, strMasterName, uiPolicy, uiSameName);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcTransport::sendMessageTypes", status);
        discardTransport(pRequester);
        return;
    }

    // Only the reduced bitmap counts: a client that asked for a privilege and lost it is not
    // reported. A renewed request that keeps the privilege is reported again.
    if (pHandler != nullptr) {
        if (isMaster(requested)) {
            pHandler->OnMasterAppRegistrationWithDepot(request);
        }
        if (isMgmt(requested)) {
            pHandler->OnMgmtAppRegistrationWithDepot(request);
        }
    }
}

// Takes a message or a read failure from a transport; pIpcUserContext is the tracker given at
// construction. A message goes to the handler of its type together with what the sender has been
// granted, and is answered as incapable when no handler is registered.
void CIpcDepot::OnIpcMessageReceived(long readStatus, CIpcMessage* pIpcMessage, void* pIpcUserContext)
{
    CIpcTransportTracker* pTracker = static_cast<CIpcTransportTracker*>(pIpcUserContext);
    if (readStatus != 0 || pIpcMessage == nullptr) {
        if (readStatus != IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN) {
            CAPPLOG_RC(DBG_Error, "CIpcTransport::OnSocketReadComplete", readStatus, "remote peer: %s",
                       pTracker != nullptr ? pTracker->m_strApplicationName.c_str() : "");
        }
        discardTransport(pTracker);
        // The tracker can still be read here, as discardTransport only marks it.
        if (m_pTrafficCB != nullptr && pTracker != nullptr) {
            m_pTrafficCB->OnClientReadEnded(pTracker->m_uiReturnIpcIndex, readStatus);
        }
        return;
    }
    if (m_pTrafficCB != nullptr && pTracker != nullptr) {
        m_pTrafficCB->OnClientFrame(pTracker->m_uiReturnIpcIndex, *pIpcMessage);
    }

    if (!isListed(pTracker)) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to validate the IPC transport. IPC message type %d, ID %d, discarded.",
                      static_cast<int>(pIpcMessage->GetMessageType()), static_cast<int>(pIpcMessage->m_uiMessageID));
        return;
    }

    // A request that expects an answer carries its sender's index, which
    // routes the answer back. Any other message keeps no index from the
    // wire: a client must not be able to name another client's index and
    // have an answer sent there, and 0 is no client's.
    if (!pIpcMessage->IsResponse()) {
        pIpcMessage->m_uiReturnIpcIndex = pIpcMessage->m_pIpcResponseCB != 0 ? pTracker->m_uiReturnIpcIndex : 0;
    }

    const IPC_MESSAGE_TYPE type = pIpcMessage->GetMessageType();
    bool bRespondIncapable = false;
    const auto it = m_ipcDepotMsgCBMap.find(type);
    if (it == m_ipcDepotMsgCBMap.end()) {
        CAPPLOG_DEBUG(DBG_Warning, "No handler registered for message type %d, ID %d, responding with incapable message.",
                      static_cast<int>(type), static_cast<int>(pIpcMessage->m_uiMessageID));
        bRespondIncapable = true;
    } else if (it->second == nullptr) {
        CAPPLOG_DEBUG(DBG_Error,
                      "Registered callback address for message type %d, ID %d, is NULL, responding with incapable "
                      "message.",
                      static_cast<int>(type), static_cast<int>(pIpcMessage->m_uiMessageID));
        bRespondIncapable = true;
    } else {
        const IPC_MESSAGE_TYPE_BITMAP bitmap = pTracker->m_msgTypeBitmap;
        // The handler learns the sender's privileges from the granted bitmap, not from the
        // message. bRespondIncapable is passed along as false and tested only after the call.
        it->second->OnIpcMessageReceivedAtDepot(*pIpcMessage, isMaster(bitmap), bitmap == kUserInterfaceBitmap,
                                                isMgmt(bitmap), bRespondIncapable);
    }

    if (bRespondIncapable) {
        const STATUSCODE status = sendIncapableResponse(pTracker, *pIpcMessage);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CIpcDepot::sendIncapableResponse", status);
        }
    }
}

STATUSCODE CIpcDepot::sendIncapableResponse(CIpcTransportTracker* pTracker, const CIpcMessage& rIpcMessage)
{
    // The answer carries the ID of the unhandled message as its value. It is written straight to
    // the sender's tracker instead of through writeIpc, so messages whose return index was set to
    // 0 get an answer too.
    CIpcResponseInfo responseInfo = rIpcMessage.GetResponseInfo();
    STATUSCODE status = 0;
    CAcknowledge ack(status, MESSAGE_ID_ACK_DEPOT_INCAPABLE, responseInfo);
    CAPPLOG_RETURN_IF_FAILED("CAcknowledge::CAcknowledge", status);
    status = ack.setAckValue(static_cast<int>(rIpcMessage.m_uiMessageID));
    CAPPLOG_RETURN_IF_FAILED("CAcknowledge::setAckValue", status);
    CIpcMessage* pFrame = frameOf(ack, "CAcknowledge::getIpcMessage", status);
    if (pFrame == nullptr) {
        return status;
    }
    // The frame is destroyed whether or not the write succeeded; writeToTracker has already logged
    // a failure and, unless the socket was merely full, marked the client.
    status = writeToTracker(pTracker, *pFrame, nullptr);
    pFrame->destroyIpcMessage();
    return status;
}
