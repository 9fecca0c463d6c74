#pragma once
// The CertificateMatch section of a profile's ClientInitialization: which
// client certificates qualify for certificate authentication (key usages,
// extended key usages, distinguished-name rules, and two switches that demand
// the extensions). It has no reader of its own; the ClientInitialization
// settings forward the section's parse events to it.
//
// The criteria texts reach the certificate layer in fields of at most
// MaxCriteriaLength characters, and that layer splits the distinguished-name
// text at every comma. getFormattedCriteria is therefore the way to take the
// criteria for matching: it refuses texts that would have to be cut and a
// section whose distinguished-name rules held a comma, so a refused section
// can never widen into "any certificate". The single formatters below answer
// the texts for display and the log.
#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "Api/Prompt/ApiUtil.h"

class DistinguishedName;

class CertificateMatch {
public:
    static const std::string MatchKey;
    static const std::string ExtendedMatchKey;
    static const std::string CustomExtendedMatchKey;
    static const std::string MatchOnlyCertsWithEKU;
    static const std::string MatchOnlyCertsWithKU;

    // Longest criteria text the certificate layer takes (its fields hold 512
    // bytes with the terminator).
    static constexpr size_t MaxCriteriaLength = 511;

    CertificateMatch();
    virtual ~CertificateMatch();
    CertificateMatch(const CertificateMatch&) = delete;
    CertificateMatch& operator=(const CertificateMatch&) = delete;
    // A deep copy, for a changed copy of the settings that hold this section.
    std::unique_ptr<CertificateMatch> clone() const;

    // Parse events of everything inside the section.
    void setActiveElement(const std::string& elementName);
    void setActiveElementValue(const std::string& elementValue);
    void setAttribute(const std::string& attributeName, const std::string& attributeValue);
    void setEndElement(const std::string& elementName);

    // Key usages as bit numbers, comma-joined ("8,6").
    std::string getFormattedMatchKey() const;
    // Extended key usages as object identifiers, comma-joined, custom ones last.
    std::string getFormattedExtendedMatchKey() const;
    // The complete rules, e.g. "CN=vpnuser,ISSUER-O!*^test".
    std::string getFormattedDistinguishedName() const;
    bool isMatchOnlyCertsWithEKU() const { return mb_MatchOnlyCertsWithEKU; }
    bool isMatchOnlyCertsWithKU() const { return mb_MatchOnlyCertsWithKU; }

    // The three criteria texts for matching. Fails, with a log line and all
    // three texts empty, when a text is longer than MaxCriteriaLength or a
    // distinguished-name rule was refused while reading; the caller must then
    // let no certificate qualify.
    long getFormattedCriteria(std::string& matchKey, std::string& extendedMatchKey,
                              std::string& distinguishedName) const;
    // A distinguished-name rule of the section was refused (comma in its
    // name or pattern).
    bool hasRefusedRule() const { return mb_RefusedRule; }

    // A readable listing of the section for the log.
    std::string dump() const;

private:
    std::string getMatchKeyValue(const std::string& name) const;
    std::string getExtendedMatchKeyValue(const std::string& name) const;
    static std::string getKeyValue(const ApiStringMap& map, const std::string& key);
    bool isMatchKeyValid(const std::string& key) const;
    bool isExtMatchKeyValid(const std::string& key) const;
    static std::string getFormattedKey(const std::list<std::string>& list, const ApiStringMap& map);
    static std::string getFormattedKey(const std::list<std::string>& list);
    // Takes a rule's name or pattern unless it holds a comma.
    bool acceptRuleText(const char* what, const std::string& value);

    std::string ms_ActiveElement;
    std::list<std::string> msl_MatchKey;
    std::list<std::string> msl_ExtendedMatchKey;
    std::list<std::string> msl_CustomMatchKey;
    std::list<std::unique_ptr<DistinguishedName>> mol_DistinguishedName;
    bool mb_DistinguishedName = false;
    bool mb_MatchOnlyCertsWithEKU = false;
    bool mb_MatchOnlyCertsWithKU = false;
    DistinguishedName* mo_CurrentDistinguishedName = nullptr;
    // The key-usage and extended-key-usage names a profile may give, with
    // what the certificate layer reads for each: fixed, one table each for
    // the process.
    static const ApiStringMap& matchKeys();
    static const ApiStringMap& extendedMatchKeys();
    bool mb_RefusedRule = false;
};
