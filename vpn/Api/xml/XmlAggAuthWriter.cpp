/*
 * Writes a request as a stream of elements: startDocument puts out the envelope, then the caller
 * adds its own elements and ends the document. The adding methods keep going after a failed piece
 * and report the first failure they noted. Device attributes and MAC addresses are static and read
 * while the envelope is written, so they must be set before startDocument to appear in that
 * document.
 */
#include "Api/xml/XmlAggAuthWriter.h"

#include "Common/Base/SecureString.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Xml/XmlHierarchicalElement.h"
#include "Common/Xml/XmlText.h"
#include "ProductVersion.h"

namespace {

const char kRootElement[] = "config-auth";
const char kDeviceType[] = "linux-64";

// Wipes the values in place; the names stay readable.
void wipeValues(TStrPairList& pairs)
{
    for (auto& pair : pairs) {
        SecureString<std::string>::Reset(pair.second);
    }
}

}  // namespace

CManualLock XmlAggAuthWriter::sm_identityLock(500);
TStrPairList XmlAggAuthWriter::sm_deviceIDAttribs;
std::map<std::string, bool> XmlAggAuthWriter::sm_macAddressMap;

// Each call replaces both collections as a whole, so empty arguments clear what was set before.
void XmlAggAuthWriter::setDeviceIdentity(const TStrPairList& deviceIDAttribs,
                                         const std::map<std::string, bool>& macAddressMap)
{
    TStrPairList attributes;
    for (const auto& pair : deviceIDAttribs) {
        // addDeviceId puts all pairs on one element, so a single refused attribute would cost the
        // whole device-id and, with it, the document.
        if (!XmlText::IsName(pair.first) || !XmlText::IsCarried(pair.second)) {
            // Neither is logged: the name may be anything the agent sent.
            CAPPLOG_DEBUG(DBG_Warning, "A device attribute of %zu bytes with a value of %zu bytes left out of the "
                                       "requests: no XML attribute can carry it",
                          pair.first.size(), pair.second.size());
            continue;
        }
        attributes.push_back(pair);
    }
    std::map<std::string, bool> addresses;
    for (const auto& entry : macAddressMap) {
        if (!XmlText::IsCarried(entry.first)) {
            CAPPLOG_DEBUG(DBG_Warning, "A MAC address of %zu bytes left out of the requests: no XML text can carry it",
                          entry.first.size());
            continue;
        }
        addresses.insert(entry);
    }
    // The lock covers only the two moves; checking and logging above never hold up a writer on
    // another thread.
    CAutoLock guard(sm_identityLock);
    sm_deviceIDAttribs = std::move(attributes);
    sm_macAddressMap = std::move(addresses);
}

XmlAggAuthWriter::XmlAggAuthWriter() : PXNSaxWriter(std::string(), std::string(), kRootElement) {}

XmlAggAuthWriter::~XmlAggAuthWriter() = default;

long XmlAggAuthWriter::startDocument(const std::string& clientName, const std::string& docType,
                                     AGGAUTH_VERSION eAggAuthVersion)
{
    TStrPairList rootAttributes{{"client", clientName}, {"type", docType}};
    if (eAggAuthVersion == AGGAUTH_VERSION_2) {
        rootAttributes.emplace_back("aggregate-auth-version", "2");
    }
    long status = PXNSaxWriter::startDocument(&rootAttributes);
    if (status != 0) {
        return status;
    }
    status = addVersion("vpn", VPN_CLIENT_VERSION);
    // All three parts are attempted even if an earlier one fails, and the earliest failure in
    // document order is returned: with statuses 0, 5 and 7 the result is 5.
    const long deviceStatus = addDeviceId(eAggAuthVersion);
    const long macStatus = addMacAddressList(eAggAuthVersion);
    if (status == 0) {
        status = deviceStatus != 0 ? deviceStatus : macStatus;
    }
    return status;
}

long XmlAggAuthWriter::addVersion(const std::string& who, const std::string& version)
{
    TStrPairList attributes{{"who", who}};
    return addChildlessElement("version", version, &attributes);
}

