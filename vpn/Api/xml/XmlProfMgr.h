#pragma once
// Reader of one VPN profile file: turns the parse events of the document into
// host entries (one HostProfile per HostEntry, in document order) and one
// ClientInitialization section (HostInitSettings). It knows only the section,
// list and mobile-block elements itself and routes everything else by
// position; names are compared exactly, and neither the root element nor a
// schema is checked.
//
//   XmlProfMgr reader;
//   XmlParser parser(&reader);
//   if (parser.parseFile(path, true) == 0) {
//       std::list<std::unique_ptr<HostProfile>> entries;
//       std::unique_ptr<HostInitSettings> settings;
//       reader.releaseResults(entries, settings);   // now the caller's
//   }
//
// An element's text is the character data between its start tag and its
// first child, gathered whole (the parser may deliver it in pieces) and
// applied once at its end tag, with trailing white space removed and leading
// white space kept; an element whose text is then empty delivers nothing.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Common/Xml/XmlMgr.h"

class HostInitSettings;
class HostProfile;

class XmlProfMgr : public XmlMgr {
public:
    XmlProfMgr();
    ~XmlProfMgr() override;
    XmlProfMgr(const XmlProfMgr&) = delete;
    XmlProfMgr& operator=(const XmlProfMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& value) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // Results, still owned by the reader.
    const std::list<std::unique_ptr<HostProfile>>& getHostProfileList() const { return ml_HostProfileList; }
    HostInitSettings* getHostInitSettings() const { return mo_HostInitSettings.get(); }
    // Hands the entries and the section over to the caller; the reader keeps
    // nothing afterwards. Results the caller does not take are released
    // with the reader (after a failed parse, for instance).
    void releaseResults(std::list<std::unique_ptr<HostProfile>>& entries, std::unique_ptr<HostInitSettings>& settings);

private:
    void setNewElement(const std::string& name);
    void setHostEntryActiveElement(const std::string& name);
    void setHostInitActiveElement(const std::string& name);
    // The list or block flag an element name stands for, or null.
    bool* flagOf(const std::string& name);

    // The text gathered for an open element, by name; `open` false marks a
    // slot free for the next element. Slots and the value buffer keep their
    // storage from element to element: a profile's thousands of elements
    // reuse a handful of buffers.
    struct ElementText {
        std::string name;
        std::string text;
        bool open = false;
    };
    ElementText* textOf(const std::string& name);

    std::list<std::unique_ptr<HostProfile>> ml_HostProfileList;
    std::string ms_ActiveElement;
    std::vector<ElementText> m_elementTexts;
    // The slot of ms_ActiveElement (the element opened last): text comes in
    // many pieces, and each would otherwise search the slots by name.
    size_t m_activeSlot = 0;
    std::string m_value;
    HostProfile* mo_CurrentHostProfile = nullptr;
    bool mb_ProfileActive = false;
    bool mb_HostInitActive = false;
    bool mb_BackupServerActive = false;
    bool mb_LoadBalancingServerActive = false;
    bool mb_CertificatePinActive = false;
    bool mb_MobileHostEntryActive = false;
    bool mb_AlwaysConnectDomainActive = false;
    bool mb_NeverConnectDomainActive = false;
    bool mb_ConnectIfNeededDomainActive = false;
    std::unique_ptr<HostInitSettings> mo_HostInitSettings;
};
