#pragma once
// What the direct model's attempts (DirectModelAttempts.h) ask of the
// connection manager they run for: whether the request is still active, the
// release of the previous attempt's posture library, and the start of an
// attempt. Apart from the manager's header so that the attempts' bookkeeping
// needs nothing of the manager but these.
#include <string>

class IAttemptStarter {
public:
    virtual ~IAttemptStarter() = default;
    // Whether a connect request is active (a cancel clears it).
    virtual bool isConnectRequestActive() = 0;
    // Releases the posture library of the previous attempt; `reason` is logged.
    virtual void freeRlmApi(const std::string& reason) = 0;
    // Starts the attempt to `host`; 0 or the status of the failure.
    virtual long initiateConnect(const std::string& host, bool bIsNewConnection) = 0;
};
