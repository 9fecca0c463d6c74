// Authentication forms of the secure gateway turned into the prompt set the
// application shows: fields with their labels from the label map, group
// lists with per-group attributes, messages and banners, errors, hidden
// values, single sign-on settings, and the user's remembered answers. What
// the form says about the connection (where and how to post, the enrollment
// CA, posture locations) goes into the connection data on the way.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/PreferenceMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Utility/QVUserAgent.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlElement.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "errors/CONNECTMGRErrors.h"

// Reads a gateway form element by element and builds the prompt entries from it.
// setPromptAttributes clears the previous prompt, then passes the elements in list order to one
// FormReading, whose state from earlier elements (form id, open list, sign-on URLs) decides how
// later ones are read. Remembered answers, authentication errors and the token manager follow in
// that order, each working on what the step before left. setPromptAttributeEap builds a prompt
// from plain texts instead, using the same label map and remembered answers.
const std::string ConnectMgr::Pin = "pin";
const std::string ConnectMgr::PasswordTag = "password";
const std::string ConnectMgr::SecondaryPasswordTag = "secondary_password";
const std::string ConnectMgr::HiddenTag = "hidden";
const std::string ConnectMgr::CertStorePswdTag = "certstorepswd";
const std::string ConnectMgr::TextTag = "text";
const std::string ConnectMgr::MessageTag = "message";
const std::string ConnectMgr::OptionTag = "option";
const std::string ConnectMgr::InputTag = "input";
const std::string ConnectMgr::RadioTag = "radio";
const std::string ConnectMgr::SelectTag = "select";
const std::string ConnectMgr::SSOTokenTag = "sso";
const std::string ConnectMgr::ErrorTag = "error";
const std::string ConnectMgr::CaTag = "ca";
const std::string ConnectMgr::EnabledTag = "enabled";
const std::string ConnectMgr::AuthTag = "auth";
const std::string ConnectMgr::SuccessTag = "success";
const std::string ConnectMgr::FormTag = "form";
const std::string ConnectMgr::GetTag = "get";
const std::string ConnectMgr::PostTag = "post";
const std::string ConnectMgr::RLMTag = "rlm";
const std::string ConnectMgr::RLMLinuxTag = "rlmLinux";
const std::string ConnectMgr::RLMMacTag = "rlmMac";
const std::string ConnectMgr::RLMWinCETag = "rlmWinCE";
// Compared exactly, capital letter included, with the name of a submit input. It is not the
// caption itself, which comes from the message catalogue.
const std::string ConnectMgr::ContinueTag = "Continue";
const std::string ConnectMgr::SubmitTag = "submit";
// This id and the three after it, together with "pin" and "password_new", are the form ids whose
// messages readMessage may show as a banner entry.
const std::string ConnectMgr::ChallengeTag = "challenge";
const std::string ConnectMgr::NextPasscodeTag = "next_passcode";
const std::string ConnectMgr::NextTokenCodeTag = "next_tokencode";
const std::string ConnectMgr::UserPinTag = "userpin";
const std::string ConnectMgr::SyspinTag = "syspin";
const std::string ConnectMgr::PswdNewTag = "password_new";
const std::string ConnectMgr::PswdExpTag = "password_expiring";
const std::string ConnectMgr::CertEnrollTag = "certenroll";
const std::string ConnectMgr::ChallengePWTag = "challengepw";
const std::string ConnectMgr::EmptyString = "";
const std::string ConnectMgr::ActionTag = "action";
const std::string ConnectMgr::MethodTag = "method";
const std::string ConnectMgr::IdTag = "id";
const std::string ConnectMgr::TypeTag = "type";
const std::string ConnectMgr::LabelTag = "label";
const std::string ConnectMgr::ValueTag = "value";
const std::string ConnectMgr::NameTag = "name";
const std::string ConnectMgr::StatusTag = "status";
const std::string ConnectMgr::HrefTag = "href";
const std::string ConnectMgr::TokenTag = "token";
const std::string ConnectMgr::TicketTag = "ticket";
const std::string ConnectMgr::StubUrlTag = "stuburl";
const std::string ConnectMgr::StartUrlTag = "starturl";
const std::string ConnectMgr::UriTag = "uri";
const std::string ConnectMgr::SsoLoginTag = "sso-login";
const std::string ConnectMgr::SsoLogoutTag = "sso-logout";
const std::string ConnectMgr::SsoSessionTag = "{session}";
const std::string ConnectMgr::SsoHashAlgorithmTag = "sso-hash-algorithm";
const std::string ConnectMgr::SsoV2LoginTag = "sso-v2-login";
const std::string ConnectMgr::SsoV2LoginFinalTag = "sso-v2-login-final";
const std::string ConnectMgr::SsoV2LogoutTag = "sso-v2-logout";
const std::string ConnectMgr::SsoV2LogoutFinalTag = "sso-v2-logout-final";
const std::string ConnectMgr::SsoV2TokenCookieNameTag = "sso-v2-token-cookie-name";
const std::string ConnectMgr::SsoV2ErrorCookieNameTag = "sso-v2-error-cookie-name";
const std::string ConnectMgr::SsoV2BrowserModeTag = "sso-v2-browser-mode";
const std::string ConnectMgr::HashAlgorithmSha256Element = "sha256";
const std::string ConnectMgr::HashAlgorithmSha384Element = "sha384";
const std::string ConnectMgr::HashAlgorithmSha512Element = "sha512";

