#pragma once
// The public prompt set. All data and logic are in ConnectPromptInfoBase;
// copies are deep.
#include <string>

#include "Api/Prompt/ConnectPromptInfoBase.h"
#include "Api/Prompt/PromptEntry.h"

class ConnectPromptInfo : public ConnectPromptInfoBase {
public:
    explicit ConnectPromptInfo(std::string defaultSubmitButtonName);
    ConnectPromptInfo(const ConnectPromptInfo& other);
    ConnectPromptInfo& operator=(const ConnectPromptInfo& other);
    ~ConnectPromptInfo() override;
};
