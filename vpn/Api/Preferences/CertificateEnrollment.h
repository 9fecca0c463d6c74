#pragma once
// The CertificateEnrollment section of a profile's ClientInitialization: where
// and how to obtain a client certificate by SCEP, and how many days before
// expiry the user is warned. It has no reader of its own; the
// ClientInitialization settings forward the section's parse events to it.
//
// Enrollment keys are 2048 bits unless the profile asks for 4096; smaller
// keys are refused, since a request made today must not carry a key that
// current policy would already reject.
#include <list>
#include <string>

#include "Api/Prompt/ApiUtil.h"

class CertificateEnrollment {
public:
    static const std::string ExpiryThreshold;
    static const std::string AutomaticHost;
    static const std::string CAURL;
    static const std::string PromptForChallengePW;
    static const std::string CAThumbprint;
    static const std::string CertImportStore;
    static const std::string CertImportStoreLinux;
    static const std::string CertSCEP;
    static const std::string CADomain;
    static const std::string KeySize;
    static const std::string DisplayGetCertButton;
    static const std::string CertAccessControl;

    static constexpr int DefaultKeySize = 2048;
    static constexpr int MaxExpiryThreshold = 180;

    CertificateEnrollment();
    ~CertificateEnrollment() = default;

    // Parse events of everything inside the section.
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& value);
    void setAttribute(const std::string& attributeName, const std::string& attributeValue);
    void setEndElement(const std::string& name);

    std::string GetAutomaticSCEPHost() const { return ms_AutomaticSCEPHost; }
    std::string GetCAURL() const { return ms_CAURL; }
    bool GetPromptForChallengePW() const { return m_bPromptForChallengePW; }
    std::string GetCAThumbprint() const { return ms_CAThumbprint; }
    std::string GetCADomain() const { return ms_CADomain; }
    // Subject attributes of the request, "CN=%USER%" and so on, in profile
    // order; placeholders are filled in by the enrollment client.
    const std::list<std::string>& GetDNAttrList() const { return m_DNAttributes; }
    int GetKeySize() const { return m_KeySize; }
    bool GetDisplayGetCertButton() const { return m_bDisplayGetCertButton; }
    bool GetCertAccessControl() const { return m_bCertAccessControl; }
    // A certificate with at most this many days left counts as expiring.
    int GetExpirationThreshold() const { return m_ExpiryThreshold; }
    std::string GetCertImportStore() const { return m_certImportStoreType; }
    // A CertificateSCEP element was read (even an empty one).
    bool HasSCEPData() const { return m_bHasSCEPData; }

private:
    void setSCEPValue(const std::string& value);
    void setOuterValue(const std::string& value);

    std::string ms_ActiveElement;
    // Element names of the subject's parts with their attribute names:
    // fixed, one table for the process.
    static const ApiStringMap& dnNames();
    bool m_bProcessingCertSCEP = false;
    bool m_bHasSCEPData = false;
    int m_ExpiryThreshold = 0;
    std::string ms_AutomaticSCEPHost;
    std::string ms_CAURL;
    bool m_bPromptForChallengePW = false;
    std::string ms_CAThumbprint;
    std::string ms_CADomain;
    std::list<std::string> m_DNAttributes;
    int m_KeySize = DefaultKeySize;
    bool m_bDisplayGetCertButton = false;
    std::string m_certImportStoreType;
    bool m_bCertAccessControl = false;
};