namespace {

// The token authentication types of a form ("type" of "auth") are the
// token manager's.
bool isTokenAuthType(const std::string& type)
{
    return type == SDIMgr::sm_tstrSDIAuthType || type == SDIMgr::sm_tstrSDIProxyAuthType;
}

// Blanks, tabs, line ends and backspaces do not count as text, so " \n" gives false. readMessage
// relies on this to keep a blank element from replacing a message already set.
bool hasVisibleText(const std::string& text)
{
    return text.find_first_not_of(" \t\n\b\r") != std::string::npos;
}

std::string translated(const char* english)
{
    std::string out;
    MsgCatalog::getMessage(english, out);
    return out;
}

// Call this after the last use of the text; the callers here do so once the prompt, the banner or
// the log has received it.
void wipeText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

}  // namespace

// The element parameter is unused. The value is written into the caller's string and the return
// value refers to that same string, so it is valid only as long as the caller's variable.
std::string& ConnectMgr::getAttribute(NVAttributes& attributes, XmlElement*, std::string& nameValue,
                                      const std::string& attrName)
{
    nameValue = attributes.getAttributeValue(attrName);
    return nameValue;
}

std::string& ConnectMgr::getNameAttribute(NVAttributes& attributes, XmlElement* element, std::string& nameValue)
{
    return getAttribute(attributes, element, nameValue, NameTag);
}

// The label is found through the element's name, not its label attribute, which appears just in
// the log. A name missing from the map gives an empty label, and the callers in FormReading then
// refuse the whole form, so a new field name needs a map entry first.
std::string& ConnectMgr::getLabelAttribute(NVAttributes& attributes, XmlElement* element, std::string& labelValue)
{
    std::string name;
    getNameAttribute(attributes, element, name);
    labelValue.clear();
    auto it = d->msm_AuthTranslationMap.find(name);
    if (it == d->msm_AuthTranslationMap.end()) {
        CAPPLOG_RC(DBG_Error, "ConnectMgr::getLabelAttribute", CONNECTMGR_ERROR_UNEXPECTED,
                   "authentication name not found.  label value =  %s, label name = %s",
                   attributes.getAttributeValue(LabelTag).c_str(), name.c_str());
        return labelValue;
    }
    MsgCatalog::getMessage(it->second.c_str(), labelValue);
    return labelValue;
}

// Cleans up the element's text, collects its numbered parameters as arguments and lets the
// catalogue produce the final string. The caller's msgWArg is left filled with the message and its
// arguments.
std::string ConnectMgr::translateElement(XmlElement* element, MsgWithArg& msgWArg)
{
    std::string text = element->getElementValue();
    if (!text.empty()) {
        // "A<BR>B" becomes "A\rB": the tag is found at 1, its four characters shrink to one, and
        // the search goes on at 2. The match is case-sensitive, so "<br>" stays as it is.
        for (size_t at = text.find("<BR>"); at != std::string::npos; at = text.find("<BR>", at + 1)) {
            text.replace(at, 4, "\r");
        }
        // Removes a single line end; a text that ends in two keeps one of them.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
    }
    msgWArg.setMessage(text.c_str());
    NVAttributes& attributes = element->getElementAttributes();
    const size_t count = attributes.numAttributes();
    if (count >= 2) {
        // Names run from param1 to param(count - 1), so an element with three attributes is asked
        // for param1 and param2. A missing number is skipped, and the next one found takes its
        // place in the argument list.
        for (size_t i = 1; i < count; ++i) {
            const std::string name = "param" + std::to_string(i);
            if (attributes.hasAttribute(name)) {
                std::string value = attributes.getAttributeValue(name);
                msgWArg.addArgument(value);
                wipeText(value);
            }
        }
    }
    wipeText(text);
    // The catalogue substitutes the arguments itself: the gateway's text is
    // never a printf format.
    std::string out;
    MsgCatalog::getMessage(msgWArg, out, true);
    return out;
}

// For callers that need the finished text but not the arguments behind it.
std::string ConnectMgr::translateElement(XmlElement* element)
{
    MsgWithArg scratch;
    return translateElement(element, scratch);
}

namespace {

// One form being read: what its elements set so far. The manager's fields it
// fills are handed over by the manager, which owns them.
class FormReading {
public:
    // Keeps references to the prompt, the data, the hidden set and the banner, so these must
    // outlive the object; setPromptAttributes makes it a local for one form. The exchange pointer
    // may be null.
    FormReading(ConnectMgr& mgr, bool aggAuth, ConnectPromptInfo& prompt, ConnectIfcData& data,
                ConnectPromptInfo& hidden, std::string& banner, ConnectIfc* exchange)
        : m(mgr), prompt(prompt), data(data), hidden(hidden), banner(banner), exchange(exchange),
          aggAuth(aggAuth)
    {
    }

    // False when the element makes the form unusable.
    bool read(XmlElement* element);
    // A list still open at the end is a group list; radio buttons are not.
    void finish()
    {
        // An empty selection means no list is waiting: either none was opened, it had no choices,
        // or read already closed it and finishList cleared the selection.
        if (!defaultSelection.empty()) {
            finishList(inSelect);
        }
    }

