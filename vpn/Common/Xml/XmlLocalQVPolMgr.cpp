/*
 * Loads the local policy file into a policy record and hands out copies of it. A load resets the
 * state, works out the path, checks the file and runs the parser, which calls back into this
 * object: addElement notes the current element, setElementValue gathers its text, and the next
 * start or end tag applies that text through the name tables. Two flags track whether the parse is
 * inside the update section and its server list. The status of the last load decides whether the
 * getters answer the record or the strictest policy. The last part counts the holders of an
 * optional shared instance under its own lock.
 */
#include "Common/Xml/XmlLocalQVPolMgr.h"

#include <cctype>

#include "Common/Logging/CAppLog.h"
#include "Common/Logging/FileChecks.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/Version.h"
#include "Common/Xml/XmlParser.h"
#include "ProductVersion.h"
#include "errors/CSTORAGEPATHErrors.h"

const char* const XmlLocalQVPolMgr::LocalPolicyFileName = "GlimmerwayLocalPolicy.xml";

// Pointer and count change together under sm_instanceLock: the pointer is null exactly when the
// count is 0.
XmlLocalQVPolMgr* XmlLocalQVPolMgr::sm_pInstance = nullptr;
CManualLock XmlLocalQVPolMgr::sm_instanceLock(500);
unsigned int XmlLocalQVPolMgr::sm_uiAcquisitionCount = 0;

namespace {

const char kRootElement[] = "GlimmerwayLocalPolicy";
const char kVersionAttribute[] = "qvversion";
const char kUpdatePolicy[] = "UpdatePolicy";
const char kAuthorizedServerList[] = "AuthorizedServerList";
const char kServerName[] = "ServerName";
const char kTrue[] = "true";

// Some setters share their name with a getter, as UseFIPSMode does, so the casts in the tables
// spell out that the overload taking a bool is meant.
typedef void (LocalQVPolicyInfo::*BoolSetter)(bool);

// A row in one of these tables is all a new switch needs: isValueElement and applyElementText both
// walk them, comparing names exactly.
struct BoolElement {
    const char* name;
    BoolSetter set;
};

// Switches valid anywhere in the file.
const BoolElement kSwitches[] = {
    {"FipsMode", static_cast<BoolSetter>(&LocalQVPolicyInfo::UseFIPSMode)},
    {"BypassDownloader", static_cast<BoolSetter>(&LocalQVPolicyInfo::BypassDownloader)},
    {"RestrictScriptWebDeploy", static_cast<BoolSetter>(&LocalQVPolicyInfo::RestrictScriptWebDeploy)},
    {"RestrictHelpWebDeploy", static_cast<BoolSetter>(&LocalQVPolicyInfo::RestrictHelpWebDeploy)},
    {"RestrictResourceWebDeploy", static_cast<BoolSetter>(&LocalQVPolicyInfo::RestrictResourceWebDeploy)},
    {"RestrictLocalizationWebDeploy", static_cast<BoolSetter>(&LocalQVPolicyInfo::RestrictLocalizationWebDeploy)},
    {"RestrictWebLaunch", static_cast<BoolSetter>(&LocalQVPolicyInfo::RestrictWebLaunchMode)},
    {"StrictCertificateTrust", static_cast<BoolSetter>(&LocalQVPolicyInfo::StrictCertTrustMode)},
    {"EnableCRLCheck", static_cast<BoolSetter>(&LocalQVPolicyInfo::EnableCRLCheck)},
    {"OCSPRevocation", static_cast<BoolSetter>(&LocalQVPolicyInfo::EnableOCSPRevocation)},
    {"RestrictServerCertStore", &LocalQVPolicyInfo::SetRestrictServerCertStore},
};

// Switches valid only inside "UpdatePolicy".
const BoolElement kUpdateSwitches[] = {
    {"AllowSoftwareUpdatesFromAnyServer", &LocalQVPolicyInfo::SetSoftwareUpdateLock},
    {"AllowComplianceModuleUpdatesFromAnyServer", &LocalQVPolicyInfo::SetComplianceModuleSoftwareUpdateLock},
    {"AllowVPNProfileUpdatesFromAnyServer", &LocalQVPolicyInfo::SetVPNProfileUpdateLock},
    {"AllowManagementVPNProfileUpdatesFromAnyServer", &LocalQVPolicyInfo::SetMgmtVPNProfileUpdateLock},
    {"AllowOZEProfileUpdatesFromAnyServer", &LocalQVPolicyInfo::SetOZEProfileUpdateLock},
    {"AllowServiceProfileUpdatesFromAnyServer", &LocalQVPolicyInfo::SetServiceProfileUpdateLock},
    {"AllowScriptUpdatesFromAnyServer", &LocalQVPolicyInfo::SetScriptUpdateLock},
    {"AllowHelpUpdatesFromAnyServer", &LocalQVPolicyInfo::SetHelpUpdateLock},
    {"AllowResourceUpdatesFromAnyServer", &LocalQVPolicyInfo::SetResourceUpdateLock},
    {"AllowLocalizationUpdatesFromAnyServer", &LocalQVPolicyInfo::SetLocalizationUpdateLock},
};

struct MaskElement {
    const char* name;
    uint32_t mask;
};

// Each element contributes one mask, handed to ExcludeCertStores only when its text is "true".
const MaskElement kExclusions[] = {
    {"ExcludeFirefoxNSSCertStore", EXCLUDE_FIREFOX_NSS_CERT_STORE_MASK},
    {"ExcludePemFileCertStore", EXCLUDE_PEM_FILE_CERT_STORE_MASK},
    {"ExcludeMacNativeCertStore", EXCLUDE_MAC_NATIVE_CERT_STORE_MASK},
    {"ExcludeWinNativeCertStore", EXCLUDE_WIN_NATIVE_CERT_STORE_MASK},
};

// Whether the reader acts on the element's text.
bool isValueElement(const std::string& name)
{
    for (const BoolElement& s : kSwitches) {
        if (name == s.name) {
            return true;
        }
    }
    for (const BoolElement& s : kUpdateSwitches) {
        if (name == s.name) {
            return true;
        }
    }
    for (const MaskElement& e : kExclusions) {
        if (name == e.name) {
            return true;
        }
    }
    // These three have no table row and are handled by name in applyElementText. A name handled
    // there but absent here would never have its text gathered, so its branch would never run.
    return name == kServerName || name == "RestrictPreferenceCaching" || name == "RestrictTunnelProtocols";
}

// ASCII letters compared without regard to case; every other byte exactly.
bool equalsNoCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    // Both strings must end together: "tlsx" against "tls" stops at index 3 with a byte left over,
    // so they differ.
    return i == a.size() && b[i] == '\0';
}

