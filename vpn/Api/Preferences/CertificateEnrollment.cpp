/*
 * Turns the parse events of an enrollment section into typed settings. An element's name arrives
 * first and stays pending until its value comes; attributes are accepted only in between. The
 * value goes to one of two setters, depending on whether the CertificateSCEP element is open, and
 * the pending name is then cleared. Numbers that fail their check are logged and leave the earlier
 * setting as it was, while values of unknown elements are dropped silently.
 */
#include "Api/Preferences/CertificateEnrollment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Api/Preferences/PreferenceBase.h"
#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

const std::string CertificateEnrollment::ExpiryThreshold = "CertificateExpirationThreshold";
const std::string CertificateEnrollment::AutomaticHost = "AutomaticSCEPHost";
const std::string CertificateEnrollment::CAURL = "CAURL";
const std::string CertificateEnrollment::PromptForChallengePW = "PromptForChallengePW";
const std::string CertificateEnrollment::CAThumbprint = "Thumbprint";
const std::string CertificateEnrollment::CertImportStore = "CertificateImportStore";
const std::string CertificateEnrollment::CertImportStoreLinux = "CertificateImportStoreLinux";
const std::string CertificateEnrollment::CertSCEP = "CertificateSCEP";
const std::string CertificateEnrollment::CADomain = "CADomain";
const std::string CertificateEnrollment::KeySize = "KeySize";
const std::string CertificateEnrollment::DisplayGetCertButton = "DisplayGetCertButton";
const std::string CertificateEnrollment::CertAccessControl = "CertificateAccessControl";

namespace {

// Leading white space, an optional sign and digits; whatever follows the
// digits is ignored ("30 days" reads as 30). False when no digits come or
// the number does not fit an int.
bool readLeadingInt(const std::string& text, int& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so a stale ERANGE would make
    // a good number fail.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // The int bounds matter where long is wider than int; ERANGE covers the case where both are
    // equally wide. On failure out is untouched.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

}  // namespace

// AllStores holds until the profile names a Linux store.
CertificateEnrollment::CertificateEnrollment() : m_certImportStoreType(PreferenceBase::AllStores) {}

const ApiStringMap& CertificateEnrollment::dnNames()
{
    // Being a key here is what makes an element a subject part, so a new part needs only a new
    // entry.
    static const ApiStringMap names{{"Name_CN", "CN"},         {"Department_OU", "OU"},  {"Company_O", "O"},
                                    {"State_ST", "ST"},        {"State_SP", "SP"},       {"Country_C", "C"},
                                    {"Email_EA", "EA"},        {"Domain_DC", "DC"},      {"SurName_SN", "SN"},
                                    {"GivenName_GN", "GN"},    {"UnstructName_N", "N"},  {"Initials_I", "I"},
                                    {"Qualifier_GEN", "GENQ"}, {"Qualifier_DN", "DNQ"},  {"City_L", "L"},
                                    {"Title_T", "T"}};
    return names;
}

void CertificateEnrollment::setActiveElement(const std::string& name)
{
    ms_ActiveElement = name;
    if (name == CertSCEP) {
        m_bProcessingCertSCEP = true;
        m_bHasSCEPData = true;
    }
}

// One value per element start: a second call finds no pending name and is ignored, so the whole
// text has to come in a single call.
void CertificateEnrollment::setActiveElementValue(const std::string& value)
{
    if (ms_ActiveElement.empty()) {
        return;
    }
    if (m_bProcessingCertSCEP) {
        setSCEPValue(value);
    } else {
        setOuterValue(value);
    }
    ms_ActiveElement.clear();
}

void CertificateEnrollment::setSCEPValue(const std::string& value)
{
    if (ms_ActiveElement == CADomain) {
        ms_CADomain = value;
    } else if (ms_ActiveElement == KeySize) {
        int size = 0;
        // "1024" is logged and leaves the size at 2048, or at 4096 if an earlier element set that.
        if (!readLeadingInt(value, size) || (size != 2048 && size != 4096)) {
            CAPPLOG_DEBUG(DBG_Warning,
                          "Invalid CertificateSCEP KeySize=\"%s\" specified in profile. Value 2048, 4096 expected.",
                          value.c_str());
            return;
        }
        m_KeySize = size;
    } else if (ms_ActiveElement == DisplayGetCertButton) {
        // Only the exact text counts: "True" and "1" give false.
        m_bDisplayGetCertButton = value == "true";
    } else if (const auto name = dnNames().find(ms_ActiveElement); name != dnNames().end()) {
        // Department_OU with the value Sales adds "OU=Sales"; a repeated element adds another
        // entry instead of replacing the first.
        m_DNAttributes.push_back(name->second + "=" + value);
    } else if (ms_ActiveElement == CertAccessControl) {
        m_bCertAccessControl = value == "true";
    }
}

void CertificateEnrollment::setOuterValue(const std::string& value)
{
    if (ms_ActiveElement == ExpiryThreshold) {
        int days = 0;
        // Both ends are allowed: 0 and 180 pass, while -1 and 181 leave the old threshold.
        if (!readLeadingInt(value, days) || days < 0 || days > MaxExpiryThreshold) {
            CAPPLOG_DEBUG(DBG_Warning,
                          "Invalid CertificateEnrollment CertificateExpirationThreshold=\"%s\" specified in profile. "
                          "Value from 0 to %d expected.",
                          value.c_str(), MaxExpiryThreshold);
            return;
        }
        m_ExpiryThreshold = days;
    } else if (ms_ActiveElement == AutomaticHost) {
        ms_AutomaticSCEPHost = value;
    } else if (ms_ActiveElement == CAURL) {
        ms_CAURL = value;
    } else if (ms_ActiveElement == CertImportStoreLinux) {
        // Taken as written, without a check against the known stores.
        m_certImportStoreType = value;
    }
}

void CertificateEnrollment::setAttribute(const std::string& attributeName, const std::string& attributeValue)
{
    // Attributes have to come between the start of CAURL and its value, because the value clears
    // the pending name.
    if (ms_ActiveElement != CAURL) {
        CAPPLOG_RC(DBG_Error, "CertificateEnrollment::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                   "Unexpected attribute (name: %s) (value: %s) received.", attributeName.c_str(),
                   attributeValue.c_str());
        return;
    }
    if (attributeName == PromptForChallengePW) {
        m_bPromptForChallengePW = attributeValue == "true";
    } else if (attributeName == CAThumbprint) {
        ms_CAThumbprint = attributeValue;
    } else {
        CAPPLOG_RC(DBG_Error, "CertificateEnrollment::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                   "Unrecognized attribute name (%s).", attributeName.c_str());
    }
}

// Sends later elements back to setOuterValue. Without this reset an AutomaticSCEPHost that follows
// the closed CertificateSCEP element would land in setSCEPValue and be lost.
void CertificateEnrollment::setEndElement(const std::string& name)
{
    if (name == CertSCEP) {
        m_bProcessingCertSCEP = false;
    }
}
