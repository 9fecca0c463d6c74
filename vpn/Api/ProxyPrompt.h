#pragma once
// The proxy-credential prompt as free functions, for callers that hold a
// proxy object and a prompt set; both forward to the proxy object, which
// owns the prompt's fields and names.
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Proxy/ProxyIfc.h"

namespace ProxyPrompt {

inline void setConnectPromptInfo(ProxyIfc& rProxy, ConnectPromptInfo& rPrompt)
{
    rProxy.setConnectPromptInfo(rPrompt);
}

inline void transferFromConnectPromptInfo(ProxyIfc& rProxy, ConnectPromptInfo& rPrompt)
{
    rProxy.transferFromConnectPromptInfo(rPrompt);
}

}  // namespace ProxyPrompt