    // Empty until an auth element with an id arrives, so the decisions that depend on the form's
    // identity need that element to come early.
    std::string formId;
    std::string formType;
    // Stays "-1" unless an error element carries an id. It then goes to processAuthError together
    // with errorMessage, which is set at the same moment.
    std::string lastErrorId = "-1";
    std::string errorMessage;
    std::string errorUrl;
    bool asksForGet = false;  // the form's own method is "get"

private:
    void readBanner(XmlElement* element);
    // False when the form is refused; `skip` ends the element's reading.
    bool readFrame(const std::string& name, NVAttributes& attrs, bool& skip);
    void readSuccessBanner(XmlElement* element);
    void readEnrollmentCa(NVAttributes& attrs);
    void readSsoSetting(const std::string& name, const std::string& value);
    void readMessage(const std::string& name, XmlElement* element, NVAttributes& attrs);
    void readOption(const std::string& value, NVAttributes& attrs);
    bool readInput(const std::string& value, XmlElement* element, NVAttributes& attrs);
    void finishList(bool groupEntry);

    ConnectMgr& m;
    ConnectPromptInfo& prompt;
    ConnectIfcData& data;
    ConnectPromptInfo& hidden;
    std::string& banner;
    ConnectIfc* exchange;
    const bool aggAuth;

    // Does two jobs: it is the choice the list starts with, and being non-empty it tells finish
    // that a list still has to be added.
    std::string defaultSelection;
    std::string listName;
    std::string listLabel;
    ApiStringMap options;
    PromptEntryBase::GroupAttributesMap groupAttributes;
    // This flag and the three after it are recomputed together from the form id, so at most one of
    // them is true.
    bool isSuccess = false;
    bool isSyspin = false;
    bool isPswdExpiring = false;
    bool isCertEnroll = false;
    // True from a select element up to the first element that is not an option.
    bool inSelect = false;
};

// Turns the collected options into one combo entry and gives it to the prompt; nothing here
// deletes it. A group list also receives the per-group attributes and the group mark. Clearing the
// selection afterwards keeps finish from adding the same list again.
void FormReading::finishList(bool groupEntry)
{
    auto* entry = new PromptEntry(listName, listLabel, Prompt_Combo, defaultSelection, options);
    if (groupEntry) {
        entry->setGroupAttributesMap(groupAttributes);
        entry->setEntryGroup(true);
        prompt.insertPromptEntry(entry);
    } else {
        prompt.addPromptEntry(entry);
    }
    defaultSelection.clear();
    options.clear();
}

// One element may pass through several steps, so their order matters: banner, frame, sign-on
// settings, messages, lists, and inputs last. A true result covers ignored elements too; false
// stops setPromptAttributes at once.
bool FormReading::read(XmlElement* element)
{
    const std::string name = element->getElementName();
    NVAttributes& attrs = element->getElementAttributes();
    // On a success form the same element also reaches readSuccessBanner below, so its text ends up
    // both as a prompt entry and in the manager's banner.
    if (name == PromptEntry::Banner && !element->getElementValue().empty()) {
        readBanner(element);
    }
    bool skip = false;
    if (!readFrame(name, attrs, skip)) {
        return false;
    }
    if (skip) {
        return true;
    }
    if (isSuccess && name == PromptEntry::Banner) {
        readSuccessBanner(element);
    }
    if (name == ConnectMgr::CaTag) {
        readEnrollmentCa(attrs);
    }
    const std::string value = element->getElementValue();
    readSsoSetting(name, value);
    // Once the prompt reports an authentication error, further messages and errors are passed
    // over, so a later message cannot replace the text of that error.
    if ((name == ConnectMgr::ErrorTag || name == ConnectMgr::MessageTag) && !prompt.hasAuthenticationError()) {
        readMessage(name, element, attrs);
    }
    // Selection lists: options until the list's end.
    if (inSelect && name == ConnectMgr::OptionTag) {
        readOption(value, attrs);
        return true;
    }
    // A list has no end marker of its own, so the first element that is not an option closes it.
    // For select, option, option, input: the options are collected, then the input adds the group
    // entry and goes on to be read as a field itself.
    if (inSelect) {
        finishList(true);
        inSelect = false;
    } else if (name == ConnectMgr::SelectTag) {
        if (!defaultSelection.empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "Multiple selection object (i.e. combox) not currently supported.");
        }
        m.getNameAttribute(attrs, element, listName);
        m.getLabelAttribute(attrs, element, listLabel);
        // A list whose name has no label in the map makes the form unusable, just as it does for a
        // single field.
        if (listLabel.empty()) {
            CAPPLOG_DEBUG(DBG_Error, "Empty or invalid label received.");
            return false;
        }
        inSelect = true;
        return true;
    }
    if (inSelect || !attrs.hasAttribute(ConnectMgr::TypeTag)) {
        return true;
    }
    // Other elements with a type attribute, such as auth, get here as well. A type that readInput
    // does not know is ignored and does not refuse the form.
    return readInput(value, element, attrs);
}

// The text of a "syspin" form becomes the prompt's message. On other forms it becomes a banner
// entry, whose title depends on the form id and falls back to "Connection Banner".
void FormReading::readBanner(XmlElement* element)
{
    std::string text = m.translateElement(element);
    if (isSyspin) {
        prompt.setMessage(text);
    } else {
        const char* label = isPswdExpiring ? "Change Password"
                            : isCertEnroll ? "Certificate Enrollment"
                                           : "Connection Banner";
        prompt.addPromptEntry(
            new PromptEntry(PromptEntry::Banner, translated(label), Prompt_Banner, text, ApiStringMap()));
    }
    wipeText(text);
}