// The caching texts back to their options, derived once from the constant
// option-to-text map.
const std::map<std::string, RestrictPrefCachingOption>& cachingOptionsByText()
{
    // Built on first use; initialisation of a local static is thread-safe. Should two options
    // share a text, the one visited later wins.
    static const std::map<std::string, RestrictPrefCachingOption> byText = [] {
        std::map<std::string, RestrictPrefCachingOption> m;
        for (const auto& entry : sg_restrictPrefCachingOptionToStrMap) {
            m[entry.second] = entry.first;
        }
        return m;
    }();
    return byText;
}

}  // namespace

// The status starts at 0, so before any load the getters answer the record as constructed rather
// than the strictest policy.
XmlLocalQVPolMgr::XmlLocalQVPolMgr()
    : m_bAuthorizedServerList(false),
      m_bUpdatePolicySection(false),
      m_bHasElementText(false),
      m_bElementTextTooLong(false),
      m_lastLoadStatus(0)
{
    initializePolicyMap();
}

XmlLocalQVPolMgr::~XmlLocalQVPolMgr() = default;

// ---------------------------------------------------------------- events

void XmlLocalQVPolMgr::flushElementText()
{
    // The flag, not the element name, decides: an element that received no text applies nothing
    // and leaves its setting as it was. Clearing the name afterwards means that text following a
    // child element belongs to nobody and is ignored.
    if (m_bHasElementText) {
        applyElementText(m_currentElement, m_elementText);
    }
    m_currentElement.clear();
    m_elementText.clear();
    m_bHasElementText = false;
}

void XmlLocalQVPolMgr::addElement(const std::string& name)
{
    // Text of an enclosing element that came before this child is its own.
    flushElementText();

    if (name == kUpdatePolicy) {
        m_bUpdatePolicySection = true;
        m_currentElement = name;
    } else if (name == kAuthorizedServerList) {
        // A server list outside the update section sets no flag, so the names in it are ignored.
        // The current element stays empty here, as the list has no text of its own.
        if (m_bUpdatePolicySection) {
            m_bAuthorizedServerList = true;
        }
    } else if (name == kServerName) {
        // Outside an accepted list the current element stays empty, and setElementValue then drops
        // the server's text.
        if (m_bAuthorizedServerList) {
            m_currentElement = name;
        }
    } else {
        m_currentElement = name;
    }
}

