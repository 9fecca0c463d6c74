#pragma once
// Automatic headend selection, as far as the client core uses it today: an
// engine that a library thread runs and that reports its ranking to the
// client interface. This version probes nothing: it ranks the last headend
// alone, or reports that there is none.
#include <atomic>
#include <memory>
#include <string>

#include "Api/ApiThread.h"
#include "StatusCode.h"
#include "errors/HEADENDSELECTIONErrors.h"

class ProxyIfc;

class CHeadendSelection : public ApiRunnable {
public:
    // pAHSCB is the ClientIfcBase that receives the result.
    CHeadendSelection(void* pAHSCB, const std::string& lastHeadend, unsigned int reason, long& status);
    ~CHeadendSelection() override;

    CHeadendSelection(const CHeadendSelection&) = delete;
    CHeadendSelection& operator=(const CHeadendSelection&) = delete;

    // Reports the ranking through ClientIfcBase::AHSSelectedHost.
    void run() override;
    // The engine owns the proxy description from now on.
    void SetProxy(ProxyIfc* pProxy);
    // Asks a running selection to end without reporting; the owner then
    // joins its thread.
    void Stop() { m_bStop = true; }

private:
    void* m_pAHSCB;
    std::string ms_LastHeadend;
    unsigned int mui_Reason;
    std::unique_ptr<ProxyIfc> mp_Proxy;
    std::atomic<bool> m_bStop{false};
};
