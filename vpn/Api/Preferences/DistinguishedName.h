#pragma once
// One distinguished-name rule of a profile's certificate match: the name of a
// subject or issuer attribute, the pattern to compare it with, and how to
// compare (operator, wildcard, case). Values are stored as the profile gives
// them; the certificate match formats them into its criteria text.
#include <list>
#include <string>

class DistinguishedName {
public:
    static const std::string DistinguishedNm;
    static const std::string DistinguishedNmDef;
    static const std::string Wildcard;
    static const std::string MatchCase;
    static const std::string Oper;
    static const std::string DefinitionName;
    static const std::string DefinitionPattern;
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Equal;
    static const std::string NotEqual;

    DistinguishedName();
    virtual ~DistinguishedName() = default;

    void setOperatorValue(const std::string& value) { ms_OperatorValue = value; }
    const std::string& getOperatorValue() const { return ms_OperatorValue; }
    void setWildcardValue(const std::string& value) { ms_WildcardValue = value; }
    const std::string& getWildcardValue() const { return ms_WildcardValue; }
    void setMatchCaseValue(const std::string& value) { ms_MatchCaseValue = value; }
    const std::string& getMatchCaseValue() const { return ms_MatchCaseValue; }
    void setDefinitionName(const std::string& value) { ms_DefinitionName = value; }
    const std::string& getDefinitionName() const { return ms_DefinitionName; }
    void setDefinitionPattern(const std::string& value) { ms_DefinitionPattern = value; }
    const std::string& getDefinitionPattern() const { return ms_DefinitionPattern; }

    // Both a name and a pattern are present.
    bool isValid() const;
    // The name is one of the 32 recognised attribute names; any other is
    // logged as a warning.
    bool isDNValid(const std::string& name) const;

private:
    std::string ms_OperatorValue;
    std::string ms_WildcardValue;
    std::string ms_MatchCaseValue;
    std::string ms_DefinitionName;
    std::string ms_DefinitionPattern;
};
