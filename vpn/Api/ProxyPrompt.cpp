/*
 * Builds the proxy credential form from a proxy object and carries the user's answers back into
 * it. The two directions meet only through the field names: the form is filled with "proxyuser",
 * "proxypswd" and, for NTLM, "proxyauthority", and the transfer looks up the same texts. A name
 * changed on one side must change on the other, or that answer is no longer found.
 */
#include "Api/ProxyPrompt.h"

#include "Api/Prompt/PromptEntry.h"
#include "Common/i18n/MsgCatalog.h"

namespace {

std::string translated(const char* english)
{
    std::string text;
    MsgCatalog::getMessage(english, text);
    return text;
}

void addField(ConnectPromptInfo& rPrompt, const char* name, const std::string& label, PromptType type,
              const std::string& value)
{
    PromptEntry* entry = new PromptEntry(name, label, type, value, PromptEntryBase::EmptyLabelValues);
    if (!value.empty()) {
        entry->setValue(value);
    }
    rPrompt.addPromptEntry(entry);
}

}  // namespace

namespace ProxyPrompt {

void setConnectPromptInfo(ProxyIfc& rProxy, ConnectPromptInfo& rPrompt)
{
    // Copied before the reset so that a message the caller had already set can be put back; the
    // proxy's own message is used only when there was none.
    const std::string savedMessage = rPrompt.getMessage();
    rPrompt.reset();
    rPrompt.setMessage(!savedMessage.empty() ? savedMessage : rProxy.getProxyMessage());
    rPrompt.setAgentRequest(rProxy.isAgentRequest());
    const ProxyType type = rProxy.getProxyType();
    // A proxy of another type gets no fields, but still the message, the button and the PROXY type
    // below.
    if (type == BasicProxy || type == NTLMProxy) {
        // Host "proxy1" with port "8080" reads "proxy1:8080"; without a port the colon is left out
        // too.
        std::string hostData = rProxy.getProxyHost();
        if (!rProxy.getProxyPort().empty()) {
            hostData += ":" + rProxy.getProxyPort();
        }
        addField(rPrompt, "proxyhostdata",
                 (rProxy.getProxyHost().empty() ? translated("Proxy Credentials") : translated("Proxy Server:   ")) +
                     hostData,
                 Prompt_Header, std::string());
        if (!rProxy.getProxyRealm().empty()) {
            addField(rPrompt, "proxyrealm", translated("Proxy Realm:    ") + rProxy.getProxyRealm(), Prompt_Header,
                     std::string());
        }
        addField(rPrompt, "proxyuser", translated("Proxy User:"), Prompt_Input, rProxy.getProxyUser().get());
        addField(rPrompt, "proxypswd", translated("Proxy Password:"), Prompt_Password, rProxy.getProxyPswd().get());
        if (type == NTLMProxy) {
            addField(rPrompt, "proxyauthority", translated("Domain/Authority:"), Prompt_Input,
                     rProxy.getProxyAuthority().get());
        }
    }
    rPrompt.setSubmitButtonName(translated("Continue"));
    rPrompt.setConnectPromptType(PROXY);
}

void transferFromConnectPromptInfo(ProxyIfc& rProxy, ConnectPromptInfo& rPrompt)
{
    const PromptEntry* user = rPrompt.getPromptEntry("proxyuser");
    const PromptEntry* password = rPrompt.getPromptEntry("proxypswd");
    const PromptEntry* authority = rPrompt.getPromptEntry("proxyauthority");
    // A missing user or password field is passed on as an empty text, whereas a missing authority
    // field leaves the proxy's authority untouched.
    rProxy.setProxyCredentials(user != nullptr ? user->getTrueValue() : std::string(),
                               password != nullptr ? password->getTrueValue() : std::string());
    if (authority != nullptr) {
        rProxy.setProxyAuthority(authority->getTrueValue());
    }
}

}  // namespace ProxyPrompt