// Handles the elements that describe the form rather than a field. Names it does not know pass
// through with true and skip unchanged, so read carries on with them. An invalid form method is
// the one reason for false.
bool FormReading::readFrame(const std::string& name, NVAttributes& attrs, bool& skip)
{
    // Posture locations, the form's identity, captions, where to post.
    if (name == ConnectMgr::RLMTag) {
        // Token and ticket are taken while the token is unverified, the event has not fired and
        // the API is not in use. If one of these fails, skip ends the element and the stored
        // values stay.
        if (!data.isRLMTokenVerified() && !data.hasRLMEventFired() && !data.getUseRlmApi()) {
            if (attrs.hasAttribute(ConnectMgr::TokenTag)) {
                data.setRLMToken(attrs.getAttributeValue(ConnectMgr::TokenTag));
            }
            if (attrs.hasAttribute(ConnectMgr::TicketTag)) {
                data.setRLMTicket(attrs.getAttributeValue(ConnectMgr::TicketTag));
            }
        } else {
            skip = true;
        }
    } else if (name == ConnectMgr::RLMLinuxTag) {
        // Unlike the element above, this one depends on the verification alone. Either URL may be
        // missing, and the stored one is then kept.
        if (data.isRLMTokenVerified()) {
            skip = true;
        } else {
            if (attrs.hasAttribute(ConnectMgr::StubUrlTag)) {
                data.setRLMStubUrl(attrs.getAttributeValue(ConnectMgr::StubUrlTag));
            }
            if (attrs.hasAttribute(ConnectMgr::StartUrlTag)) {
                data.setRLMStartUrl(attrs.getAttributeValue(ConnectMgr::StartUrlTag));
            }
        }
    } else if (name == ConnectMgr::AuthTag) {
        // An auth element without an id leaves the form id and its four flags as they were.
        if (attrs.hasAttribute(ConnectMgr::IdTag)) {
            formId = attrs.getAttributeValue(ConnectMgr::IdTag);
            isSuccess = formId == ConnectMgr::SuccessTag;
            isSyspin = formId == ConnectMgr::SyspinTag;
            isPswdExpiring = formId == ConnectMgr::PswdExpTag;
            isCertEnroll = formId == ConnectMgr::CertEnrollTag;
        }
        if (attrs.hasAttribute(ConnectMgr::TypeTag)) {
            formType = attrs.getAttributeValue(ConnectMgr::TypeTag);
        }
    } else if (name == ConnectMgr::InputTag &&
               attrs.getAttributeValue(ConnectMgr::TypeTag) == ConnectMgr::SubmitTag &&
               attrs.getAttributeValue(ConnectMgr::NameTag) == ConnectMgr::ContinueTag) {
        // Replaces the "Connect" caption that setPromptAttributes puts in before the form is read.
        prompt.setSubmitButtonName(translated("Continue"));
    } else if (name == ConnectMgr::FormTag) {
        if (attrs.hasAttribute(ConnectMgr::ActionTag)) {
            data.setLocation(attrs.getAttributeValue(ConnectMgr::ActionTag));
        }
        if (attrs.hasAttribute(ConnectMgr::MethodTag)) {
            const std::string method = attrs.getAttributeValue(ConnectMgr::MethodTag);
            // The comparison is case-sensitive: "get" and "post" are accepted, while "POST" would
            // refuse the form. A form element without a method leaves the stored opcode alone.
            if (method == ConnectMgr::GetTag) {
                data.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_GET);
                asksForGet = true;
            } else if (method == ConnectMgr::PostTag) {
                data.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_POST);
                asksForGet = false;
            } else {
                CAPPLOG_DEBUG(DBG_Error, "Invalid method received.");
                return false;
            }
        }
    }
    return true;
}

void FormReading::readSuccessBanner(XmlElement* element)
{
    // The post-authentication banner, shown before the tunnel starts.
    std::string text = m.translateElement(element);
    // An empty translation keeps the banner text already collected.
    if (!text.empty()) {
        banner = text;
    }
    wipeText(text);
}

void FormReading::readEnrollmentCa(NVAttributes& attrs)
{
    // Both attributes are required. Without one of them the form remains usable, and enrollment
    // simply stays off as setPromptAttributes left it.
    if (!attrs.hasAttribute(ConnectMgr::StatusTag) || !attrs.hasAttribute(ConnectMgr::HrefTag)) {
        CAPPLOG_DEBUG(DBG_Warning, "Secure Gateway Local CA missing status or href tags");
        return;
    }
    // Without an exchange object HTTP counts as allowed, and the status attribute alone decides.
    // With one, its HTTP restriction keeps enrollment off even if the gateway reports "enabled".
    const bool httpNotAllowed = exchange != nullptr && exchange->getHttpNotAllowed();
    if (attrs.getAttributeValue(ConnectMgr::StatusTag) == ConnectMgr::EnabledTag && !httpNotAllowed) {
        CAPPLOG_DEBUG(DBG_Informational, "The certificate authority is enabled on the secure gateway.");
        prompt.setHasEnrollmentCA(true);
        data.setEnrollmentCAHref(attrs.getAttributeValue(ConnectMgr::HrefTag));
    } else {
        CAPPLOG_DEBUG(DBG_Informational, "The certificate authority is disabled on the secure gateway.");
    }
}

