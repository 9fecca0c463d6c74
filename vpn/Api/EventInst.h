#pragma once
// One queued event of the event manager: a notice, a window hint, a state or
// the end of an application's request. The text may be sensitive, so it lives
// in a wiping string.
#include <cstdint>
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
    // The end of an application's request, with its reason as the text.
    EventInst(RequestKind kind, RequestOutcome outcome, const std::string& reason);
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
    RequestKind getRequestKind() const { return me_requestKind; }
    RequestOutcome getRequestOutcome() const { return me_requestOutcome; }
    // When the event manager stored it, for the order across its queues.
    uint64_t sequence() const { return mu_sequence; }
    void setSequence(uint64_t sequence) { mu_sequence = sequence; }

private:
    SecureString<std::string> ms_Text;
    MessageType me_MessageType = MsgType_Status;
    VPNState me_state = UNKNOWN;
    VPNSubState me_subState = VPNSS_NORMAL;
    WMHint me_hint = MINIMIZE;
    WMHintReason me_hintReason = REASONUNKNOWN;
    bool mb_Sensitive = false;
    RequestKind me_requestKind = RequestKind_Connect;
    RequestOutcome me_requestOutcome = RequestOutcome_Done;
    uint64_t mu_sequence = 0;
};
