// The generator half of XmlLocalQVPolMgr: "abbreviation=value" arguments
// checked against the abbreviation table and written as a policy file that
// the reader reads back.
#include "Common/Xml/XmlLocalQVPolMgr.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "Common/Logging/CAppLog.h"
#include "Common/Xml/PXNSaxWriter.h"
#include "Common/Xml/XmlText.h"
#include "ProductVersion.h"
#include "errors/GLOBALErrors.h"

namespace {

const char kSoapEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
const char kSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

// Folds both strings byte by byte with std::tolower, so what counts as the same letter follows the
// current C locale. The cast to unsigned char is needed because tolower is undefined for negative
// values other than EOF. Lengths are compared first, which lets one index serve both strings.
bool equalsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Whether the reader takes the value as it is written: element texts within
// its bound (a longer one fails the whole file, and so gives the most
// restrictive policy), a caching restriction as a list of the words the
// reader knows (an unknown word, or "false" in a list, turns the reader back
// to no restriction at all), server names each within the bound.
bool readerTakes(const LocalPolicySetting& setting, const std::string& value)
{
    // The bound applies to each piece rather than to the whole list, because writeLocalPolicy cuts
    // the value at the same separators and writes each piece as its own element. The separators
    // here and there must stay the same, or the lengths measured would not be those of the texts
    // written.
    if (setting.tstrFullName == "AuthorizedServerList") {
        size_t start = 0;
        for (;;) {
            const size_t end = value.find_first_of(",;", start);
            const size_t length = (end == std::string::npos ? value.size() : end) - start;
            if (length > XmlLocalQVPolMgr::MaxElementTextLength) {
                return false;
            }
            if (end == std::string::npos) {
                return true;
            }
            start = end + 1;
        }
    }
    if (value.size() > XmlLocalQVPolMgr::MaxElementTextLength) {
        return false;
    }
    if (setting.tstrFullName != "RestrictPreferenceCaching") {
        return true;
    }
    // Matching is exact from here on, and valueIsAllowed has not corrected the spelling, since
    // this setting has an empty allowed list. So "rpc=Credentials" passes while "rpc=credentials"
    // and "rpc=False" are refused.
    const std::string falseWord = sg_restrictPrefCachingOptionToStrMap.at(RESTRICT_PREF_CACHING_FALSE);
    if (value == falseWord) {
        return true;
    }
    size_t start = 0;
    // Needs a known word between each pair of commas. "Credentials,Thumbprints" passes;
    // "Credentials," is refused for its empty last piece, and "Credentials, All" for the blank in
    // front of "All".
    for (;;) {
        const size_t end = value.find(',', start);
        const std::string word = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool known = false;
        for (const auto& option : sg_restrictPrefCachingOptionToStrMap) {
            known = known || (option.first != RESTRICT_PREF_CACHING_FALSE && option.second == word);
        }
        if (!known) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

// One element holding text; false when the writer refuses it.
bool writeTextElement(PXNSaxWriter& writer, const std::string& name, const std::string& value)
{
    // The && chain stops at the first nonzero status, so a refused start tag is not followed by
    // text or an end tag.
    return writer.startElement(name, nullptr) == 0 && writer.characters(value) == 0 && writer.endElement(name) == 0;
}

}  // namespace

// Fills the table GenerateLocalPolicy looks abbreviations up in. It has to run before that call,
// since an abbreviation not found there is dropped with a warning.
void XmlLocalQVPolMgr::initializePolicyMap()
{
    const std::list<std::string> falseTrue = {"false", "true"};
    const std::list<std::string> trueFalse = {"true", "false"};
    // An empty list makes valueIsAllowed accept whatever it gets. The two settings that use it,
    // RestrictPreferenceCaching and AuthorizedServerList, get their own checks in readerTakes, and
    // a further free-text setting would only have its length checked there.
    const std::list<std::string> any;
    struct Row {
        const char* abbreviation;
        const char* element;
        bool bUpdatePolicy;
        const std::list<std::string>& allowed;
    };
    // These spellings are the ones written to the file: "rtp=ipsec" matches regardless of case and
    // comes out as "IPSec".
    const std::list<std::string> tunnelProtocols = {"false", "TLS", "IPSec"};
    // The flag in each row decides where the element goes: false puts it directly under the root,
    // true inside UpdatePolicy.
    const Row rows[] = {
        {"fm", "FipsMode", false, falseTrue},
        {"bd", "BypassDownloader", false, falseTrue},
        {"rswd", "RestrictScriptWebDeploy", false, falseTrue},
        {"rhwd", "RestrictHelpWebDeploy", false, falseTrue},
        {"rrwd", "RestrictResourceWebDeploy", false, falseTrue},
        {"rlwd", "RestrictLocalizationWebDeploy", false, falseTrue},
        {"rwl", "RestrictWebLaunch", false, falseTrue},
        {"sct", "StrictCertificateTrust", false, falseTrue},
        {"ecc", "EnableCRLCheck", false, trueFalse},
        {"orc", "OCSPRevocation", false, falseTrue},
        {"rpc", "RestrictPreferenceCaching", false, any},
        {"rtp", "RestrictTunnelProtocols", false, tunnelProtocols},
        {"efn", "ExcludeFirefoxNSSCertStore", false, falseTrue},
        {"epf", "ExcludePemFileCertStore", false, falseTrue},
        {"emn", "ExcludeMacNativeCertStore", false, falseTrue},
        {"ewn", "ExcludeWinNativeCertStore", false, falseTrue},
        {"rsc", "RestrictServerCertStore", false, falseTrue},
        {"upsu", "AllowSoftwareUpdatesFromAnyServer", true, trueFalse},
        {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", true, trueFalse},
        {"upvp", "AllowVPNProfileUpdatesFromAnyServer", true, trueFalse},
        {"upmv", "AllowManagementVPNProfileUpdatesFromAnyServer", true, trueFalse},
        {"upip", "AllowOZEProfileUpdatesFromAnyServer", true, trueFalse},
        {"upsp", "AllowServiceProfileUpdatesFromAnyServer", true, trueFalse},
        {"upscr", "AllowScriptUpdatesFromAnyServer", true, trueFalse},
        {"uphlp", "AllowHelpUpdatesFromAnyServer", true, trueFalse},
        {"upres", "AllowResourceUpdatesFromAnyServer", true, trueFalse},
        {"uploc", "AllowLocalizationUpdatesFromAnyServer", true, trueFalse},
        {"upal", "AuthorizedServerList", true, any},
    };
    m_policyTransTable.clear();
    for (const Row& row : rows) {
        LocalPolicySetting setting;
        setting.tstrFullName = row.element;
        setting.bIsUpdatePolicy = row.bUpdatePolicy;
        setting.listAllowedValues = row.allowed;
        m_policyTransTable[row.abbreviation] = setting;
    }
}

// Besides answering, replaces value with the table's spelling when it matches, so "fm=TRUE" is
// stored as "true". On a mismatch value is left as it was, which lets the caller log what was
// typed.
bool XmlLocalQVPolMgr::valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const
{
    if (setting.listAllowedValues.empty()) {
        return true;
    }
    for (const std::string& allowed : setting.listAllowedValues) {
        if (equalsNoCase(value, allowed)) {
            value = allowed;
            return true;
        }
    }
    return false;
}

// Collects the accepted arguments into two maps and hands them to writeLocalPolicy. A bad argument
// is skipped rather than failing the call, so true does not mean that each argument was used. If
// none survives, a file holding just the root element is still written.
bool XmlLocalQVPolMgr::GenerateLocalPolicy(char** policyArgs, int numPolicyArgs, bool overwrite)
{
    if (policyArgs == nullptr || numPolicyArgs < 0) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid Arguments");
        return false;
    }
    // Checked before the arguments are looked at, so with an existing file and no overwrite even
    // malformed arguments go unreported and the call still counts as a success.
    if (!overwrite && LocalPolicyFileExists()) {
        CAPPLOG_DEBUG(DBG_Warning, "Local Security Policy file already exists and therefore will not be generated");
        return true;
    }
    std::map<std::string, std::string> policy;
    std::map<std::string, std::string> updatePolicy;
    for (int i = 0; i < numPolicyArgs; ++i) {
        if (policyArgs[i] == nullptr) {
            continue;
        }
        const std::string argument(policyArgs[i]);
        // Splits at the first '=', so any later one belongs to the value: "upal=a=b" gives the
        // abbreviation "upal" and the value "a=b".
        const size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            CAPPLOG_DEBUG(DBG_Warning,
                          "ignoring invalid argument %s. Arguments in the form policy_abbreviation=value expected",
                          argument.c_str());
            continue;
        }
        const std::string abbreviation = argument.substr(0, equals);
        std::string value = argument.substr(equals + 1);
        // An argument such as "fm=" is passed over silently and leaves the name free for a later
        // one.
        if (value.empty()) {
            continue;
        }
        auto row = m_policyTransTable.find(abbreviation);
        if (row == m_policyTransTable.end()) {
            CAPPLOG_DEBUG(DBG_Warning, "ignoring undefined abbreviation %s", abbreviation.c_str());
            continue;
        }
        const LocalPolicySetting& setting = row->second;
        // The order matters: valueIsAllowed may rewrite value, and readerTakes must judge the text
        // that will be written.
        if (!XmlText::IsCarried(value) || !valueIsAllowed(setting, value) || !readerTakes(setting, value)) {
            // A long value is cut in the log line so that the line says what
            // was refused.
            CAPPLOG_DEBUG(DBG_Warning, "%.256s is not an allowed value for policy %s", value.c_str(),
                          setting.tstrFullName.c_str());
            continue;
        }
        std::map<std::string, std::string>& target = setting.bIsUpdatePolicy ? updatePolicy : policy;
        // emplace leaves an existing entry alone, which is how the first value wins. Only accepted
        // values get this far, so "fm=maybe fm=true" stores "true" without a duplicate warning.
        if (!target.emplace(setting.tstrFullName, value).second) {
            CAPPLOG_DEBUG(DBG_Warning, "ignoring duplicate policy arg %s. The first value will be used",
                          setting.tstrFullName.c_str());
        }
    }
    return writeLocalPolicy(std::move(policy), std::move(updatePolicy));
}

// Builds the whole document through the writer and calls writeDocument only when every step before
// it succeeded. Returns false when the directory can't be found, when the writer refuses a step,
// or when writeDocument reports a nonzero status.
bool XmlLocalQVPolMgr::writeLocalPolicy(std::map<std::string, std::string> policy,
                                        std::map<std::string, std::string> updatePolicy) const
{
    // Without the install root the file would land wherever the process
    // runs, where no reader looks.
    std::string dir;
    const long dirStatus = getLocalSecurityPolicyDir(dir);
    if (dirStatus != 0) {
        CAPPLOG_ERROR_RC("XmlLocalQVPolMgr::getLocalSecurityPolicyDir", dirStatus);
        return false;
    }
    PXNSaxWriter writer(dir, LocalPolicyFileName, "GlimmerwayLocalPolicy");
    TStrPairList rootAttributes = {
        {"xmlns", kSoapEncodingNamespace},
        {"xmlns:xsi", kSchemaInstanceNamespace},
        {"xsi:schemaLocation", std::string(kSoapEncodingNamespace) + " GlimmerwayLocalPolicy.xsd"},
        {"qvversion", VPN_CLIENT_VERSION},
    };
    // Each later step is guarded by ok, so after the first refusal the loops still run through but
    // the writer is not called again until the failure is reported below.
    bool ok = writer.startDocument(&rootAttributes) == 0;
    // std::map orders its names byte by byte, the order the file wants.
    for (const auto& entry : policy) {
        ok = ok && writeTextElement(writer, entry.first, entry.second);
    }
    // The element is left out entirely when no update setting was given, so the file never holds
    // an empty UpdatePolicy.
    if (!updatePolicy.empty()) {
        ok = ok && writer.startElement("UpdatePolicy", nullptr) == 0;
        for (const auto& entry : updatePolicy) {
            // The server list becomes nested ServerName elements instead of a single text. It
            // follows the Allow... settings because the map sorts "Al" before "Au".
            if (entry.first != "AuthorizedServerList") {
                ok = ok && writeTextElement(writer, entry.first, entry.second);
                continue;
            }
            ok = ok && writer.startElement(entry.first, nullptr) == 0;
            size_t start = 0;
            // Empty pieces are skipped: "a,,b;" writes the servers a and b. After the trailing
            // separator start equals the size, which substr accepts and answers with an empty
            // string, and the missing separator then ends the loop.
            while (ok && start <= entry.second.size()) {
                const size_t end = entry.second.find_first_of(",;", start);
                const std::string server =
                    entry.second.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!server.empty()) {
                    ok = writeTextElement(writer, "ServerName", server);
                }
                if (end == std::string::npos) {
                    break;
                }
                start = end + 1;
            }
            ok = ok && writer.endElement(entry.first) == 0;
        }
        ok = ok && writer.endElement("UpdatePolicy") == 0;
    }
    // Must come after the closing tags above, and its status joins the same chain, so a document
    // that can't be completed is not passed to writeDocument.
    ok = ok && writer.endDocument() == 0;
    if (!ok) {
        CAPPLOG_ERROR_RC("PXNSaxWriter", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    const long status = writer.writeDocument();
    if (status != 0) {
        CAPPLOG_ERROR_RC("PXNSaxWriter::writeDocument", status);
        return false;
    }
    return true;
}
