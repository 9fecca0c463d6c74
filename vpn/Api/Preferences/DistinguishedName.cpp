/*
 * Holds the fixed texts of a distinguished-name rule, the comparison settings a fresh rule starts
 * with, and two checks. One check asks whether a rule is complete, the other whether an attribute
 * name is known; neither calls the other or changes the rule.
 */
#include "Api/Preferences/DistinguishedName.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "Common/Logging/CAppLog.h"

const std::string DistinguishedName::DistinguishedNm = "DistinguishedName";
const std::string DistinguishedName::DistinguishedNmDef = "DistinguishedNameDefinition";
const std::string DistinguishedName::Wildcard = "Wildcard";
const std::string DistinguishedName::MatchCase = "MatchCase";
const std::string DistinguishedName::Oper = "Operator";
const std::string DistinguishedName::DefinitionName = "Name";
const std::string DistinguishedName::DefinitionPattern = "Pattern";
const std::string DistinguishedName::Enabled = "Enabled";
const std::string DistinguishedName::Disabled = "Disabled";
const std::string DistinguishedName::Equal = "Equal";
const std::string DistinguishedName::NotEqual = "NotEqual";

// A rule that is given only a name and a pattern keeps these settings: Equal, Wildcard Disabled
// and MatchCase Enabled.
DistinguishedName::DistinguishedName()
    : ms_OperatorValue(Equal), ms_WildcardValue(Disabled), ms_MatchCaseValue(Enabled)
{
}

bool DistinguishedName::isValid() const { return !ms_DefinitionName.empty() && !ms_DefinitionPattern.empty(); }

bool DistinguishedName::isDNValid(const std::string& name) const
{
    // One table for every instance: a certificate match in every profile
    // would otherwise build its own copy of the same names.
    static const char* const kNames[] = {"CN", "DC", "SN", "GN", "N", "I", "GENQ", "DNQ",
                                         "C",  "L",  "SP", "ST", "O", "OU", "T", "EA"};
    static const std::string kIssuerPrefix = "ISSUER-";
    // Names shorter than the 7-character prefix simply fail to match it. "ISSUER-CN" is looked up
    // as "CN", while "ISSUER-" alone leaves an empty text and counts as unrecognized.
    const bool issuer = name.compare(0, kIssuerPrefix.size(), kIssuerPrefix) == 0;
    const std::string_view bare = std::string_view(name).substr(issuer ? kIssuerPrefix.size() : 0);
    // The string_view makes this compare contents, not pointers, and case counts: "cn" is not
    // found.
    if (std::find(std::begin(kNames), std::end(kNames), bare) != std::end(kNames)) {
        return true;
    }
    CAPPLOG_RC(DBG_Warning, "DistinguishedName::isDNValid", 0, "%s",
               ("Unrecognized distinguished name <" + name + "> found.  Using anyway.").c_str());
    return false;
}
