#pragma once
// An IPC frame held by one owner. A frame is released only through
// destroyIpcMessage (it wipes its bytes), never by delete: this pointer type
// does that when its owner lets go.
//
//   CIpcMessage* copy = nullptr;
//   if (message.copyIpcMessage(copy) == 0) queue.push_back(OwnedIpcMessage(copy));
#include <memory>

#include "Common/TLV/CIpcMessage.h"

struct IpcMessageRelease {
    void operator()(CIpcMessage* message) const { message->destroyIpcMessage(); }
};

using OwnedIpcMessage = std::unique_ptr<CIpcMessage, IpcMessageRelease>;
