/*
 * Collects the certificate selection rules of a profile from parse events and renders them as
 * comma-separated criteria texts. Values go either to the simple key lists or, while a
 * distinguished name definition is current, to the rule object created last. The pending element
 * name, the container flag and the pointer to the current rule tie the calls together, so events
 * have to come in the order of the profile. Known keys are checked when read and translated when
 * formatted. One refused rule makes the whole set of criteria fail instead of matching more
 * loosely.
 */
#include "Api/Preferences/CertificateMatch.h"

#include "Api/Preferences/DistinguishedName.h"
#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

const std::string CertificateMatch::MatchKey = "MatchKey";
const std::string CertificateMatch::ExtendedMatchKey = "ExtendedMatchKey";
const std::string CertificateMatch::CustomExtendedMatchKey = "CustomExtendedMatchKey";
const std::string CertificateMatch::MatchOnlyCertsWithEKU = "MatchOnlyCertsWithEKU";
const std::string CertificateMatch::MatchOnlyCertsWithKU = "MatchOnlyCertsWithKU";

CertificateMatch::CertificateMatch() = default;

const ApiStringMap& CertificateMatch::matchKeys()
{
    // isMatchKeyValid and getFormattedMatchKey share this table, so a name that was accepted also
    // has a translation.
    static const ApiStringMap keys{{"Decipher_Only", "0"},     {"Encipher_Only", "1"},     {"CRL_Sign", "2"},
                                   {"Key_Cert_Sign", "3"},     {"Key_Agreement", "4"},     {"Data_Encipherment", "5"},
                                   {"Key_Encipherment", "6"},  {"Non_Repudiation", "7"},   {"Digital_Signature", "8"}};
    return keys;
}

