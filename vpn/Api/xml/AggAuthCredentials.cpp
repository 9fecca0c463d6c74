// Client-side checks of a new password or PIN, so the user hears of a typo or
// a rule the gateway would refuse before the answer is sent.
#include "Api/xml/AggAuth.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "Common/Logging/CAppLog.h"

namespace {

// The last pair of that name; empty when there is none.
SecureString<std::string> valueOf(const TStrPairList& credList, const char* name)
{
    SecureString<std::string> value;
    for (const auto& credential : credList) {
        if (credential.first == name) {
            value = credential.second;
        }
    }
    return value;
}

bool hasValue(const TStrPairList& credList, const char* name) { return valueOf(credList, name).length() != 0; }

// A rule's number: decimal, taken as unsigned 32 bits; empty or non-numeric
// text counts as 0.
uint32_t numberOf(const SecureString<std::string>& text)
{
    return static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool allBytes(const std::string& text, int (*test)(int))
{
    for (const char c : text) {
        if (test(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

long verifyNewPassword(const TStrPairList& credList, bool bExpiring)
{
    const SecureString<std::string> newPassword = valueOf(credList, "new_password");
    const SecureString<std::string> verifyPassword = valueOf(credList, "verify_password");
    const SecureString<std::string> minimum = valueOf(credList, "password_min");
    const std::string& pw = newPassword;
    const std::string& verify = verifyPassword;

    if (bExpiring && pw.empty() && verify.empty()) {
        return 0;  // the user keeps the current password
    }
    if (pw != verify) {
        CAPPLOG_DEBUG(DBG_Error, "Passwords do not match.");
        return AGGAUTH_ERROR_PASSWORDS_DONT_MATCH;
    }
    if (numberOf(minimum) > pw.size()) {
        CAPPLOG_DEBUG(DBG_Error, "The new password is too short");
        return AGGAUTH_ERROR_PASSWORD_TOO_SHORT;
    }
    return 0;
}

long verifyNewPin(const TStrPairList& credList)
{
    const SecureString<std::string> pinValue = valueOf(credList, "pin");
    const SecureString<std::string> verifyValue = valueOf(credList, "verify_pin");
    const std::string& pin = pinValue;
    const std::string& verify = verifyValue;

    if (pin != verify) {
        CAPPLOG_DEBUG(DBG_Error, "Pins do not match.");
        return AGGAUTH_ERROR_PINS_DONT_MATCH;
    }
    if (numberOf(valueOf(credList, "pin_min")) > pin.size()) {
        CAPPLOG_DEBUG(DBG_Error, "The new pin is too short");
        return AGGAUTH_ERROR_PIN_TOO_SHORT;
    }
    // A form without a maximum or a character rule sets none.
    if (hasValue(credList, "pin_max") && numberOf(valueOf(credList, "pin_max")) < pin.size()) {
        CAPPLOG_DEBUG(DBG_Error, "The new pin is too long");
        return AGGAUTH_ERROR_PIN_TOO_LONG;
    }
    const bool typed = hasValue(credList, "pin_type");
    const uint32_t type = numberOf(valueOf(credList, "pin_type"));
    if (typed && type == 0 && !allBytes(pin, isdigit)) {
        CAPPLOG_DEBUG(DBG_Error, "The pin can contain digits only.");
        return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
    }
    if (typed && type == 1 && !allBytes(pin, isalnum)) {
        CAPPLOG_DEBUG(DBG_Error, "The pin can contain only digits and letters.");
        return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
    }
    return 0;
}

}  // namespace

long AggAuth::verifyCredentials(const TStrPairList& credList)
{
    const std::string form = mo_elemAuthRequest.getAttribute("id");
    if (form == "password_new" || form == "password_expiring") {
        return verifyNewPassword(credList, form == "password_expiring");
    }
    if (form == "userpin") {
        return verifyNewPin(credList);
    }
    return 0;
}
