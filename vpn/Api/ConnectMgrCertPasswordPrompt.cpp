// The two certificate password questions: the store password of a private
// key and the password of a PKCS#12 bundle being imported. Both are one
// password field; they differ in message, button, prompt type and the field's
// name, which tells the answer path where the value goes.
#include "Api/ConnectMgr.h"

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/i18n/MsgCatalog.h"

ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool bPKCS12)
{
    std::string connectCaption;
    MsgCatalog::getMessage("Connect", connectCaption);
    ConnectPromptInfo prompt(connectCaption);
    std::string label;
    MsgCatalog::getMessage("Password", label);
    if (bPKCS12) {
        prompt.setMessage("Please enter the password for certificate import.");
        std::string import;
        MsgCatalog::getMessage("Import", import);
        prompt.setSubmitButtonName(import);
        prompt.setConnectPromptType(MANUAL_PKCS12_IMPORT);
        prompt.addPromptEntry(new PromptEntry(PasswordTag, label, Prompt_Password, std::string(), ApiStringMap()));
    } else {
        prompt.setMessage("Please enter your Certificate store password.");
        prompt.setConnectPromptType(CREDENTIALS);
        prompt.addPromptEntry(
            new PromptEntry(CertStorePswdTag, label, Prompt_Password, std::string(), ApiStringMap()));
    }
    return prompt;
}
