#pragma once
// What an application derives from: the client interface with the
// bookkeeping of one attachment. Only an object built through this class
// performs the handshake with the core that lets it attach. The application
// still implements the pure callbacks of ClientIfcBase.
#include <memory>

#include "Api/ApiThread.h"
#include "Api/ClientIfcBase.h"

class ClientIfc;
class PreferenceMgr;

// Bookkeeping of one attachment. Its flags are written only by attach and
// detach, which the application calls from one thread.
class ClientIfcData : public ApiRunnable {
public:
    explicit ClientIfcData(ClientIfc* pClientIfc);
    ~ClientIfcData() override;

    ClientIfcData(const ClientIfcData&) = delete;
    ClientIfcData& operator=(const ClientIfcData&) = delete;

    // Never started as a thread.
    void run() override {}

    static const char* getClientTypeStr(ClientType clientType);

    ClientIfc* m_pClientIfc;
    bool m_bAttached = false;
    volatile ClientType m_capClientType = ClientType_GUI;
    volatile bool m_capbHasFullCapabilities = false;
    PreferenceMgr* m_pPreferenceMgr = nullptr;

private:
    void acquirePreferenceMgr();
    void releasePreferenceMgr();
};

class ClientIfc : public ClientIfcBase {
public:
    // The second attach of an attached object answers true and does nothing.
    bool attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect);
    void detach() override;
    void detachWithoutWaiting() override;
    bool isVPNServiceAvailable();

    // The application's own copy of the editable preferences.
    std::shared_ptr<PreferenceInfo> getPreferences();
    // Makes the given copy the editable set and saves it; an empty pointer
    // is refused.
    bool savePreferences(const std::shared_ptr<PreferenceInfo>& spPreferenceInfo);
    unsigned int getPreferencesCount();

protected:
    ClientIfc();
    ~ClientIfc() override;

private:
    using ClientIfcBase::attach;
    // Marks the object detached; false when it was not attached.
    bool leaveAttached();

    ClientIfcData* m_pClientIfcData;
};