// Stores the settings in the connection data. readInput copies them into the entry at the moment
// it reads an "sso" input, so a setting that follows the input does not reach that entry.
void FormReading::readSsoSetting(const std::string& name, const std::string& value)
{
    if (name == ConnectMgr::SsoLoginTag) {
        data.setSsoLoginUrl(value);
        prompt.setConnectPromptType(LEGACY_SINGLESIGNON);
    } else if (name == ConnectMgr::SsoLogoutTag) {
        data.setSsoLogoutUrl(value);
    } else if (name == ConnectMgr::SsoHashAlgorithmTag) {
        // A form never weakens what an earlier form of the exchange asked for.
        eHashAlg hash = HASH_NONE;
        // An unknown algorithm name leaves the earlier choice in place. The comparison depends on
        // the eHashAlg values rising with strength, so keep that order when adding one.
        if (m.getHashAlgorithmType(value, hash) == 0 && hash > data.getHashAlgorithm()) {
            data.setHashAlgorithm(hash);
        }
    } else if (name == ConnectMgr::SsoV2LoginTag) {
        // Shares its storage with the older login element but leaves the prompt type alone;
        // readInput derives that from the stored URL when it adds a field.
        data.setSsoLoginUrl(value);
    } else if (name == ConnectMgr::SsoV2LoginFinalTag) {
        data.setSsoLoginFinalUrl(value);
    } else if (name == ConnectMgr::SsoV2LogoutTag) {
        data.setSsoLogoutUrl(value);
    } else if (name == ConnectMgr::SsoV2LogoutFinalTag) {
        data.setSsoLogoutFinalUrl(value);
    } else if (name == ConnectMgr::SsoV2TokenCookieNameTag) {
        data.setSsoTokenCookieName(value);
    } else if (name == ConnectMgr::SsoV2ErrorCookieNameTag) {
        data.setSsoErrorCookieName(value);
    } else if (name == ConnectMgr::SsoV2BrowserModeTag) {
        data.setSsoBrowserMode(value);
    }
}

// Serves both message and error elements. The text is shown first, and an error element then also
// records its number, text and optional URL in the prompt.
void FormReading::readMessage(const std::string& name, XmlElement* element, NVAttributes& attrs)
{
    MsgWithArg message;
    std::string text = m.translateElement(element, message);
    if (hasVisibleText(text)) {
        const bool tokenPage = formId == ConnectMgr::ChallengeTag || formId == ConnectMgr::Pin ||
                               formId == ConnectMgr::PswdNewTag || formId == ConnectMgr::NextPasscodeTag ||
                               formId == ConnectMgr::NextTokenCodeTag || formId == ConnectMgr::UserPinTag;
        // On a token page without a banner the text becomes a banner entry and the message is set
        // to a single space. On other pages, or when a banner already exists, it goes to the
        // message line.
        if (prompt.getPromptEntry(PromptEntry::Banner) != nullptr || !tokenPage) {
            prompt.setMessage(text);
        } else {
            prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, translated("Authentication Message"),
                                                  Prompt_Banner, text, ApiStringMap()));
            prompt.setMessage(" ");
        }
    }
    if (name == ConnectMgr::ErrorTag) {
        // Reported when the error element has no id. In that case lastErrorId and errorMessage
        // keep their earlier values, so processAuthError still receives "-1" if no id was seen
        // before.
        std::string code = "24";
        if (data.hasRLMToken() && !data.getProcessedRLMData()) {
            data.setVerifyRLMTokenOnly();
        }
        if (attrs.hasAttribute(ConnectMgr::IdTag)) {
            code = attrs.getAttributeValue(ConnectMgr::IdTag);
            lastErrorId = code;
            errorMessage = text;
        }
        if (attrs.hasAttribute(ConnectMgr::UriTag)) {
            // The attribute is joined directly to the host URL, so it has to be a path on the same
            // host.
            errorUrl = data.getHostURL() + attrs.getAttributeValue(ConnectMgr::UriTag);
        }
        // Only plain decimal digits count; anything else is no error
        // number (0).
        int number = 0;
        // Nine digits at most keep atoi in range, since 999999999 is below the 32-bit limit of
        // 2147483647. "007" gives 7, while "-1", "12a" and an empty id give 0.
        if (!code.empty() && code.size() <= 9 && code.find_first_not_of("0123456789") == std::string::npos) {
            number = std::atoi(code.c_str());
        }
        prompt.setAuthenticationError(number);
        prompt.setAuthenticationErrorMessage(text);
        CAppLog::LogMessage(Logging::MID_PXNAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG, text.c_str());
    }
    // Wiped last, because the prompt and the log above still read it.
    wipeText(text);
}

// Adds one choice and its group attributes to the open list. Attributes absent from the element
// keep the defaults of GroupAttributes.
void FormReading::readOption(const std::string& value, NVAttributes& attrs)
{
    const std::string label = value;
    // The first option is the provisional default, which also marks the list as having content. An
    // option with "selected" can replace it below.
    if (defaultSelection.empty()) {
        defaultSelection = label;
    }
    PromptEntryBase::GroupAttributes group;
    if (!attrs.hasAttribute(ConnectMgr::ValueTag)) {
        // Without a value attribute the label is also the value that stands for the choice.
        options[label] = label;
        if (attrs.hasAttribute("selected")) {
            defaultSelection = label;
            // The gateway's choice is also stored as the user's default group.
            // getAutomaticPreferences runs after the form is read and puts the default group into
            // the list, so an older one could otherwise displace this choice.
            m.changeUserPreferences([&label](UserPreferences& user) { user.setDefaultGroup(label); });
            group.UsesSDIAuth = isTokenAuthType(formType);
        }
    } else {
        options[label] = attrs.getAttributeValue(ConnectMgr::ValueTag);
    }
    if (attrs.hasAttribute("noaaa")) {
        group.CredRequired = attrs.getAttributeValue("noaaa") == "0";
    }
    // Comes after the form-wide type above, so an option's own auth-type overrides it.
    if (attrs.hasAttribute("auth-type")) {
        group.UsesSDIAuth = isTokenAuthType(attrs.getAttributeValue("auth-type"));
    }
    if (attrs.hasAttribute("username")) {
        group.Username = attrs.getAttributeValue("username");
    }
    // The yes/no attributes read differently: the editable ones are true unless the text is
    // exactly "false", while second-auth is true only for exactly "1".
    if (attrs.hasAttribute("username_editable")) {
        group.UsernameEditable = attrs.getAttributeValue("username_editable") != "false";
    }
    if (attrs.hasAttribute("second-auth")) {
        group.UsesSecondaryAuth = attrs.getAttributeValue("second-auth") == "1";
    }
    if (attrs.hasAttribute("secondary_username")) {
        group.SecondaryUsername = attrs.getAttributeValue("secondary_username");
    }
    if (attrs.hasAttribute("secondary_username_editable")) {
        group.SecondaryUsernameEditable = attrs.getAttributeValue("secondary_username_editable") != "false";
    }
    // Keyed by the visible label, as the options are, so a repeated label replaces the earlier
    // choice along with its attributes.
    groupAttributes[label] = group;
}

