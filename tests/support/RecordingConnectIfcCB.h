#pragma once
// A stand-in for the connection manager as the gateway exchange's callback
// object: it records every call and answers what the test set. The
// connect-host notice may run a test's action (apply an agent answer, renew
// the init document) before it answers.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ConnectIfc.h"

namespace testsupport {

class RecordingConnectIfcCB : public IConnectIfcCB {
public:
    struct HostNotice {
        std::string host;
        bool determineProxy = false;
    };

    STATUSCODE OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                           const std::vector<uint8_t>& certificateDER) override;
    STATUSCODE NotifyAgentOfConnectHostCB(const std::string& tstrHostAddress, bool bDetermineProxy) override;
    std::string GetCaptivePortalDetectedMsg() override;

    std::vector<HostNotice> hostNotices() const;
    int certQuestions() const;

    // Answers; set before the exchange runs.
    STATUSCODE certAnswer = 0;
    STATUSCODE hostAnswer = 0;
    std::string captivePortalMessage = "Captive portal test message.";
    // Runs inside NotifyAgentOfConnectHostCB before it answers.
    std::function<void(const std::string& host)> onHostNotice;

private:
    mutable std::mutex m_lock;
    std::vector<HostNotice> m_hostNotices;
    int m_certQuestions = 0;
};

}  // namespace testsupport
