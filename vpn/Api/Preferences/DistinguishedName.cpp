#include "Api/Preferences/DistinguishedName.h"

#include <algorithm>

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

DistinguishedName::DistinguishedName()
    : ms_OperatorValue(Equal), ms_WildcardValue(Disabled), ms_MatchCaseValue(Enabled)
{
    static const char* const kNames[] = {"CN", "DC", "SN", "GN", "N", "I", "GENQ", "DNQ",
                                         "C",  "L",  "SP", "ST", "O", "OU", "T", "EA"};
    for (const char* name : kNames) {
        msl_ValidDN.emplace_back(name);
    }
    for (const char* name : kNames) {
        msl_ValidDN.emplace_back(std::string("ISSUER-") + name);
    }
}

bool DistinguishedName::isValid() const { return !ms_DefinitionName.empty() && !ms_DefinitionPattern.empty(); }

bool DistinguishedName::isDNValid(const std::string& name) const
{
    if (std::find(msl_ValidDN.begin(), msl_ValidDN.end(), name) != msl_ValidDN.end()) {
        return true;
    }
    CAPPLOG_RC(DBG_Warning, "DistinguishedName::isDNValid", 0, "%s",
               ("Unrecognized distinguished name <" + name + "> found.  Using anyway.").c_str());
    return false;
}
