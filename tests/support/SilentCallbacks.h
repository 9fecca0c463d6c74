#pragma once
// The application's callbacks of a client interface, each doing nothing, for
// the doubles that stand for an application and care about few or none of
// them; a double overrides the ones it records.
#include <list>
#include <string>

#include "Api/ClientIfcBase.h"

namespace testsupport {

template <class Base>
class SilentCallbacks : public Base {
public:
    using Base::Base;

protected:
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string&, MessageType, bool) override {}
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
};

}  // namespace testsupport