void XmlLocalQVPolMgr::endElement(const std::string& name)
{
    flushElementText();
    if (name == kAuthorizedServerList) {
        m_bAuthorizedServerList = false;
    } else if (name == kUpdatePolicy) {
        m_bUpdatePolicySection = false;
    }
}

void XmlLocalQVPolMgr::setElementValue(const std::string& value)
{
    // Only elements that carry a value gather text: white space and the
    // text of unknown elements are not kept, however long.
    if (m_currentElement.empty() || !isValueElement(m_currentElement)) {
        return;
    }
    // The limit covers all pieces together: 65536 bytes pass, while 65000 already held plus a
    // piece of 600 makes 65600 and fails.
    if (m_elementText.size() + value.size() > MaxElementTextLength) {
        if (!m_bElementTextTooLong) {
            CAPPLOG_RC(DBG_Error, "XmlLocalQVPolMgr::setElementValue", XMLLOCALQVPOLMGR_ERROR_INSUFFICIENT_BUFFER,
                       "element %s holds more than %zu bytes", m_currentElement.c_str(), MaxElementTextLength);
        }
        // Stays set until the next load begins. The parse itself goes on, and
        // LoadLocalGlimmerwayPolicy turns the flag into a failure afterwards. With the element
        // name cleared below, further pieces of the same text are skipped.
        m_bElementTextTooLong = true;
        // The element is dropped whole; the load fails.
        m_currentElement.clear();
        m_elementText.clear();
        m_bHasElementText = false;
        return;
    }
    m_elementText += value;
    m_bHasElementText = true;
}

void XmlLocalQVPolMgr::addAttribute(const std::string& name, const std::string& value)
{
    // Relies on addElement having run for the element before its attributes arrive. The same
    // attribute on any other element is ignored.
    if (m_currentElement == kRootElement && name == kVersionAttribute) {
        if (value.size() > MaxElementTextLength) {
            CAPPLOG_RC(DBG_Error, "XmlLocalQVPolMgr::addAttribute", XMLLOCALQVPOLMGR_ERROR_INSUFFICIENT_BUFFER,
                       "attribute %s holds more than %zu bytes", kVersionAttribute, MaxElementTextLength);
            m_bElementTextTooLong = true;
            return;
        }
        m_LocalQVPolicyInfo.QVVersion(value);
        checkVersion(value);
    }
}

void XmlLocalQVPolMgr::checkVersion(const std::string& version)
{
    const Version fileVersion(version, ".,");
    const Version clientVersion(VPN_CLIENT_VERSION, ".,");
    // A newer file only earns a warning and is still applied; an equal or older version passes
    // silently.
    if (fileVersion.compare(clientVersion) > 0) {
        CAPPLOG_DEBUG(DBG_Warning,
                      "The parsed Local Security Policy File version is newer than the current Tavik Quillon. "
                      "Unexpected behaviors can result.");
    }
}

void XmlLocalQVPolMgr::applyElementText(const std::string& element, const std::string& text)
{
    // The match is exact, so "True" or "true" with a space around it counts as false. A switch is
    // then set to false, not left alone, and when an element is repeated its last text wins.
    const bool bTrue = text == kTrue;
    for (const BoolElement& s : kSwitches) {
        if (element == s.name) {
            (m_LocalQVPolicyInfo.*s.set)(bTrue);
            return;
        }
    }
    for (const MaskElement& e : kExclusions) {
        if (element == e.name) {
            // Other text does nothing, so a later "false" does not undo an earlier "true" for the
            // same store.
            if (bTrue) {
                m_LocalQVPolicyInfo.ExcludeCertStores(e.mask);
            }
            return;
        }
    }
    for (const BoolElement& s : kUpdateSwitches) {
        if (element == s.name) {
            // isValueElement gathers these wherever they appear, so the place is checked here; a
            // misplaced one keeps the value it had.
            if (m_bUpdatePolicySection) {
                (m_LocalQVPolicyInfo.*s.set)(bTrue);
            } else {
                CAPPLOG_DEBUG(DBG_Warning, "Local Policy XML structure is incorrect.");
            }
            return;
        }
    }
    if (element == "RestrictPreferenceCaching") {
        applyPrefCachingList(text);
    } else if (element == "RestrictTunnelProtocols") {
        // "false" must match exactly, while the protocol names ignore case. Other text, "False"
        // included, leaves the setting unchanged.
        if (text == "false") {
            m_LocalQVPolicyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_FALSE);
        } else if (equalsNoCase(text, "tls")) {
            m_LocalQVPolicyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_TLS);
        } else if (equalsNoCase(text, "ipsec")) {
            m_LocalQVPolicyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_IPSEC);
        }
    } else if (element == kServerName) {
        // Reached only for names inside an accepted list, since addElement ignores the others.
        // Each element adds one entry, with its text taken as written.
        m_LocalQVPolicyInfo.AddToAuthorizedServerList(text);
    }
}

