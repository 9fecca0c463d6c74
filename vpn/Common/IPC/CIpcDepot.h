#pragma once
// The agent side of the IPC protocol: the process-wide depot that listens on
// the loopback address for IPC clients, keeps one tracker per connected
// client, negotiates which message types each client receives, hands inbound
// messages to the handler registered for their type (answering those nobody
// serves with an "incapable" acknowledgement), and writes outbound messages
// to one client (a response, found by its return index) or to every client
// holding the message's type.
//
// Everything but the instance management runs on the thread that drives the
// execution context given to initiateIpcListening: the tracker list and the
// handler map have no lock of their own. Trackers are never deleted inside
// their own transport's callbacks; they are marked and removed by
// cleanupDepot, which the owner calls on the depot's thread.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "Common/TLV/CIpcMessage.h"
#include "Common/IPC/CIpcTransport.h"
#include "Common/IPC/CTcpListenTransport.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Utility/CRefCountedSingleton.h"
#include "Common/Event/CTimer.h"
#include "IpcDepotId.h"
#include "IpcMessageIds.h"
#include "StatusCode.h"
#include "errors/IPCDEPOTErrors.h"

class CMessageTypeBitmapTlv;

// Implemented by the agent's components; one handler per message type.
class IIpcDepotMessageCB {
public:
    // An inbound message and three facts about its sender: it is the master
    // application, it was granted exactly the user-interface bitmap (1305),
    // it is the management application. Setting rbRespondIncapable asks the
    // depot to answer with the incapable acknowledgement. The frame belongs
    // to the transport; a handler that keeps it copies it.
    virtual void OnIpcMessageReceivedAtDepot(CIpcMessage& rIpcMessage, bool bFromMasterApp, bool bFromUIApp,
                                             bool bFromMgmtApp, bool& rbRespondIncapable) = 0;
    // The calls below go to the handler of the negotiation type (5).
    virtual void OnMasterAppRegistrationWithDepot(CMessageTypeBitmapTlv& rRequest) = 0;
    virtual void OnMasterAppDeregistrationWithDepot() = 0;
    virtual void OnMgmtAppRegistrationWithDepot(CMessageTypeBitmapTlv& rRequest) = 0;
    virtual void OnMgmtAppDeregistrationWithDepot() = 0;
    // The active client policy bits of a registration answer.
    virtual void PopulateInfoForIPCNegotiation(uint32_t& ruiActiveClientPolicy) = 0;
    virtual ~IIpcDepotMessageCB() = default;
};

// Sees what clients send before the depot acts on it: every frame the
// transports deliver (negotiation requests included) and the end of each
// client's reading. For tools that record the traffic; no decision of the
// depot depends on it. uiClientIndex is the client's return index.
class IIpcDepotTrafficCB {
public:
    virtual void OnClientFrame(uint32_t uiClientIndex, const CIpcMessage& rIpcMessage) = 0;
    virtual void OnClientReadEnded(uint32_t uiClientIndex, STATUSCODE readStatus) = 0;
    virtual ~IIpcDepotTrafficCB() = default;
};