// Handles three kinds: visible fields become prompt entries, hidden ones go into a separate set,
// and radio buttons are gathered into a list. A missing label or a sign-on field without a login
// URL refuses the form.
bool FormReading::readInput(const std::string& value, XmlElement* element, NVAttributes& attrs)
{
    const std::string type = attrs.getAttributeValue(ConnectMgr::TypeTag);
    if (type == ConnectMgr::TextTag || type == ConnectMgr::PasswordTag || type == ConnectMgr::SSOTokenTag) {
        std::string fieldName;
        std::string label;
        m.getNameAttribute(attrs, element, fieldName);
        m.getLabelAttribute(attrs, element, label);
        if (label.empty()) {
            CAPPLOG_DEBUG(DBG_Error, "Empty or invalid label received.");
            return false;
        }
        PromptEntryBase::SingleAttributes single;
        single.SecondaryAuthEntry = attrs.getAttributeValue("second-auth") == "1";
        PromptType promptType = type == ConnectMgr::PasswordTag ? Prompt_Password : Prompt_Input;
        if (type == ConnectMgr::SSOTokenTag) {
            // The login URL must already be in the connection data, so the element that carries it
            // has to come before this input.
            if (data.getSsoLoginUrl().empty()) {
                CAPPLOG_DEBUG(DBG_Error, "got sso input but no sso login url element.");
                return false;
            }
            promptType = Prompt_SSO;
            single.SSOURL = data.getSsoLoginUrl();
            single.SSOFinalURL = data.getSsoLoginFinalUrl();
            single.SSOTokenCookieName = data.getSsoTokenCookieName();
            single.SSOErrorCookieName = data.getSsoErrorCookieName();
            single.SSOIsExternalBrowser = data.isSsoBrowserModeExternal();
            CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "browser mode: %s", data.getSsoBrowserMode().c_str());
            single.SSOUserAgent = QVUserAgent::GenerateUserAgent(QV_USERAGENT_SAML_FRAGMENT);
        }
        auto* entry = new PromptEntry(fieldName, label, promptType, value, ApiStringMap());
        entry->setSingleAttributes(single);
        // Under aggregate authentication the gateway locks a field with disabled="true". Otherwise
        // a prefilled field is locked: a value of "abc" gives a disabled entry, an empty one an
        // editable entry. getAutomaticPreferences skips disabled entries.
        entry->setEnabled(aggAuth ? attrs.getAttributeValue("disabled") != "true" : value.empty());
        // Decided by the stored login URL and not by this field's own type, so a password field
        // read while a URL is set also marks the prompt as SINGLESIGNON.
        prompt.setConnectPromptType(data.getSsoLoginUrl().empty() ? CREDENTIALS : SINGLESIGNON);
        if (promptType == Prompt_SSO) {
            entry->setVisible(false);
        }
        prompt.addPromptEntry(entry);
    } else if (type == ConnectMgr::HiddenTag) {
        const std::string fieldName = attrs.getAttributeValue(ConnectMgr::NameTag);
        // Hidden values need no translated label, so the name fills both places and an unknown
        // name does not refuse the form. They are kept apart from the visible prompt and handed to
        // the token manager later.
        hidden.addPromptEntry(new PromptEntry(fieldName, fieldName, Prompt_Hidden,
                                              attrs.getAttributeValue(ConnectMgr::ValueTag), ApiStringMap()));
    } else if (type == ConnectMgr::RadioTag) {
        // Each button sets the list's name and label again, and its own label attribute names the
        // choice. The list is added when finish runs, unless a select's closing has already done
        // so.
        m.getNameAttribute(attrs, element, listName);
        m.getLabelAttribute(attrs, element, listLabel);
        if (listLabel.empty()) {
            CAPPLOG_DEBUG(DBG_Error, "Empty or invalid label received.");
            return false;
        }
        // A button lacking either attribute is left out, but the form is still accepted.
        if (attrs.hasAttribute(ConnectMgr::ValueTag) && attrs.hasAttribute(ConnectMgr::LabelTag)) {
            const std::string label = attrs.getAttributeValue(ConnectMgr::LabelTag);
            options[label] = attrs.getAttributeValue(ConnectMgr::ValueTag);
            if (defaultSelection.empty()) {
                defaultSelection = label;
            }
        }
    }
    return true;
}

}  // namespace

