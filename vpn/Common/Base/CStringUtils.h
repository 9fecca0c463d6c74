#pragma once
// Static text helpers. Texts are narrow (UTF-8 where it matters); helpers that
// build a new string from a text use it up to its first NUL.
#include <string>
#include <vector>

#include "VpnSessionState.h"

class CStringUtils {
public:
    CStringUtils() = default;
    virtual ~CStringUtils() = default;

    // True when tstrWild matches the whole token: "*" matches any run of
    // characters (none included), every other character itself, case-sensitive.
    static bool compareWithWildStr(const std::string& tstrToken, const std::string& tstrWild);

    // Without trailing "\n\r", plus " \t\f\v" unless bOnlyEOLChars.
    static std::string removeTrailingWhitespaces(const std::string& tstrSource, bool bOnlyEOLChars);
    static std::string removeTrailingWhitespacesA(const std::string& rstrSource, bool bOnlyEOLChars);
    // Without leading and trailing " \t\f\v\n\r".
    static std::string removeLeadingAndTrailingWhitespaces(const std::string& tstrSource);
    static std::string removeLeadingAndTrailingWhitespacesA(const std::string& rstrSource);

    static std::string toLower(const std::string& tstrSource);

    // printf-style formatting on the stack; the result holds at most 1023
    // characters.
    static std::string formatString(const char* tszFormat, ...) __attribute__((format(printf, 1, 2)));

    static bool beginsWith(const std::string& tstrString, const std::string& tstrBeginning);
    static bool endsWith(const std::string& tstrString, const std::string& tstrEnding);

    // Every occurrence of target replaced, left to right; inserted text is not
    // searched again. An empty target or source gives the source unchanged.
    static std::string stringReplace(const std::string& src, const std::string& target, const std::string& repl);

    // The fields between occurrences of delimiter; empty fields are kept and a
    // text without the delimiter is one field.
    static std::vector<std::string> tokenize(const std::string& src, char delimiter);

    // Replaces & ' " > < in place by the entity references XML predefines.
    static void EscapeXML(std::string& rtstrValue);

    // "CONNECTING" ... "UNDEFINED", "UNKNOWN" for any other value.
    static const char* VpnSessionStateToString(STATE vpnSessionState);
};
