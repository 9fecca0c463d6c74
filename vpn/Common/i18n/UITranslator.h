#pragma once
// The named interface texts of the client. Each row's value is its English
// text, which is also its catalogue key: translate(UITranslator::Connect)
// shows the row in the user's language.
#include <string>

class UITranslator {
public:
    UITranslator() = default;
    ~UITranslator() = default;

    // Translates any English text through the message catalogue; a text
    // without a translation comes back unchanged. Keeps and returns the result.
    std::string translate(const std::string& originalText);

    static const std::string Connect;
    static const std::string NotAvailable;
    static const std::string ErrorSavingPreferences;
    static const std::string ClientNameVersion;
    static const std::string None;
    static const std::string SessionDisconnectNone;

private:
    std::string m_lastTranslation;
};