void XmlLocalQVPolMgr::applyPrefCachingList(const std::string& text)
{
    const std::map<std::string, RestrictPrefCachingOption>& byText = cachingOptionsByText();
    // With known words A and B, the text "A,x,B" passes on A, then the false option for x, and
    // stops, so B is never applied.
    for (const std::string& piece : CStringUtils::tokenize(text, ',')) {
        auto found = byText.find(piece);
        const RestrictPrefCachingOption option = found != byText.end() ? found->second : RESTRICT_PREF_CACHING_FALSE;
        m_LocalQVPolicyInfo.RestrictPrefCaching(option);
        if (option == RESTRICT_PREF_CACHING_FALSE) {
            break;  // "false" or an unknown word: back to the default, end of list
        }
    }
}

// ---------------------------------------------------------------- loading

long XmlLocalQVPolMgr::LoadLocalGlimmerwayPolicy()
{
    // Everything a previous parse may have left must go. A too-long flag still set would fail this
    // load as well, and a section flag left by a parse that stopped midway would accept update
    // switches outside their section.
    m_LocalQVPolicyInfo.Reset();
    m_currentElement.clear();
    m_elementText.clear();
    m_bHasElementText = false;
    m_bElementTextTooLong = false;
    m_bAuthorizedServerList = false;
    m_bUpdatePolicySection = false;

    // Only a policy with nothing there is "no policy". A policy that cannot
    // be looked for (no install root known yet, or one that is not absolute,
    // which would name a file wherever the process runs) or one that is
    // there but cannot be read is a broken policy.
    std::string path;
    long status = localPolicyFilePath(path);
    if (status == 0) {
        switch (examineFileToRead(path)) {
        case FileToRead::Missing:
            // Clears an earlier failure too: once the file is gone, the getters answer the default
            // record set by the reset above.
            m_lastLoadStatus = 0;
            return 0;
        case FileToRead::Unreadable:
            status = XMLLOCALQVPOLMGR_ERROR_UNEXPECTED;
            CAPPLOG_RC(DBG_Error, "XmlLocalQVPolMgr::LoadLocalGlimmerwayPolicy", status,
                       "The local policy %s is there but cannot be read", path.c_str());
            break;
        case FileToRead::RegularFile: {
            XmlParser parser(this);
            // Parsed without schema validation, so unknown elements are not rejected here; the
            // callbacks just drop their text.
            status = parser.parseFile(path, false);
            if (status != 0) {
                // The parser's own failure takes precedence. An over-long text is checked
                // separately because the parser can succeed while this object has refused part of
                // the content.
                CAPPLOG_RC(DBG_Error, "XmlParser::parseFile", status, "%s", path.c_str());
            } else if (m_bElementTextTooLong) {
                status = XMLLOCALQVPOLMGR_ERROR_INSUFFICIENT_BUFFER;
                CAPPLOG_RC(DBG_Error, "XmlLocalQVPolMgr::LoadLocalGlimmerwayPolicy", status, "%s", path.c_str());
            }
            break;
        }
        }
    }
    // A parse that stopped midway can leave gathered text behind; it must not be applied by a
    // later event.
    m_currentElement.clear();
    m_elementText.clear();
    m_bHasElementText = false;
    if (status != 0) {
        // Nothing of a partly read file survives: callers get the strictest
        // policy until a load succeeds.
        m_LocalQVPolicyInfo.SetMostRestrictive();
        m_lastLoadStatus = status;
        return status;
    }
    CAPPLOG_DEBUG(DBG_Informational, "FIPS mode is %s.",
                  m_LocalQVPolicyInfo.UseFIPSMode() ? "enabled" : "disabled");
    m_lastLoadStatus = 0;
    return 0;
}

LocalQVPolicyInfo XmlLocalQVPolMgr::GetLocalPolicyInfo() const
{
    LocalQVPolicyInfo copy;
    // The status is dropped here; a caller that must tell a strict file from a failed load needs
    // the other overload.
    GetLocalPolicyInfo(copy);
    return copy;
}