// Returns false if an element refuses the form or the finished prompt is not valid. Values already
// written to the connection data are not taken back in that case, so a caller must not read false
// as "nothing changed".
bool ConnectMgr::setPromptAttributes(XmlIfcMgr& xmlIfcMgr, ConnectPromptInfo& connectPromptInfo)
{
    // The resets come before the reading, because entries, hidden values and the banner are added
    // piece by piece and would otherwise mix with those of the previous form.
    connectPromptInfo.reset();
    connectPromptInfo.setSubmitButtonName(translated("Connect"));
    hiddenPrompts().reset();
    banner().clear();
    // Cleared for each form, so an enrollment address from an earlier one does not survive when
    // this form offers none.
    connectionData().setEnrollmentCAHref(std::string());
    connectionData().setUseEnrollmentCA(false);
    const bool aggAuth = isAggAuthEnabled();

    FormReading form(*this, aggAuth, connectPromptInfo, connectionData(), hiddenPrompts(), banner(),
                     d->mo_ConnectIfc.get());
    // Cleared ahead of the loop, so a refused form leaves it false and not at the value of the
    // form before.
    d->mb_FormAsksForGet = false;
    for (XmlElement* element : xmlIfcMgr.getElementList()) {
        if (!form.read(element)) {
            return false;
        }
    }
    form.finish();
    d->mb_FormAsksForGet = form.asksForGet;

    const std::shared_ptr<const UserPreferences> user = getUserPreferences();
    if (user != nullptr) {
        getAutomaticPreferences(*user, connectPromptInfo);
    }
    // Runs after the remembered answers, so the tunnel group matches the group finally shown in
    // the list. With aggregate authentication it is not set here.
    if (!aggAuth && connectPromptInfo.getPromptEntry(PromptEntry::GroupList) != nullptr) {
        connectPromptInfo.setTunnelGroup(connectPromptInfo.getPromptEntry(PromptEntry::GroupList)->getValue());
    }
    bool authIsFailed = false;
    if (connectPromptInfo.hasAuthenticationError()) {
        // Comes before the token manager, which is given authIsFailed together with the prompt's
        // entries.
        processAuthError(form.lastErrorId, form.errorMessage, form.errorUrl, authIsFailed, connectPromptInfo);
    }
    // The token manager labels token pages and marks those it answers by
    // itself; a form refused for its version (98) is not a token page.
    if (d->mo_SDIMgr != nullptr && connectPromptInfo.getAuthenticationError() != 98) {
        // Each of the three may be null on a given form. The user name and password are passed on
        // as pointers, whereas the group is passed by reference and therefore tested first.
        PromptEntry* pUsername = connectPromptInfo.getPromptEntry(PromptEntry::Username);
        PromptEntry* pPassword = connectPromptInfo.getPromptEntry(PromptEntry::Password);
        PromptEntry* pGroup = connectPromptInfo.getPromptEntry(PromptEntry::GroupList);
        // A separate copy for the token manager to work on; the comparison further down shows
        // whether it was changed.
        std::string message = connectPromptInfo.getMessage();
        if (pGroup != nullptr) {
            const long status = d->mo_SDIMgr->ProcessPromptData(authIsFailed, *pGroup, pUsername, pPassword, message,
                                                             hiddenPrompts());
            // A failure is logged and the prompt is still offered to the user, here and in the
            // branch below.
            if (status != 0) {
                CAPPLOG_ERROR_RC("Group List", status);
            }
        } else {
            // With no group list in the form, the token manager gets the form's id and type in
            // place of the group entry.
            const long status = d->mo_SDIMgr->ProcessPromptData(authIsFailed, form.formId, form.formType, pUsername,
                                                             pPassword, message, hiddenPrompts());
            if (status != 0) {
                CAPPLOG_ERROR_RC("Group URL", status);
            }
        }
        // A text from the token manager is taken over only when no error is reported, so it cannot
        // hide the error message.
        if (!connectPromptInfo.hasAuthenticationError() && message != connectPromptInfo.getMessage()) {
            connectPromptInfo.setMessage(message);
        }
    }
    return connectPromptInfo.valid();
}

// Fills enabled user name, second user name and group entries from the preferences, as far as the
// local policy allows. It overwrites values from the gateway, so it has to run after the form has
// been read.
void ConnectMgr::getAutomaticPreferences(const UserPreferences& userPreferences, ConnectPromptInfo& connectPromptInfo)
{
    // A policy that cannot be read is the most restrictive one: no
    // remembered answers are filled in.
    STATUSCODE policyStatus = 0;
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(policyStatus);
    // This check does no more than log. The restriction itself comes from the policy object
    // returned above, which is evaluated the same way in both cases.
    if (policyStatus == PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED) {
        CAPPLOG_DEBUG(DBG_Warning, "The local policy cannot be read: no remembered answers are filled in");
    }
    const std::vector<bool> restricted = policy.RestrictPrefCaching();
    const auto has = [&](RestrictPrefCachingOption option) {
        // The option serves as an index into the list, and one beyond its end counts as not set,
        // so a short list is read without running past it.
        return static_cast<size_t>(option) < restricted.size() && restricted[option];
    };
    // Restricting everything blocks the group and both user names. Either credentials option
    // blocks the user names alone, so the remembered group is still filled in.
    const bool restrictGroup = has(RESTRICT_PREF_CACHING_ALL);
    const bool restrictUsers =
        restrictGroup || has(RESTRICT_PREF_CACHING_CREDENTIALS) || has(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS);
    for (PromptEntry* entry : connectPromptInfo.getListPromptEntry()) {
        // A disabled entry keeps the value the gateway gave it, since the user could not correct a
        // remembered one.
        if (!entry->isEnabled()) {
            continue;
        }
        // Nothing remembered leaves what the gateway filled in.
        const std::string& name = entry->getPromptName();
        std::string remembered;
        if (name == PromptEntry::Username && !restrictUsers) {
            remembered = userPreferences.getDefaultUser();
        } else if (name == PromptEntry::SecondaryUsername && !restrictUsers) {
            remembered = userPreferences.getDefaultSecondUser();
        } else if (name == PromptEntry::GroupList && !restrictGroup) {
            remembered = userPreferences.getDefaultGroup();
        }
        if (!remembered.empty()) {
            entry->setValue(remembered);
        }
    }
}

