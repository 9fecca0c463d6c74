#pragma once
// The public prompt field. All data and logic are in PromptEntryBase; this
// class adds the well-known field names that every part of the library uses
// as keys.
#include <string>

#include "Api/Prompt/PromptEntryBase.h"

class PromptEntry : public PromptEntryBase {
public:
    PromptEntry(std::string PromptName, std::string PromptLabel, PromptType promptType,
                const std::string& DefaultValue, ApiStringMap LabelValues);
    ~PromptEntry() override;

    // A new field with every value of this one, owned by the caller.
    PromptEntry* clone() const { return new PromptEntry(*this); }

    static const std::string Username;
    static const std::string Password;
    static const std::string SecondaryUsername;
    static const std::string SecondaryPassword;
    static const std::string GroupList;
    static const std::string Banner;
    static const std::string Pin;
    static const std::string VerifyPin;
    static const std::string NetAccess;

private:
    PromptEntry(const PromptEntry& other) = default;
};
