#pragma once
// A text for the user, sent by the agent in one or more parts, each of which
// may be marked for translation.
#include <string>

#include "Common/TLV/CIPCTLV.h"

enum USER_MESSAGE_TYPE : unsigned short {
    UMT_ERROR = 1,
    UMT_WARNING = 2,
    UMT_INFORMATION = 3,
    UMT_STATUS = 4,
    UMT_TERMINATE_REASON_UNKNOWN = 5,
    UMT_DEPLOYMENT_STATUS = 6,
    UMT_TERMINATE_REASON_SERVICE_STOPPED = 7,
    UMT_ALERT = 8,
    UMT_EPHEMERAL_ALERT = 9,
};

class CUserMessageTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_MESSAGE_TYPE = 1,  // basic value: USER_MESSAGE_TYPE
        TYPE_MESSAGE_TEXT = 2,
        TYPE_MESSAGE_ARGUMENT = 3,
        TYPE_MESSAGE_ARGUMENT_COUNT = 4,
        TYPE_MESSAGE_MSG = 5,                 // string, one per part
        TYPE_MESSAGE_MSG_TRANSLATE_FLAG = 6,  // basic value, one per part
        TYPE_MESSAGE_MSG_COUNT = 7,           // basic value
        TYPE_MESSAGE_PROGRESS_PERCENTAGE = 8,
    };

    // A user message of the given type (1 to 9, checked before anything is
    // added).
    CUserMessageTlv(long& rStatus, USER_MESSAGE_TYPE messageType);
    // A received user message: id 5 and type 3 only.
    CUserMessageTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    // Appends one part and its translate flag.
    long AddMessage(const std::string& text, bool bTranslate);
    // The index-th part. The flag is written only when its attribute is
    // read; a part without a readable flag is still read (its status is the
    // text's).
    long GetMessage(unsigned int index, std::string& text, bool& bTranslate) const;
};
