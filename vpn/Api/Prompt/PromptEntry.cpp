/*
 * Defines the key strings by which fields are looked up, and passes construction on to the base
 * class.
 */
#include "Api/Prompt/PromptEntry.h"

const std::string PromptEntry::Username = "username";
const std::string PromptEntry::Password = "password";
const std::string PromptEntry::SecondaryUsername = "secondary_username";
const std::string PromptEntry::SecondaryPassword = "secondary_password";
// setTunnelGroup and getMessage find the group field by this exact key; in a set without it no
// group can be selected and the certificate message is not used.
const std::string PromptEntry::GroupList = "group_list";
const std::string PromptEntry::Banner = "banner";
const std::string PromptEntry::Pin = "pin";
const std::string PromptEntry::VerifyPin = "verify_pin";
const std::string PromptEntry::NetAccess = "net_access";

PromptEntry::PromptEntry(std::string PromptName, std::string PromptLabel, PromptType promptType,
                         const std::string& DefaultValue, ApiStringMap LabelValues)
    : PromptEntryBase(std::move(PromptName), std::move(PromptLabel), promptType, DefaultValue,
                      std::move(LabelValues))
{
}

PromptEntry::~PromptEntry() = default;
