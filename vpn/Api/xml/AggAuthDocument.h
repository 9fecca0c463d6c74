#pragma once
// One aggregate-authentication request as AggAuth built it: the document's
// text, or the refusal of a value the document cannot carry (a byte that is
// no XML character, a form field whose name is no XML name). A refused
// document has no text at all, so nothing of it can reach the gateway or the
// agent; the sender tells the user which field it was:
//
//   const AggAuthDocument reply = agg.CreateAuthReplyXML(answers, nullptr);
//   if (reply.refused()) {
//       // notice naming reply.refusedField; the attempt ends, nothing is sent
//   }
//   data.setAggAuthRequest(reply.text);
//
// Not convertible to a string: every sender has to look at the outcome.
#include <string>

#include "Common/Base/SecureString.h"

struct [[nodiscard]] AggAuthDocument {
    // The whole document; empty when refused.
    SecureString<std::string> text;
    // The field whose value could not be carried, by the name the user knows
    // it by (a form field's name, "group"); empty when nothing was refused.
    std::string refusedField;

    bool refused() const { return !refusedField.empty(); }
};
