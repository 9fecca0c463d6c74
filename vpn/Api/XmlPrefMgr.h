#pragma once
// Reader of one preferences file: turns the parse events of the document into
// calls on the UserPreferences being filled. It lives for one load.
//
//   XmlPrefMgr reader(prefs);
//   XmlParser(&reader).parseXml(text, false);
//
// Every element's text is gathered whole (the parser splits text at entities
// and CDATA sections) and applied once: a plain value at its end tag, a
// controllable preference when its first child opens or at its end tag,
// whichever comes first, so a parent exists before its children are added.
// Text is taken as delivered; a text of blanks only counts as empty. The
// headend-selection cache is the text of its element.
#include <list>
#include <map>
#include <string>

#include "Api/Prompt/ApiUtil.h"
#include "Common/Xml/XmlMgr.h"

class UserPreferences;

class XmlPrefMgr : public XmlMgr {
public:
    explicit XmlPrefMgr(UserPreferences& preferences);
    ~XmlPrefMgr() override;
    XmlPrefMgr(const XmlPrefMgr&) = delete;
    XmlPrefMgr& operator=(const XmlPrefMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& value) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    // One open element inside ControllablePreferences.
    struct OpenPreference {
        std::string name;
        std::string text;
        ApiStringMap attributes;
        bool bApplied = false;
    };
    void applyControllablePreference(OpenPreference& open);
    void applyValue(const std::string& name, const std::string& value);

    UserPreferences& mo_Preferences;
    std::string ms_ActiveElement;
    std::list<OpenPreference> msl_ParentElement;
    std::list<std::string> msl_ThumbPrintValues;
    bool mb_ControllablePreferencesActive = false;
    bool mb_HeadendSelectionCacheActive = false;
    bool mb_MultiClientCertThumbprintActive = false;
    // Elements open inside the cache element; its own text is gathered only
    // outside them.
    unsigned int mi_CacheDepth = 0;
    std::string ms_CacheText;
    std::map<std::string, std::string> m_elementValueCache;
};
