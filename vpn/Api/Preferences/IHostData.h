#pragma once
// The part of a host entry that the client core and the connection manager
// read and change without knowing where the entry came from. HostProfile is
// its only implementation. Getters answer copies.
#include <string>

class IHostData {
public:
    virtual void setHostName(const std::string hostName) = 0;
    virtual std::string getHostName() const = 0;
    virtual void setHostAddress(const std::string hostAddress) = 0;
    // The address, or the host name when no address is set.
    virtual std::string getHostAddress() const = 0;
    virtual void setCertificatePolicy(const std::string certPolicy) = 0;
    virtual std::string getCertificatePolicy() const = 0;
    virtual void setPrimaryProtocol(const std::string protocol) = 0;
    virtual std::string getPrimaryProtocol() const = 0;
    virtual void setStandardAuthOnly(bool bStandardAuthOnly) = 0;
    virtual bool getStandardAuthOnly() const = 0;
    virtual void setAuthMethodDuringIKENegotiation(const std::string authMethod) = 0;
    virtual std::string getAuthMethodDuringIKENegotiation() const = 0;
    virtual void setIKEIdentity(const std::string ikeIdentity) = 0;
    virtual std::string getIKEIdentity() const = 0;
    virtual void setCertAuthHash(const std::string certHash) = 0;
    virtual std::string getCertAuthHash() const = 0;
    virtual bool getHostInProfile() const = 0;
    virtual void setHostInProfile(bool bHostInProfile) = 0;
    virtual ~IHostData() = default;
};
