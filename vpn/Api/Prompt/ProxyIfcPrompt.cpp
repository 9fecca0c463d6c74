// The proxy-credential prompt of a proxy object: the fields it shows and the
// answers it takes back. Built here, with the prompt model, rather than in
// the proxy object's own library, which stands below the prompts.
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/i18n/MsgCatalog.h"

namespace {

std::string translated(const std::string& english)
{
    std::string text;
    MsgCatalog::getMessage(english.c_str(), text);
    return text;
}

// A field whose value is given is filled with it as default and as value.
void addField(ConnectPromptInfo& rPrompt, const std::string& name, const std::string& label, PromptType type,
              const std::string& value)
{
    PromptEntry* entry = new PromptEntry(name, label, type, value, PromptEntryBase::EmptyLabelValues);
    if (!value.empty()) {
        entry->setValue(value);
    }
    rPrompt.addPromptEntry(entry);
}

}  // namespace

void ProxyIfc::setConnectPromptInfo(ConnectPromptInfo& rPrompt)
{
    const std::string savedMessage = rPrompt.getMessage();
    rPrompt.reset();
    rPrompt.setMessage(!savedMessage.empty() ? savedMessage : ms_ProxyMessage);
    rPrompt.setAgentRequest(isAgentRequest());
    if (me_ProxyType == BasicProxy) {
        configureBasicProxy(rPrompt);
    } else if (me_ProxyType == NTLMProxy) {
        configureNtlmProxy(rPrompt);
    }
    rPrompt.setSubmitButtonName(translated(ContinueTag));
    rPrompt.setConnectPromptType(PROXY);
}

void ProxyIfc::configureBasicProxy(ConnectPromptInfo& rPrompt)
{
    const std::string hostLabel = ms_ProxyHost.empty() ? "Proxy Credentials" : "Proxy Server:   ";
    addField(rPrompt, HostDataTag, translated(hostLabel) + getProxyHostData(), Prompt_Header, std::string());
    if (!ms_ProxyRealm.empty()) {
        addField(rPrompt, RealmTag, translated("Proxy Realm:    ") + ms_ProxyRealm, Prompt_Header, std::string());
    }
    {
        const UnprotectedCredential user = getProxyUser();
        addField(rPrompt, UserTag, translated(UserLabel), Prompt_Input, user.GetValue());
    }
    {
        const UnprotectedCredential password = getProxyPswd();
        addField(rPrompt, PswdTag, translated(PswdLabel), Prompt_Password, password.GetValue());
    }
}

void ProxyIfc::configureNtlmProxy(ConnectPromptInfo& rPrompt)
{
    configureBasicProxy(rPrompt);
    const UnprotectedCredential authority = getProxyAuthority();
    addField(rPrompt, AuthorityTag, translated(AuthorityLabel), Prompt_Input, authority.GetValue());
}

void ProxyIfc::transferFromConnectPromptInfo(ConnectPromptInfo& rPrompt)
{
    std::list<std::string> names;
    rPrompt.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* pEntry = rPrompt.getPromptEntry(name);
        if (pEntry == nullptr) {
            continue;
        }
        // Setter failures are logged where they happen; the prompt is still
        // answered.
        if (pEntry->getPromptName() == UserTag) {
            setProxyUser(pEntry->getTrueValue());
        } else if (pEntry->getPromptName() == PswdTag) {
            setProxyPswd(pEntry->getTrueValue());
        } else if (pEntry->getPromptName() == AuthorityTag) {
            setProxyAuthority(pEntry->getTrueValue());
        }
    }
}