long XmlAggAuthWriter::addDeviceId(AGGAUTH_VERSION eAggAuthVersion)
{
    if (eAggAuthVersion != AGGAUTH_VERSION_2) {
        return addChildlessElement("device-id", kDeviceType, nullptr);
    }
    // Gathered in an element so that they come out sorted by name, a later
    // pair replacing an earlier one of the same name.
    XmlHierarchicalElement deviceId("device-id");
    {
        CAutoLock guard(sm_identityLock);
        // Pairs b=1, a=2, b=3 come out as a=2, b=3. The lock is released before anything is
        // written.
        for (const auto& pair : sm_deviceIDAttribs) {
            deviceId.addNVPair(pair.first, pair.second);
        }
    }
    deviceId.setElementValue(kDeviceType);
    return addElement(deviceId);
}

long XmlAggAuthWriter::addMacAddressList(AGGAUTH_VERSION eAggAuthVersion)
{
    // Stays empty for any version but 2, so that case and a version 2 client without addresses
    // both end below with status 0 and no empty list element.
    std::map<std::string, bool> macAddresses;
    if (eAggAuthVersion == AGGAUTH_VERSION_2) {
        CAutoLock guard(sm_identityLock);
        // Copied so that the lock is not held while the list is written.
        macAddresses = sm_macAddressMap;
    }
    if (macAddresses.empty()) {
        return 0;
    }
    long status = startElement("mac-address-list", nullptr);
    if (status != 0) {
        return status;
    }
    for (const auto& entry : macAddresses) {
        TStrPairList publicInterface{{"public-interface", "true"}};
        // An address that is not public gets no attribute at all, rather than one saying "false".
        const long rc = addChildlessElement("mac-address", entry.first, entry.second ? &publicInterface : nullptr);
        // Keeps the first failure while the remaining addresses are still written.
        status = status != 0 ? status : rc;
    }
    endElement("mac-address-list");
    return status;
}

long XmlAggAuthWriter::addCapabilities(AGGAUTH_VERSION eAggAuthVersion)
{
    if (eAggAuthVersion != AGGAUTH_VERSION_2) {
        return 0;
    }
    long status = startElement("capabilities", nullptr);
    if (status != 0) {
        return status;
    }
    // Each name becomes an auth-method element of its own, in this order.
    for (const char* method :
         {"multiple-cert", "single-sign-on", "single-sign-on-v2", "single-sign-on-external-browser"}) {
        const long rc = addChildlessElement("auth-method", method, nullptr);
        status = status != 0 ? status : rc;
    }
    endElement("capabilities");
    return status;
}

long XmlAggAuthWriter::addChildlessElement(const std::string& elementName, const std::string& elementValue,
                                           TStrPairList* attributes)
{
    const long status = startElement(elementName, attributes);
    if (status != 0) {
        return status;  // refused and logged by the base writer; nothing written
    }
    const long textStatus = characters(elementValue);
    // Needed even when the text was refused: the start tag is already out, and without its end the
    // next element would become a child of this one.
    const long endStatus = endElement(elementName);
    return textStatus != 0 ? textStatus : endStatus;
}

long XmlAggAuthWriter::addElement(const XmlHierarchicalElement& elem)
{
    TStrPairList attributes;
    elem.getAttributesList(attributes);
    long status = startElement(elem.getElementName(), &attributes);
    // The list is a copy that may hold secrets, so it is wiped before the status is looked at, on
    // success and failure alike.
    wipeValues(attributes);
    if (status != 0) {
        return status;  // the whole subtree stays out
    }
    // The element's whole text goes out ahead of its first child, wherever it stood between the
    // children in the source.
    status = characters(elem.getElementValue());
    for (const XmlHierarchicalElement* child : elem.getChildElements()) {
        if (child != nullptr) {
            // The recursion goes as deep as the tree. A child that fails does not stop its
            // siblings.
            const long rc = addElement(*child);
            status = status != 0 ? status : rc;
        }
    }
    endElement(elem.getElementName());
    return status;
}