const ApiStringMap& CertificateMatch::extendedMatchKeys()
{
    // Dotted object identifiers of extended key usages. IKEIntermediate lies outside the
    // 1.3.6.1.5.5.7.3 branch that the other ten share. A usage not listed here can be given
    // through CustomExtendedMatchKey.
    static const ApiStringMap keys{{"ServerAuth", "1.3.6.1.5.5.7.3.1"},     {"ClientAuth", "1.3.6.1.5.5.7.3.2"},
                                   {"CodeSign", "1.3.6.1.5.5.7.3.3"},       {"EmailProtect", "1.3.6.1.5.5.7.3.4"},
                                   {"IPSecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"IPSecTunnel", "1.3.6.1.5.5.7.3.6"},
                                   {"IPSecUser", "1.3.6.1.5.5.7.3.7"},      {"TimeStamp", "1.3.6.1.5.5.7.3.8"},
                                   {"OCSPSign", "1.3.6.1.5.5.7.3.9"},       {"DVCS", "1.3.6.1.5.5.7.3.10"},
                                   {"IKEIntermediate", "1.3.6.1.5.5.8.2.2"}};
    return keys;
}

CertificateMatch::~CertificateMatch() = default;

// Copies member by member because a list of unique_ptr cannot be copied as a whole; a new member
// has to be added here or the clone loses it.
std::unique_ptr<CertificateMatch> CertificateMatch::clone() const
{
    // Every member, the rule being read included.
    std::unique_ptr<CertificateMatch> copy = std::make_unique<CertificateMatch>();
    copy->ms_ActiveElement = ms_ActiveElement;
    copy->msl_MatchKey = msl_MatchKey;
    copy->msl_ExtendedMatchKey = msl_ExtendedMatchKey;
    copy->msl_CustomMatchKey = msl_CustomMatchKey;
    for (const std::unique_ptr<DistinguishedName>& rule : mol_DistinguishedName) {
        copy->mol_DistinguishedName.push_back(std::make_unique<DistinguishedName>(*rule));
        // The pointer must lead to the clone's own rule. Taking over the source's pointer would
        // let later events on the clone change the source, and would dangle once the source is
        // gone.
        if (rule.get() == mo_CurrentDistinguishedName) {
            copy->mo_CurrentDistinguishedName = copy->mol_DistinguishedName.back().get();
        }
    }
    copy->mb_DistinguishedName = mb_DistinguishedName;
    copy->mb_MatchOnlyCertsWithEKU = mb_MatchOnlyCertsWithEKU;
    copy->mb_MatchOnlyCertsWithKU = mb_MatchOnlyCertsWithKU;
    // Without this flag the clone would offer the remaining rules as if none had been refused.
    copy->mb_RefusedRule = mb_RefusedRule;
    return copy;
}

void CertificateMatch::setActiveElement(const std::string& elementName)
{
    ms_ActiveElement = elementName;
    if (elementName == DistinguishedName::DistinguishedNm) {
        mb_DistinguishedName = true;
        // A definition met before this container stays out of reach.
        mo_CurrentDistinguishedName = nullptr;
    } else if (elementName == DistinguishedName::DistinguishedNmDef) {
        mol_DistinguishedName.push_back(std::make_unique<DistinguishedName>());
        // Not an owner: the list holds the rule, and adding further rules does not move it.
        mo_CurrentDistinguishedName = mol_DistinguishedName.back().get();
    }
}

bool CertificateMatch::acceptRuleText(const char* what, const std::string& value)
{
    // The certificate layer reads the rules as one comma-separated text and
    // has no escape: a comma would split this rule into a looser one.
    if (value.find(',') == std::string::npos) {
        return true;
    }
    CAPPLOG_RC(DBG_Error, "CertificateMatch::setActiveElementValue", GLOBAL_ERROR_BAD_PARAMETER,
               "Distinguished name %s <%s> holds a comma. Refused; no certificate will match this profile.", what,
               value.c_str());
    // Nothing here sets the flag back, so one refusal lasts for the life of the object and passes
    // to its clones. Name O with pattern "East, West" would give "O=East, West", read as the
    // looser rule "O=East" and a stray " West".
    mb_RefusedRule = true;
    return false;
}

void CertificateMatch::setActiveElementValue(const std::string& elementValue)
{
    if (ms_ActiveElement.empty()) {
        return;
    }
    // While a rule is current only its name and pattern are taken; any other element inside the
    // container is ignored.
    if (mb_DistinguishedName && mo_CurrentDistinguishedName != nullptr) {
        if (ms_ActiveElement == DistinguishedName::DefinitionName) {
            if (acceptRuleText("name", elementValue)) {
                mo_CurrentDistinguishedName->isDNValid(elementValue);
                mo_CurrentDistinguishedName->setDefinitionName(elementValue);
            }
        } else if (ms_ActiveElement == DistinguishedName::DefinitionPattern) {
            if (acceptRuleText("pattern", elementValue)) {
                mo_CurrentDistinguishedName->setDefinitionPattern(elementValue);
            }
        }
    } else if (ms_ActiveElement == MatchKey) {
        // Unknown names are logged and dropped here, so the list holds only names the table can
        // translate. Repeated names stay.
        if (isMatchKeyValid(elementValue)) {
            msl_MatchKey.push_back(elementValue);
        }
    } else if (ms_ActiveElement == ExtendedMatchKey) {
        if (isExtMatchKeyValid(elementValue)) {
            msl_ExtendedMatchKey.push_back(elementValue);
        }
    } else if (ms_ActiveElement == CustomExtendedMatchKey) {
        msl_CustomMatchKey.push_back(elementValue);
    } else if (ms_ActiveElement == MatchOnlyCertsWithEKU) {
        mb_MatchOnlyCertsWithEKU = elementValue == "true";
    } else if (ms_ActiveElement == MatchOnlyCertsWithKU) {
        mb_MatchOnlyCertsWithKU = elementValue == "true";
    }
    // Keeps text between elements, such as white space, from being taken as another value of the
    // element just read.
    ms_ActiveElement.clear();
}

void CertificateMatch::setAttribute(const std::string& attributeName, const std::string& attributeValue)
{
    // The definition must still be the pending element: once a child starts or a value arrives,
    // further attributes are refused.
    if (!mb_DistinguishedName || mo_CurrentDistinguishedName == nullptr ||
        ms_ActiveElement != DistinguishedName::DistinguishedNmDef) {
        CAPPLOG_RC(DBG_Error, "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                   "Unexpected attribute (name: %s) (value: %s) received.", attributeName.c_str(),
                   attributeValue.c_str());
        return;
    }
    if (attributeName == DistinguishedName::Wildcard) {
        mo_CurrentDistinguishedName->setWildcardValue(attributeValue);
    } else if (attributeName == DistinguishedName::Oper) {
        mo_CurrentDistinguishedName->setOperatorValue(attributeValue);
    } else if (attributeName == DistinguishedName::MatchCase) {
        mo_CurrentDistinguishedName->setMatchCaseValue(attributeValue);
    } else {
        CAPPLOG_RC(DBG_Error, "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                   "Unrecognized attribute name (%s).", attributeName.c_str());
    }
}

void CertificateMatch::setEndElement(const std::string& elementName)
{
    if (elementName == DistinguishedName::DistinguishedNm) {
        // Reopens the simple lists: with flag and pointer left set, a MatchKey after the container
        // would take the rule branch and be lost. The finished rules stay in the list.
        mb_DistinguishedName = false;
        mo_CurrentDistinguishedName = nullptr;
    }
}

std::string CertificateMatch::getKeyValue(const ApiStringMap& map, const std::string& key)
{
    const auto it = map.find(key);
    return it != map.end() ? it->second : std::string();
}

std::string CertificateMatch::getMatchKeyValue(const std::string& name) const
{
    return getKeyValue(matchKeys(), name);
}

std::string CertificateMatch::getExtendedMatchKeyValue(const std::string& name) const
{
    return getKeyValue(extendedMatchKeys(), name);
}

bool CertificateMatch::isMatchKeyValid(const std::string& key) const
{
    if (matchKeys().count(key) != 0) {
        return true;
    }
    CAPPLOG_RC(DBG_Error, "CertificateMatch::isMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
               "Unrecognized certificate match key <%s> found.  Ignoring.", key.c_str());
    return false;
}

bool CertificateMatch::isExtMatchKeyValid(const std::string& key) const
{
    if (extendedMatchKeys().count(key) != 0) {
        return true;
    }
    CAPPLOG_RC(DBG_Error, "CertificateMatch::isExtMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
               "Unrecognized certificate extended match key <%s> found.  Dropping.", key.c_str());
    return false;
}

// An empty map means that entries are copied as written. With matchKeys, Digital_Signature
// followed by Key_Encipherment gives "8,6", in the order of the profile.
std::string CertificateMatch::getFormattedKey(const std::list<std::string>& list, const ApiStringMap& map)
{
    std::string result;
    for (const std::string& entry : list) {
        if (!result.empty()) {
            result += ",";
        }
        if (map.empty()) {
            result += entry;
            continue;
        }
        const auto it = map.find(entry);
        if (it != map.end()) {
            result += it->second;
        } else {
            CAPPLOG_RC(DBG_Error, "CertificateMatch::getFormattedKey", GLOBAL_ERROR_UNEXPECTED,
                       "The cert match tag <%s> is not recognized. Validate profile using GlimmerwayProfile.xsd",
                       entry.c_str());
            // An unknown tag is kept as written, so the criterion does not vanish from the text.
            result += entry;
        }
    }
    return result;
}

std::string CertificateMatch::getFormattedKey(const std::list<std::string>& list)
{
    return getFormattedKey(list, ApiStringMap());
}

std::string CertificateMatch::getFormattedMatchKey() const
{
    return getFormattedKey(msl_MatchKey, matchKeys());
}

std::string CertificateMatch::getFormattedExtendedMatchKey() const
{
    std::string result = getFormattedKey(msl_ExtendedMatchKey, extendedMatchKeys());
    const std::string custom = getFormattedKey(msl_CustomMatchKey);
    // The comma goes only between two non-empty parts: ClientAuth with the custom key 1.2.3 gives
    // "1.3.6.1.5.5.7.3.2,1.2.3", and either part alone stands without a stray comma.
    if (!result.empty() && !custom.empty()) {
        result += ",";
    }
    return result + custom;
}

std::string CertificateMatch::getFormattedDistinguishedName() const
{
    std::string result;
    for (const auto& rule : mol_DistinguishedName) {
        // Rules that fail isValid are left out and, unlike a refused rule, do not make the
        // criteria fail.
        if (!rule->isValid()) {
            continue;
        }
        if (!result.empty()) {
            result += ",";
        }
        const bool equal = rule->getOperatorValue() == DistinguishedName::Equal;
        const bool wildcard = rule->getWildcardValue() == DistinguishedName::Enabled;
        result += rule->getDefinitionName();
        // A rule reads name, operator, optional ^, pattern. Name CN and pattern lab give "CN=lab"
        // for equal, no wildcard and case matching enabled, and "CN!*^lab" for not equal, wildcard
        // and case matching off. Any operator value other than Equal counts as not equal.
        result += equal ? (wildcard ? "*" : "=") : (wildcard ? "!*" : "!");
        if (rule->getMatchCaseValue() != DistinguishedName::Enabled) {
            result += "^";
        }
        result += rule->getDefinitionPattern();
    }
    return result;
}

// Gives all three texts or none. On failure they are empty, which is also what a profile without
// criteria yields, so only the return code tells "match nothing" from "nothing to match".
long CertificateMatch::getFormattedCriteria(std::string& matchKey, std::string& extendedMatchKey,
                                            std::string& distinguishedName) const
{
    matchKey.clear();
    extendedMatchKey.clear();
    distinguishedName.clear();
    if (mb_RefusedRule) {
        CAPPLOG_RC(DBG_Error, "CertificateMatch::getFormattedCriteria", GLOBAL_ERROR_BAD_PARAMETER,
                   "A distinguished name rule of the profile was refused; no certificate matches.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Built in locals so that a text found too long leaves the outputs empty. kWhat names the
    // texts in the same order, and a fourth text needs the loop bound raised.
    const std::string texts[] = {getFormattedMatchKey(), getFormattedExtendedMatchKey(),
                                 getFormattedDistinguishedName()};
    static const char* const kWhat[] = {"key usage", "extended key usage", "distinguished name"};
    for (size_t i = 0; i < 3; ++i) {
        // A text of exactly MaxCriteriaLength characters passes; a longer one is refused whole,
        // since a cut text would hold different rules.
        if (texts[i].size() > MaxCriteriaLength) {
            CAPPLOG_RC(DBG_Error, "CertificateMatch::getFormattedCriteria", GLOBAL_ERROR_INSUFFICIENT_BUFFER,
                       "The %s criteria are %zu characters long, more than %zu; no certificate matches.", kWhat[i],
                       texts[i].size(), MaxCriteriaLength);
            return GLOBAL_ERROR_INSUFFICIENT_BUFFER;
        }
    }
    matchKey = texts[0];
    extendedMatchKey = texts[1];
    distinguishedName = texts[2];
    return 0;
}

// Shows the lists as read, with the translation of known names in brackets. It still gives its
// text when getFormattedCriteria fails, but does not show that a rule was refused.
std::string CertificateMatch::dump() const
{
    std::string out = "\nMatch Key:";
    for (const std::string& key : msl_MatchKey) {
        out += "\n\t" + key + "\t(" + getMatchKeyValue(key) + ")";
    }
    out += "\nExtended Match Key:";
    for (const std::string& key : msl_ExtendedMatchKey) {
        out += "\n\t" + key + "\t(" + getExtendedMatchKeyValue(key) + ")";
    }
    out += "\nCustom Match Key:";
    for (const std::string& key : msl_CustomMatchKey) {
        out += "\n\t" + key;
    }
    out += "\nDistinguished Name Matching:";
    for (const auto& rule : mol_DistinguishedName) {
        out += "\n\t";
        if (!rule->isValid()) {
            // The line break and tab are already written, so a rule that is not valid shows up as
            // a blank line.
            continue;
        }
        out += "Wildcard : " + rule->getWildcardValue() + "\tOperator : " + rule->getOperatorValue() + "\t" +
               "MatchCase : " + rule->getMatchCaseValue() + "\n\t" + "Name : " + rule->getDefinitionName() +
               "\tPattern : " + rule->getDefinitionPattern() + "\n";
    }
    return out;
}
