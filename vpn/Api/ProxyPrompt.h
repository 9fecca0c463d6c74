#pragma once
// The proxy-credential prompt of a proxy object: filling a prompt set with its
// fields and taking the user's answers back into the object. Kept beside the
// prompt model, since the proxy object itself sits below it.
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Proxy/ProxyIfc.h"

namespace ProxyPrompt {

// Replaces the set's fields with the proxy-credential fields of the proxy's
// type (host and realm headers, user, password, and the authority for NTLM),
// marks it as a proxy prompt and carries the proxy's agent-request flag.
void setConnectPromptInfo(ProxyIfc& rProxy, ConnectPromptInfo& rPrompt);

// Takes the answers of the fields "proxyuser", "proxypswd" and
// "proxyauthority" into the proxy's protected credentials.
void transferFromConnectPromptInfo(ProxyIfc& rProxy, ConnectPromptInfo& rPrompt);

}  // namespace ProxyPrompt
