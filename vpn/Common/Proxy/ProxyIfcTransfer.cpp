// A proxy object handed on: into the downloader's arguments, and out of the
// agent's start parameters.
#include <cstring>
#include <openssl/crypto.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/TLV/CDnldrArgsTlv.h"
#include "Common/TLV/CStartParameters.h"
#include "errors/TLVErrors.h"

namespace {

// A working copy of a credential, zeroed however it is left.
class WipedText {
public:
    ~WipedText() { clear(); }
    void clear()
    {
        // The zeroing has to come before clear(), which sets the size to 0 and would leave nothing
        // to cover. A plain memset on memory about to be released could be optimised away.
        OPENSSL_cleanse(&m_text[0], m_text.size());
        m_text.clear();
    }
    std::string& text() { return m_text; }

private:
    std::string m_text;
};

typedef long (CDnldrArgsTlv::*TextSetter)(const std::string&);

// Runs one setter chosen by pointer to member, so that the text fields share the same skip and log
// steps. An empty value returns 0 without touching rArgs, and the caller's chain goes on.
long setIfNotEmpty(CDnldrArgsTlv& rArgs, TextSetter setter, const std::string& value, const char* pSetterName)
{
    if (value.empty()) {
        return 0;
    }
    const long status = (rArgs.*setter)(value);
    if (status != 0) {
        CAPPLOG_ERROR_RC(pSetterName, status);
    }
    return status;
}

}  // namespace

// Each step runs only while status is still 0, so the first setter that fails ends the transfer
// and its status is returned. What was set before it stays in rArgs: when the port fails, the host
// is already there.
long ProxyIfc::transferToDnldrArgsTlv(CDnldrArgsTlv& rArgs)
{
    long status = setIfNotEmpty(rArgs, &CDnldrArgsTlv::SetProxyHost, ms_ProxyHost, "CDnldrArgsTlv::SetProxyHost");
    if (status == 0) {
        status = setIfNotEmpty(rArgs, &CDnldrArgsTlv::SetProxyPort, ms_ProxyPort, "CDnldrArgsTlv::SetProxyPort");
    }
    if (status == 0 && !ms_ProxyRealm.empty()) {
        // The type means something to the downloader only with a realm.
        status = setIfNotEmpty(rArgs, &CDnldrArgsTlv::SetProxyRealm, ms_ProxyRealm, "CDnldrArgsTlv::SetProxyRealm");
        if (status == 0) {
            status = rArgs.SetProxyType(static_cast<unsigned short>(me_ProxyType));
            if (status != 0) {
                CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetProxyType", status);
            }
        }
    }
    if (status == 0) {
        status =
            setIfNotEmpty(rArgs, &CDnldrArgsTlv::SetProxyMessage, ms_ProxyMessage, "CDnldrArgsTlv::SetProxyMessage");
    }
    WipedText plain;
    if (status == 0) {
        // The temporary returned by getProxyUser() wipes itself at the end of this statement, so
        // its text has to be copied; a reference kept from GetValue() would dangle.
        plain.text() = getProxyUser().GetValue();
        status = setIfNotEmpty(rArgs, &CDnldrArgsTlv::SetProxyUser, plain.text(), "CDnldrArgsTlv::SetProxyUser");
        plain.clear();
    }
    if (status == 0) {
        plain.text() = getProxyPswd().GetValue();
        status =
            setIfNotEmpty(rArgs, &CDnldrArgsTlv::SetProxyPassword, plain.text(), "CDnldrArgsTlv::SetProxyPassword");
        plain.clear();
    }
    if (status == 0) {
        plain.text() = getProxyAuthority().GetValue();
        status =
            setIfNotEmpty(rArgs, &CDnldrArgsTlv::SetProxyAuthority, plain.text(), "CDnldrArgsTlv::SetProxyAuthority");
        plain.clear();
    }
    return status;
}

namespace {

// An absent attribute counts as empty.
long readText(const CStartParameters& rParams, long (CStartParameters::*getter)(std::string&) const,
              std::string& rValue, const char* pGetterName)
{
    rValue.clear();
    const long status = (rParams.*getter)(rValue);
    if (status == TLV_ERROR_NO_ATTRIBUTE) {
        rValue.clear();
        return 0;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC(pGetterName, status);
    }
    return status;
}

}  // namespace