// The identity and password parameters are the texts to show beside the fields, not the user's
// answers. Entries are added to what the prompt already holds, since nothing is reset here, and
// the result is 0 in every case.
long ConnectMgr::setPromptAttributeEap(const std::string& tstrMessage, const std::string& tstrIdentity,
                                       const std::string& tstrPassword, const std::string& tstrVerifyPassword,
                                       ConnectPromptInfo& rconnectPromptInfo)
{
    rconnectPromptInfo.setConnectPromptType(CREDENTIALS);
    if (!tstrMessage.empty()) {
        rconnectPromptInfo.setMessage(tstrMessage);
    }
    const struct {
        // Refers to the method's parameters without copying them, which holds because the table
        // does not outlive the call.
        const std::string& text;
        const char* name;
        PromptType type;
    } fields[] = {
        {tstrIdentity, "username", Prompt_Input},
        {tstrPassword, "password", Prompt_Password},
        {tstrVerifyPassword, "verify_password", Prompt_Password},
    };
    for (const auto& field : fields) {
        // An empty text means the field is not asked for, so a request with just a password text
        // yields a single entry.
        if (field.text.empty()) {
            continue;
        }
        // The text itself is the fallback label. Unlike in getLabelAttribute, an entry missing
        // from the map does not make the prompt unusable.
        std::string label = field.text;
        auto it = d->msm_AuthTranslationMap.find(field.text);
        if (it != d->msm_AuthTranslationMap.end()) {
            MsgCatalog::getMessage(it->second.c_str(), label);
        }
        rconnectPromptInfo.addPromptEntry(new PromptEntry(field.name, label, field.type, std::string(), ApiStringMap()));
    }
    const std::shared_ptr<const UserPreferences> user = getUserPreferences();
    if (user != nullptr) {
        getAutomaticPreferences(*user, rconnectPromptInfo);
    }
    return 0;
}

// Copies answers from one prompt to another, matching entries by name.
void ConnectMgr::copySDIAttributes(ConnectPromptInfo& from, ConnectPromptInfo& to, bool allowCreates)
{
    for (PromptEntry* source : from.getListPromptEntry()) {
        const std::string& name = source->getPromptName();
        const PromptType type = source->getPromptType();
        // The two password fields are recognised by name, the others by being input or combo
        // entries. Another password entry, such as "verify_password", is therefore not copied, nor
        // are banners, hidden values and sign-on fields.
        if (name != PasswordTag && name != SecondaryPasswordTag && type != Prompt_Input && type != Prompt_Combo) {
            continue;
        }
        PromptEntry* target = to.getPromptEntry(name);
        // An existing entry receives the value even if it replaces one already there. Without a
        // match, allowCreates decides whether a new entry is added, with its name also serving as
        // label, or the value is dropped.
        if (target != nullptr) {
            target->setValue(source->getValue());
        } else if (allowCreates) {
            to.addPromptEntry(new PromptEntry(name, name, type, source->getValue(), ApiStringMap()));
        }
    }
}

// Gives each response error a fixed number and an English text, and sets both outputs on every
// path. A navigation timeout, for example, gives 1007. The texts are not passed through the
// message catalogue here.
void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError err, std::string& tstrAuthErrMsg,
                                                     int& iAuthError)
{
    switch (err) {
    case UserResponseError_None:
        iAuthError = 0;
        tstrAuthErrMsg = "No error";
        break;
    case UserResponseError_BadServerCert:
        iAuthError = 1004;
        tstrAuthErrMsg = "Authentication failed due to problem verifying server certificate.";
        break;
    case UserResponseError_SsoNavigation:
        iAuthError = 1005;
        tstrAuthErrMsg = "Authentication failed due to problem navigating to the single sign-on URL.";
        break;
    case UserResponseError_SsoGettingCookie:
        iAuthError = 1006;
        tstrAuthErrMsg = "Authentication failed due to problem retrieving the single sign-on cookie.";
        break;
    case UserResponseError_SsoTimeout:
        iAuthError = 1007;
        tstrAuthErrMsg = "Authentication failed due to navigation timeout.";
        break;
    case UserResponseError_SsoMissingDependency:
        iAuthError = 1008;
        tstrAuthErrMsg = "You are missing the required libraries for the authentication method you requested.";
        break;
    case UserResponseError_SsoClientCertRequest:
        iAuthError = 1010;
        tstrAuthErrMsg = "Authentication failed due to problem retrieving the client certificate.";
        break;
    case UserResponseError_SsoAborted:
        iAuthError = 1011;
        tstrAuthErrMsg = "Authentication failed due to aborted connection.";
        break;
    // A value without a case of its own gets 1001 and a general text, so the caller does not
    // continue with the 0 that stands for no error.
    default:
        iAuthError = 1001;
        tstrAuthErrMsg = "Authentication failed due to unexpected error.";
        break;
    }
}
