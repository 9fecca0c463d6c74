// Start parameters as the agent side reads them: the input is the attribute
// list of a received start-parameters frame; every getter runs on it.
#include <cstdint>
#include <string>

#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CStartParameters.h"
#include "FuzzFrames.h"

// Builds an IPC frame around the input, decodes it into a CStartParameters and, if decoding gives
// status 0, calls its getters grouped by signature. The getters' results are ignored, so a run
// fails only by crashing or through a sanitizer, not by a wrong value. The frame stays alive until
// the getters are done and is then destroyed on the one path that leads out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Input over the payload limit is dropped before a frame exists, so a null frame below counts
    // as a failure, not as an oversized message.
    if (size > IPC_MESSAGE_MAX_DATA_LENGTH) {
        return 0;
    }
    CIpcResponseInfo routing;
    CIpcMessage* frame = frameWithPayload(MESSAGE_ID_STARTPARMS, MESSAGE_TYPE_PRETUNNEL, routing, false, data, size);
    if (frame == nullptr) {
        __builtin_trap();
    }
    long status = 0;
    CStartParameters params(status, *frame);
    if (status == 0) {
        // The member-pointer type fixes the signature, so a new text getter of the same form needs
        // only one more entry in the table.
        typedef long (CStartParameters::*TextGetter)(std::string&) const;
        const TextGetter texts[] = {
            &CStartParameters::GetSGURL,          &CStartParameters::GetSGCookie,
            &CStartParameters::GetPrimarySGIPAddr, &CStartParameters::GetSecondarySGIPAddr,
            &CStartParameters::GetInvokedByCode,  &CStartParameters::GetProfileName,
            &CStartParameters::GetIkeIdentity,    &CStartParameters::GetProxyString,
            &CStartParameters::GetProxyHost,      &CStartParameters::GetProxyPort,
            &CStartParameters::GetProxyRealm,     &CStartParameters::GetProxyMessage,
            &CStartParameters::GetProxyUser,      &CStartParameters::GetProxyPswd,
            &CStartParameters::GetProxyAuthority, &CStartParameters::GetSGFriendlyHostName,
            &CStartParameters::GetExternalSSOLogoutUrl,
        };
        for (TextGetter get : texts) {
            std::string text;
            (params.*get)(text);
        }
        typedef long (CStartParameters::*BufferGetter)(char*, unsigned int&) const;
        const BufferGetter buffers[] = {
            &CStartParameters::GetCfgProtocol, &CStartParameters::GetCfgModules, &CStartParameters::GetCfgClientCertTp,
            &CStartParameters::GetCfgServerCertTp, &CStartParameters::GetGUIDesktop, &CStartParameters::GetGUIFilePath,
            &CStartParameters::GetGUICmdLine, &CStartParameters::GetGUIEnv,
        };
        for (BufferGetter get : buffers) {
            // Eight bytes make longer values meet a buffer that is too small.
            char small[8];
            unsigned int length = sizeof small;
            (params.*get)(small, length);
            // The length is passed by reference and may have changed, so it is set again: a null
            // buffer must go with a capacity of 0.
            length = 0;
            (params.*get)(nullptr, length);
        }
        typedef long (CStartParameters::*BytesGetter)(unsigned int&, unsigned char*) const;
        const BytesGetter bytes[] = {&CStartParameters::GetProxyEnUser, &CStartParameters::GetProxyEnPswd,
                                     &CStartParameters::GetProxyEnAuthority};
        for (BytesGetter get : bytes) {
            unsigned char out[16];
            unsigned int length = sizeof out;
            (params.*get)(length, out);
        }
        ConnectProtocolType protocol;
        // The enum is passed in unset and not read afterwards, since the getter may fail without
        // writing it.
        params.GetVpnType(protocol);
        USER_AUTH_METHOD method;
        params.GetAuthMethod(method);
        unsigned short proxyType = 0;
        params.GetProxyType(proxyType);
        bool flag = false;
        params.GetWaitForGUI(flag);
        params.GetDetermineProxy(flag);
        params.GetUsingSmartcard(flag);
        int pid = 0;
        params.GetInitiatorPID(pid);
        CCertificateInfoTlv info;
        params.GetCertificateInfo(info);
        // Reuses the object the previous getter may have filled, so this read also runs on a
        // target that is not fresh.
        params.GetAggAuthCertificateInfo(info);
    }
    frame->destroyIpcMessage();
    return 0;
}
