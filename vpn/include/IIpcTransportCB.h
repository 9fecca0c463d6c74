#pragma once
// The owners of an IPC transport. Every call comes on the thread that drives
// the transport's execution context. A frame handed to a callback belongs to
// the transport, which destroys it when the callback returns; a receiver that
// keeps it makes a copy (CIpcMessage::copyIpcMessage).
#include <cstdint>
#include <string>

class CIpcMessage;

// Bit n set: IPC_MESSAGE_TYPE n accepted.
typedef uint32_t IPC_MESSAGE_TYPE_BITMAP;

class IIpcTransportBaseCB {
public:
    // A complete frame with status 0, or a failure with a null frame; after a
    // failure the transport reads nothing more and the owner terminates it.
    virtual void OnIpcMessageReceived(long status, CIpcMessage* pIpcMessage, void* pIpcUserContext) = 0;
    virtual ~IIpcTransportBaseCB() = default;
};

// The connecting side (the client library's IPC thread).
class IIpcTransportCB : public IIpcTransportBaseCB {
public:
    ~IIpcTransportCB() override = default;
    // The agent's answer to the message-type negotiation, or the failure that
    // ended the connection while the answer was awaited (bitmap 0).
    virtual void OnNegotiateMessageTypesComplete(long status, unsigned int messageTypeBitmap,
                                                 std::string& rApplicationName, unsigned int uiActiveClientPolicy,
                                                 unsigned int uiNumSameAppRegistration, void* pIpcUserContext) = 0;
    // The agent's notice that another application negotiated.
    virtual void OnOtherApplicationNegotiation(unsigned int messageTypeBitmap, std::string& rApplicationName,
                                               void* pIpcUserContext) = 0;
};

// The accepting side (the agent's depot).
class IIpcTransportDepotCB : public IIpcTransportBaseCB {
public:
    ~IIpcTransportDepotCB() override = default;
    virtual void OnNegotiateMessageTypesRequest(CIpcMessage& rIpcMessage, void* pIpcUserContext) = 0;
};
