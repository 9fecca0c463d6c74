#pragma once
// Reader (and generator) of the local security policy file
// "GlimmerwayLocalPolicy.xml" in the install root. A missing file is the
// default policy; a file that fails to read leaves the most restrictive
// policy in place until a later load succeeds, so no caller ever sees a
// partly read policy.
//
//   XmlLocalQVPolMgr reader;
//   const long status = reader.LoadLocalGlimmerwayPolicy();
//   LocalQVPolicyInfo policy = reader.GetLocalPolicyInfo();  // most restrictive on failure
//
// The client reads the policy through PreferenceMgr::LocalPolicyInForce,
// which owns the one reader of the process.
//
// Element text is gathered per element and applied once at its end tag.
// Instances have no lock: the owner serialises use. The optional singleton's
// statics are guarded by sm_instanceLock.
#include <list>
#include <map>
#include <string>

#include "Common/Base/CManualLock.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlMgr.h"
#include "StatusCode.h"
#include "errors/XMLLOCALQVPOLMGRErrors.h"

// One row of the generator's abbreviation table.
struct LocalPolicySetting {
    std::string tstrFullName;                 // the element name
    bool bIsUpdatePolicy = false;             // the element belongs inside "UpdatePolicy"
    std::list<std::string> listAllowedValues; // canonical forms; empty: any value
};

class XmlLocalQVPolMgr : public XmlMgr {
public:
    static const char* const LocalPolicyFileName;  // "GlimmerwayLocalPolicy.xml"
    // Longest element text (or version attribute) the reader takes; a longer
    // one fails the load.
    static constexpr size_t MaxElementTextLength = 65536;

    XmlLocalQVPolMgr();
    ~XmlLocalQVPolMgr() override;
    XmlLocalQVPolMgr(const XmlLocalQVPolMgr&) = delete;
    XmlLocalQVPolMgr& operator=(const XmlLocalQVPolMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& value) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // Starts from the default policy and reads the file when it exists: 0
    // for a read file or no file (nothing there: see examineFileToRead);
    // otherwise the failure, logged, with the most restrictive policy in the
    // record. A file that is there but cannot be read (no regular file, a
    // link that loops or leads nowhere, a directory that cannot be searched)
    // and a policy looked for before the install root is known, or with an
    // install root that is not absolute, are failures.
    long LoadLocalGlimmerwayPolicy();
    // A copy of the policy; the most restrictive one while the last load
    // failed.
    LocalQVPolicyInfo GetLocalPolicyInfo() const;
    // The same copy, answering the status of the last load (0 before any):
    // a failed load keeps failing here until a load succeeds.
    long GetLocalPolicyInfo(LocalQVPolicyInfo& rPolicyInfo) const;
    void ResetLocalPolicyInfo();

    bool LocalPolicyFileExists() const;
    // The install root, ending in "/"; CSTORAGEPATH_ERROR_NO_INSTANCE (logged)
    // without the storage-path service, XMLLOCALQVPOLMGR_ERROR_UNEXPECTED
    // (logged) when it is not an absolute path. The directory is empty on
    // failure, never a stand-in.
    long getLocalSecurityPolicyDir(std::string& rDir) const;
    std::string getLocalSecurityPolicyDir() const;

    // Generator: "abbreviation=value" arguments to a complete policy file.
    std::map<std::string, LocalPolicySetting> GetPolicyTransTable() const { return m_policyTransTable; }
    // Case-insensitive match against the allowed values; on a match the value
    // becomes the canonical form.
    bool valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const;
    // Rejected arguments are logged and skipped. Without overwrite an
    // existing file is kept (and the answer is true).
    bool GenerateLocalPolicy(char** policyArgs, int numPolicyArgs, bool overwrite);
    // Writes the file from element name to value maps, replacing any file
    // through a temporary file beside it.
    bool writeLocalPolicy(std::map<std::string, std::string> policy,
                          std::map<std::string, std::string> updatePolicy) const;

    static long createSingletonInstance(XmlLocalQVPolMgr*& rpInstance);
    static XmlLocalQVPolMgr* acquireInstance();
    // Drops one holder of the singleton; any other instance is destroyed at
    // once (it must have been made with new).
    void releaseInstance();
    static unsigned int GetAcquisitionCount();

private:
    void initializePolicyMap();
    // The policy file's absolute path; the directory's failure otherwise.
    long localPolicyFilePath(std::string& rPath) const;
    // Applies the gathered text of the current element, then forgets both.
    void flushElementText();
    void applyElementText(const std::string& element, const std::string& text);
    void applyPrefCachingList(const std::string& text);
    void checkVersion(const std::string& version);

    std::string m_currentElement;
    bool m_bAuthorizedServerList;
    bool m_bUpdatePolicySection;
    LocalQVPolicyInfo m_LocalQVPolicyInfo;
    std::map<std::string, LocalPolicySetting> m_policyTransTable;

    // Text of the current element, gathered until its end tag.
    std::string m_elementText;
    bool m_bHasElementText;
    bool m_bElementTextTooLong;
    long m_lastLoadStatus;

    static XmlLocalQVPolMgr* sm_pInstance;
    static CManualLock sm_instanceLock;
    static unsigned int sm_uiAcquisitionCount;
};