// Refills this object in stages: host and port, realm, message, type, then credentials, the
// protected form before the plain one. A failing getter returns its status at once, and the stages
// already done keep their new values.
long ProxyIfc::transferFromStartParams(const CStartParameters& rParams)
{
    std::string host;
    long status = readText(rParams, &CStartParameters::GetProxyHost, host, "CStartParameters::GetProxyHost");
    // Without a host there is no proxy to take over: the call returns 0 and the object keeps what
    // it held.
    if (status != 0 || host.empty()) {
        return status;
    }
    std::string port;
    status = readText(rParams, &CStartParameters::GetProxyPort, port, "CStartParameters::GetProxyPort");
    if (status != 0) {
        return status;
    }
    // Set only once both reads have succeeded, so a failing port read cannot pair the new host
    // with the old port.
    setProxyHostData(host, port);

    std::string realm;
    status = readText(rParams, &CStartParameters::GetProxyRealm, realm, "CStartParameters::GetProxyRealm");
    if (status != 0) {
        return status;
    }
    ms_ProxyRealm = realm;
    std::string message;
    status = readText(rParams, &CStartParameters::GetProxyMessage, message, "CStartParameters::GetProxyMessage");
    if (status != 0) {
        return status;
    }
    // Unlike the realm, which even an empty value overwrites, the message is replaced only by a
    // non-empty one.
    if (!message.empty()) {
        ms_ProxyMessage = message;
    }

    unsigned short type = BasicProxy;
    status = rParams.GetProxyType(type);
    if (status == TLV_ERROR_NO_ATTRIBUTE) {
        type = BasicProxy;
    } else if (status != 0) {
        CAPPLOG_ERROR_RC("CStartParameters::GetProxyType", status);
        return status;
    }
    // The number is checked before the cast: 3 becomes NoProxy, while 4 and above fall back to
    // BasicProxy.
    me_ProxyType = type < ProxyTypeMax ? static_cast<ProxyType>(type) : BasicProxy;

    struct Protected {
        long (CStartParameters::*get)(unsigned int&, unsigned char*) const;
        const char* pGetterName;
        long (ProxyIfc::*set)(const std::string&);
    };
    const Protected protectedValues[] = {
        {&CStartParameters::GetProxyEnUser, "CStartParameters::GetProxyEnUser", &ProxyIfc::setProxyUser},
        {&CStartParameters::GetProxyEnPswd, "CStartParameters::GetProxyEnPswd", &ProxyIfc::setProxyPswd},
        {&CStartParameters::GetProxyEnAuthority, "CStartParameters::GetProxyEnAuthority",
         &ProxyIfc::setProxyAuthority},
    };
    for (const Protected& value : protectedValues) {
        unsigned char buffer[512] = {};
        // Goes in as the buffer's capacity and is then used as the number of protected bytes to
        // decrypt, so it must start at 512 again for each credential.
        unsigned int size = sizeof buffer;
        status = (rParams.*value.get)(size, buffer);
        if (status == TLV_ERROR_NO_ATTRIBUTE) {
            continue;
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC(value.pGetterName, status);
            return status;
        }
        WipedText plain;
        // The bytes are decrypted here because the setters take clear text and protect it
        // themselves; plain is wiped on the error return too.
        status = getUnencryptedProxyString(size, buffer, plain.text());
        if (status != 0) {
            CAPPLOG_ERROR_RC("ProxyIfc::getUnencryptedProxyString", status);
            return status;
        }
        (this->*value.set)(plain.text());
    }

    struct Plain {
        long (CStartParameters::*get)(std::string&) const;
        const char* pGetterName;
        long (ProxyIfc::*set)(const std::string&);
        const std::vector<unsigned char>* pHeld;
    };
    const Plain plainValues[] = {
        {&CStartParameters::GetProxyUser, "CStartParameters::GetProxyUser", &ProxyIfc::setProxyUser,
         &m_encryptedProxyUser},
        {&CStartParameters::GetProxyPswd, "CStartParameters::GetProxyPswd", &ProxyIfc::setProxyPswd,
         &m_encryptedProxyPassword},
        {&CStartParameters::GetProxyAuthority, "CStartParameters::GetProxyAuthority", &ProxyIfc::setProxyAuthority,
         &m_encryptedProxyAuthority},
    };
    for (const Plain& value : plainValues) {
        // "Still empty" is about the text, not the bytes: a protected empty
        // text counts as empty.
        if (!value.pHeld->empty() && !getCredential(*value.pHeld).empty()) {
            // A credential already held wins over the plain attribute: with "alice" taken from the
            // protected user, a plain "bob" is never read. One held from before this call wins in
            // the same way.
            continue;
        }
        WipedText plain;
        // An absent attribute gives an empty text, which is still passed to the setter; the slot
        // held no readable text that this could replace.
        status = readText(rParams, value.get, plain.text(), value.pGetterName);
        if (status != 0) {
            return status;
        }
        (this->*value.set)(plain.text());
    }
    return 0;
}