class CIpcDepot : public IListenSocketTransportCB,
                  public IIpcTransportDepotCB,
                  public CRefCountedSingleton<CIpcDepot> {
    friend class CRefCountedSingleton<CIpcDepot>;

public:
    // Which clients a depot write reaches.
    enum APP_FILTER {
        APP_FILTER_NONE = 0,
        APP_FILTER_EXCL_MASTER_APP = 1,
        APP_FILTER_EXCL_UI_APPS = 2,
        APP_FILTER_EXCL_MGMT_APP = 3,
        APP_FILTER_INCL_MASTER_APP = 4,
        APP_FILTER_INCL_UI_APPS = 5,
        APP_FILTER_INCL_MGMT_APP = 6,
    };

    // One connected client.
    class CIpcTransportTracker {
    public:
        // Creates the client's transport over the accepted socket with the
        // depot as its callback and the tracker as its user value.
        CIpcTransportTracker(STATUSCODE& rStatus, IIpcTransportDepotCB* pIpcTransportDepotCB,
                             CAcceptedSocketInfo& rAcceptedSocketInfo, uint32_t uiReturnIpcIndex);
        virtual ~CIpcTransportTracker();
        CIpcTransportTracker(const CIpcTransportTracker&) = delete;
        CIpcTransportTracker& operator=(const CIpcTransportTracker&) = delete;

        CIpcTransport* m_pIpcTransport;
        IPC_MESSAGE_TYPE_BITMAP m_msgTypeBitmap;  // 0 until negotiated
        std::string m_strApplicationName;
        bool m_bDelete;
        uint32_t m_uiReturnIpcIndex;
        uint64_t m_uiPartialSinceMs;   // monotonic; 0 while no partial frame has been seen
    };

    // The listening port of a depot; needs no instance.
    static STATUSCODE GetDepotPort(IPCDEPOT_ID ipcDepotID, uint16_t& ruiPort);

    static STATUSCODE CreateSingletonInstance(CIpcDepot*& rpIpcDepot);
    static STATUSCODE GetDepotToken(std::string& rstrToken);
    // Removes the trackers marked for deletion whose transports are not
    // inside a read callback.
    static STATUSCODE cleanupDepot();

    STATUSCODE initiateIpcListening(CExecutionContext::INSTANCE_ID executionContextId, IPCDEPOT_ID ipcDepotID);
    STATUSCODE terminateIpcListening();
    STATUSCODE GetBoundDepotPort(uint16_t& ruiPort);

    STATUSCODE registerMessageCBInterface(IPC_MESSAGE_TYPE_BITMAP msgTypeBitmap, IIpcDepotMessageCB* pIpcDepotMsgCB);
    STATUSCODE deregisterMessageCBInterface(IIpcDepotMessageCB* pIpcDepotMsgCB, IPC_MESSAGE_TYPE_BITMAP msgTypeBitmap);
    void setTrafficObserver(IIpcDepotTrafficCB* pTrafficCB) { m_pTrafficCB = pTrafficCB; }

    STATUSCODE writeIpc(CIpcMessage& rIpcMessage, APP_FILTER eTargetAppFilter, unsigned int* puiRequestMsgId,
                        bool* pbTransportFound);
    void deregisterResponseInfo(unsigned int uiRequestMsgId);
    void deregisterResponseInfo(const IIpcResponseCB* pIpcResponseCB);
    unsigned int getRegisteredAppsCount(IPC_MESSAGE_TYPE_BITMAP msgTypeBitmap, APP_FILTER eTargetAppFilter);
    bool IsMasterAppRegistered();
    bool IsMgmtAppRegistered();

    // Socket-transport callbacks the depot does not use; each only logs.
    void OnTransportInitiateComplete(STATUSCODE status) override;
    void OnSocketReadComplete(STATUSCODE status, uint8_t* pBuffer, unsigned int uiBytes, void* pUserContext) override;
    void OnSocketWriteComplete(STATUSCODE status, uint8_t* pBuffer, unsigned int uiBytes,
                               void* pUserContext) override;

    STATUSCODE OnSocketAcceptComplete(STATUSCODE acceptStatus, CAcceptedSocketInfo& rInfo) override;
    void OnIpcMessageReceived(long readStatus, CIpcMessage* pIpcMessage, void* pIpcUserContext) override;
    void OnNegotiateMessageTypesRequest(CIpcMessage& rIpcMessage, void* pIpcUserContext) override;

private:
    explicit CIpcDepot(STATUSCODE& rStatus);
    ~CIpcDepot() override;

    typedef std::list<CIpcTransportTracker*> TrackerList;

    bool isListed(const CIpcTransportTracker* pTracker) const;
    STATUSCODE markTransportForDeletion(CIpcTransportTracker* pTracker);
    // Marks the client for deletion; a client not in the list is logged.
    void discardTransport(CIpcTransportTracker* pTracker);
    void eliminateMarkedTransports();
    void notifyTransportsOfNegotiation(const CIpcTransportTracker* pSubject, IPC_MESSAGE_TYPE_BITMAP msgTypeBitmap,
                                       const std::string& rstrApplicationName);
    STATUSCODE sendIncapableResponse(CIpcTransportTracker* pTracker, const CIpcMessage& rIpcMessage);
    // Writes through one client's transport; a failure other than a full
    // socket marks the client for deletion.
    STATUSCODE writeToTracker(CIpcTransportTracker* pTracker, CIpcMessage& rIpcMessage,
                              unsigned int* puiRequestMsgId);
    static bool matchesFilter(const CIpcTransportTracker* pTracker, APP_FILTER eTargetAppFilter);
    IIpcDepotMessageCB* negotiationHandler() const;
    uint32_t takeReturnIpcIndex();
    // Closes clients that hold the loop's descriptors without using them:
    // stopped in the middle of a frame for too long. Runs on a timer.
    static void onSweepTimer(void* pTimerUserContext, uint64_t ulTimerUserContext);
    void sweepStalledClients();

    static inline bool sm_bTransportsToDelete = false;

    CTcpListenTransport* m_pTcpListenTransport;
    CExecutionContext* m_pExecutionContext;  // acquired while listening; holds the sweep timer's list
    CTimer* m_pSweepTimer;
    uint32_t m_uiIpcIndexGenerator;
    std::string m_strToken;
    TrackerList m_transportTrackerList;
    std::map<IPC_MESSAGE_TYPE, IIpcDepotMessageCB*> m_ipcDepotMsgCBMap;
    IIpcDepotTrafficCB* m_pTrafficCB;
};
