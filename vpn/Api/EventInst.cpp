/*
 * Fills one event per constructor, setting only the fields its kind uses; the others keep the
 * class's defaults, which is what their getters then return.
 */
#include "Api/EventInst.h"

#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"

EventInst::EventInst(WMHint hint, WMHintReason hintReason) : me_hint(hint), me_hintReason(hintReason) {}

EventInst::EventInst(RequestKind kind, RequestOutcome outcome, const std::string& reason)
    : ms_Text(reason), me_requestKind(kind), me_requestOutcome(outcome)
{
}

EventInst::EventInst(const std::string& notice, MessageType type, bool bSensitive)
    : me_MessageType(type), mb_Sensitive(bSensitive)
{
    std::string translation;
    MsgCatalog::getMessage(notice.c_str(), translation);
    ms_Text = SecureString<std::string>(translation);
    // The catalogue writes into a plain string, so that copy is reset too; otherwise the text
    // would outlive the event's wiping one.
    SecureString<std::string>::Reset(translation);
}

EventInst::EventInst(const MsgWithArg& notice, MessageType type, bool bSensitive)
    : me_MessageType(type), mb_Sensitive(bSensitive)
{
    // The catalogue is handed a local copy, so the caller's notice stays untouched.
    MsgWithArg message(notice);
    std::string text;
    MsgCatalog::getMessage(message, text, true);
    ms_Text = SecureString<std::string>(text);
    SecureString<std::string>::Reset(text);
}

EventInst::EventInst(const VPNState& state, const VPNSubState& subState, const std::string& text)
    : ms_Text(text), me_state(state), me_subState(subState)
{
}
