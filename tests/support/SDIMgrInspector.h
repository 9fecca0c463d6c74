#pragma once
// Tests reach the token manager's token-software interface through this one
// friend, to bind the stand-in service into it, and drive the profile modes
// other than automatic: their preference is not one of this platform's, so
// the preference manager never gives it. Header only.
#include "Api/SDIMgr.h"
#include "Common/SDI/CRSASecurIDSDI.h"

class SDIMgrInspector {
public:
    static CRSASecurIDSDI* rsaInterface(SDIMgr& mgr) { return mgr.m_pRSASecurIdIfc.get(); }
    static SDIMgr::RSAAuthMode modeOf(const std::string& value) { return SDIMgr::authModeFromPreferenceValue(value); }
    // A main page under the given profile mode.
    static long mainPage(SDIMgr& mgr, SDIMgr::RSAAuthMode mode, bool bAuthFailed, PromptEntry& password,
                         std::string& rMessage)
    {
        mgr.m_profileRSAAuthMode = mode;
        return mgr.processMainPage(bAuthFailed, password, rMessage);
    }
};
