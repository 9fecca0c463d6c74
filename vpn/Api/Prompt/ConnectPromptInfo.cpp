/*
 * Construction, copying and assignment just forward to the base class, whose assignment operator
 * does the field-by-field work for both ways of copying.
 */
#include "Api/Prompt/ConnectPromptInfo.h"

ConnectPromptInfo::ConnectPromptInfo(std::string defaultSubmitButtonName)
    : ConnectPromptInfoBase(std::move(defaultSubmitButtonName))
{
}

ConnectPromptInfo::ConnectPromptInfo(const ConnectPromptInfo& other) : ConnectPromptInfoBase(other) {}

ConnectPromptInfo& ConnectPromptInfo::operator=(const ConnectPromptInfo& other)
{
    ConnectPromptInfoBase::operator=(other);
    return *this;
}

ConnectPromptInfo::~ConnectPromptInfo() = default;