long XmlLocalQVPolMgr::GetLocalPolicyInfo(LocalQVPolicyInfo& rPolicyInfo) const
{
    // Tests the status instead of trusting the record, because ResetLocalPolicyInfo can put
    // defaults into the record after a failed load. The answer stays the strictest one even then.
    if (m_lastLoadStatus != 0) {
        rPolicyInfo.SetMostRestrictive();
    } else {
        rPolicyInfo = m_LocalQVPolicyInfo;
    }
    return m_lastLoadStatus;
}

// Leaves m_lastLoadStatus alone, so this does not lift a failed load; only a later successful load
// does.
void XmlLocalQVPolMgr::ResetLocalPolicyInfo() { m_LocalQVPolicyInfo.Reset(); }

long XmlLocalQVPolMgr::getLocalSecurityPolicyDir(std::string& rDir) const
{
    rDir.clear();
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return CSTORAGEPATH_ERROR_NO_INSTANCE;
    }
    const std::string dir = storagePath->GetMainPath();
    // "/opt/app/" passes; "opt/app/" is refused, as is an empty root. rDir is filled only after
    // this check, so on failure it keeps the empty value set at the start.
    if (dir.empty() || dir[0] != '/') {
        CAPPLOG_RC(DBG_Error, "CStoragePath::GetMainPath", XMLLOCALQVPOLMGR_ERROR_UNEXPECTED,
                   "The install root \"%s\" is not an absolute path", dir.c_str());
        return XMLLOCALQVPOLMGR_ERROR_UNEXPECTED;
    }
    rDir = dir;
    return 0;
}

std::string XmlLocalQVPolMgr::getLocalSecurityPolicyDir() const
{
    std::string dir;
    const long status = getLocalSecurityPolicyDir(dir);
    // The other overload has already logged the cause; this adds a second entry and reduces the
    // failure to an empty string.
    if (status != 0) {
        CAPPLOG_ERROR_RC("XmlLocalQVPolMgr::getLocalSecurityPolicyDir", status);
        return std::string();
    }
    return dir;
}

long XmlLocalQVPolMgr::localPolicyFilePath(std::string& rPath) const
{
    rPath.clear();
    std::string dir;
    const long status = getLocalSecurityPolicyDir(dir);
    if (status != 0) {
        return status;
    }
    // No separator is inserted, so the directory must end in "/"; without it the file name would
    // run on from the last directory's name.
    rPath = dir + LocalPolicyFileName;
    return 0;
}

bool XmlLocalQVPolMgr::LocalPolicyFileExists() const
{
    std::string path;
    // False also covers a path that could not be worked out, which LoadLocalGlimmerwayPolicy
    // reports as a failure and not as a missing file.
    return localPolicyFilePath(path) == 0 && fileExists(path);
}

// ---------------------------------------------------------------- singleton

long XmlLocalQVPolMgr::createSingletonInstance(XmlLocalQVPolMgr*& rpInstance)
{
    CAutoLock lock(sm_instanceLock);
    rpInstance = nullptr;
    // An existing instance is refused, not shared; later users go through acquireInstance. The
    // creator counts as the first holder and owes one releaseInstance.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return XMLLOCALQVPOLMGR_ERROR_ALREADY_INITIALIZED;
    }
    sm_pInstance = new XmlLocalQVPolMgr();
    sm_uiAcquisitionCount = 1;
    rpInstance = sm_pInstance;
    return 0;
}

XmlLocalQVPolMgr* XmlLocalQVPolMgr::acquireInstance()
{
    CAutoLock lock(sm_instanceLock);
    // Null before creation and after the last release, and then nothing is counted. A non-null
    // answer must be matched by one releaseInstance.
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void XmlLocalQVPolMgr::releaseInstance()
{
    CAutoLock lock(sm_instanceLock);
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    // The count is unsigned, so lowering it from 0 would wrap to a huge value and the instance
    // would never be freed.
    if (sm_uiAcquisitionCount > 0) {
        --sm_uiAcquisitionCount;
    }
    // Create, acquire, release, release takes the count through 1, 2, 1, 0, and the last step
    // deletes. The pointer is cleared under the same lock, so acquireInstance cannot return the
    // dying object. The lock is static and outlives the delete, but no member may be touched after
    // it.
    if (sm_uiAcquisitionCount == 0) {
        sm_pInstance = nullptr;
        delete this;
    }
}

unsigned int XmlLocalQVPolMgr::GetAcquisitionCount()
{
    CAutoLock lock(sm_instanceLock);
    // A snapshot: other threads may change the count as soon as the lock is released.
    return sm_uiAcquisitionCount;
}
