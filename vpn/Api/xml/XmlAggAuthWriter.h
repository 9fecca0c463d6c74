#pragma once
// Writer of one aggregate-authentication request document (root
// "config-auth"), kept in memory. Make a new writer for each document:
//
//   XmlAggAuthWriter w;
//   w.startDocument("vpn", "init", AGGAUTH_VERSION_2);   // envelope
//   w.addChildlessElement("group-select", group, nullptr);
//   w.addCapabilities(AGGAUTH_VERSION_2);
//   w.endDocument();
//   SecureString<std::string> body;
//   if (!w.getWholeDocument(body)) { refused: nothing to send }
//
// Text and attribute values are escaped by the base writer. An element whose
// name (or one of whose attribute names) is not an XML name is left out
// whole, with a log line: its text never lands in the parent element. A
// document that lost a piece so is never handed out: these documents go to
// a peer, which must never get less than was asked for.
#include <map>
#include <string>

#include "Api/xml/AggAuthVersion.h"
#include "Common/Base/CManualLock.h"
#include "Common/Xml/PXNSaxWriter.h"
#include "Common/Xml/XmlTypes.h"

class XmlHierarchicalElement;

class XmlAggAuthWriter : public PXNSaxWriter {
public:
    XmlAggAuthWriter();
    ~XmlAggAuthWriter() override;

    // XML declaration, the root with `client`, `type` (and for version 2
    // `aggregate-auth-version`), then version, device-id and, for version 2,
    // the MAC address list.
    long startDocument(const std::string& clientName, const std::string& docType, AGGAUTH_VERSION eAggAuthVersion);
    using PXNSaxWriter::startDocument;

    // Each answers 0, or the base writer's status when a name, an attribute
    // value or the text was refused.
    long addVersion(const std::string& who, const std::string& version);
    long addDeviceId(AGGAUTH_VERSION eAggAuthVersion);
    long addMacAddressList(AGGAUTH_VERSION eAggAuthVersion);
    long addCapabilities(AGGAUTH_VERSION eAggAuthVersion);
    // attributes may be null.
    long addChildlessElement(const std::string& elementName, const std::string& elementValue,
                             TStrPairList* attributes);
    // The element with its attributes (ascending by name), its text and its
    // children in order, recursively.
    long addElement(const XmlHierarchicalElement& elem);

    // Device-identity attributes of `device-id` and the client's MAC addresses
    // (true: a public interface), shared by every writer of the process.
    // Each connection manager sets them on its own thread, and several may
    // run at once: they are read and written under their lock. A pair or an
    // address the document cannot carry (a name that is no XML name, text
    // that is no XML text) is left out where it is set, with a log line, so
    // that the agent's description of the machine never stops a request.
    static void setDeviceIdentity(const TStrPairList& deviceIDAttribs,
                                  const std::map<std::string, bool>& macAddressMap);

private:
    // Only getWholeDocument hands the text out.
    using PXNSaxWriter::getDocument;

    static CManualLock sm_identityLock;
    static TStrPairList sm_deviceIDAttribs;
    static std::map<std::string, bool> sm_macAddressMap;
};
