#pragma once
// One queued event of the event manager: a notice, a window hint or a state.
// The text may be sensitive, so it lives in a wiping string.
#include <string>

#include "Api/ClientIfcTypes.h"
#include "Common/Base/SecureString.h"

class MsgWithArg;

class EventInst {
public:
    EventInst(WMHint hint, WMHintReason hintReason);
    // The notice is translated through the message catalogue.
    EventInst(const std::string& notice, MessageType type, bool bSensitive);
    EventInst(const MsgWithArg& notice, MessageType type, bool bSensitive);
    // The state text as given, not translated.
    EventInst(const VPNState& state, const VPNSubState& subState, const std::string& text);
    // A request's progress, queued among the states.
    explicit EventInst(RequestProgress progress);
    virtual ~EventInst() = default;

    EventInst(const EventInst&) = delete;
    EventInst& operator=(const EventInst&) = delete;

    const std::string& getText() const { return ms_Text; }
    MessageType getMessageType() const { return me_MessageType; }
    VPNState getVPNState() const { return me_state; }
    VPNSubState getVPNSubState() const { return me_subState; }
    WMHint getWMHint() const { return me_hint; }
    WMHintReason getWMHintReason() const { return me_hintReason; }
    bool IsSensitive() const { return mb_Sensitive; }
    bool isRequestProgress() const { return mb_RequestProgress; }
    RequestProgress getRequestProgress() const { return me_progress; }

private:
    SecureString<std::string> ms_Text;
    MessageType me_MessageType = MsgType_Status;
    VPNState me_state = UNKNOWN;
    VPNSubState me_subState = VPNSS_NORMAL;
    WMHint me_hint = MINIMIZE;
    WMHintReason me_hintReason = REASONUNKNOWN;
    bool mb_Sensitive = false;
    bool mb_RequestProgress = false;
    RequestProgress me_progress = RequestProgress_ConnectStarting;
};
