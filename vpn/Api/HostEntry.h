/*
 * Copies everything it is given into const members through one constructor and hands it back
 * through read-only getters, with no checks or defaults of its own. The string getters return
 * references into the entry, so a caller that needs the text after the entry is gone must copy it.
 */
#pragma once
// A summary record of one host of the loaded profiles, as the client core
// hands it to an application. Plain value, never changed after construction.
#include <string>

#include "CertAuthMode.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

class HostEntry {
public:
    // Seven of the parameters are strings, so a swapped pair, such as name and host, still
    // compiles and shows up only as wrong values. The initializers follow the order in which the
    // members are declared, not that of the parameters, because C++ initializes members in
    // declaration order.
    HostEntry(const std::string& name, const std::string& host, const std::string& userGroup,
              const std::string& profileName, CertAuthMode certAuthMode, const std::string& certHash,
              const std::string& certCommonName, bool bActiveOnImport, ConnectProtocolType connectionProtocol,
              USER_AUTH_METHOD ipsecAuthMode, const std::string& ikeIdentity)
        : ms_ProfileName(profileName),
          ms_UserGroup(userGroup),
          ms_Name(name),
          ms_Host(host),
          me_CertAuthMode(certAuthMode),
          ms_CertHash(certHash),
          ms_CertCommonName(certCommonName),
          mb_ActiveOnImport(bActiveOnImport),
          me_ConnectionProtocol(connectionProtocol),
          ms_IKEIdentity(ikeIdentity),
          me_IPsecAuthMode(ipsecAuthMode)
    {
    }

    const std::string& getName() const { return ms_Name; }
    const std::string& getHost() const { return ms_Host; }
    const std::string& getUserGroup() const { return ms_UserGroup; }
    const std::string& getProfileName() const { return ms_ProfileName; }
    CertAuthMode getCertAuthMode() const { return me_CertAuthMode; }
    const std::string& getCertHash() const { return ms_CertHash; }
    const std::string& getCertCommonName() const { return ms_CertCommonName; }
    bool isActiveOnImport() const { return mb_ActiveOnImport; }
    ConnectProtocolType getConnectionProtocol() const { return me_ConnectionProtocol; }
    const std::string& getIKEIdentity() const { return ms_IKEIdentity; }
    USER_AUTH_METHOD getIPsecAuthMethod() const { return me_IPsecAuthMode; }

private:
    // Const members leave an entry copyable but not assignable: replacing one in place does not
    // compile, and moving one copies its strings.
    const std::string ms_ProfileName;
    const std::string ms_UserGroup;
    const std::string ms_Name;
    const std::string ms_Host;
    const CertAuthMode me_CertAuthMode;
    const std::string ms_CertHash;
    const std::string ms_CertCommonName;
    const bool mb_ActiveOnImport;
    const ConnectProtocolType me_ConnectionProtocol;
    const std::string ms_IKEIdentity;
    const USER_AUTH_METHOD me_IPsecAuthMode;
};
