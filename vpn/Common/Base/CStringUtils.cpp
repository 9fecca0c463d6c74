/*
 * Stateless text helpers: wildcard matching, trimming, lower-casing, formatting, replacing,
 * splitting, XML escaping and names for session states. EscapeXML rewrites its argument in place;
 * the others leave theirs alone and return their result. Text is handled byte by byte, so a
 * multi-byte character is not seen as one unit. toLower and the trimming functions ending in A
 * first cut the text at its first NUL, while the other functions that take a std::string work on
 * its full length.
 */
#include "Common/Base/CStringUtils.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "Common/Base/SafeString.h"
#include "Common/Base/SecureString.h"

namespace {

const char kEolChars[] = "\n\r";
const char kWhiteChars[] = " \t\f\v\n\r";

// The text up to its first NUL.
std::string uptoNul(const std::string& text) { return std::string(text.c_str()); }

std::string trimRight(const std::string& text, const char* set)
{
    const size_t last = text.find_last_not_of(set);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// The entity reference XML predefines for a character, or null when the
// character stands for itself.
const char* xmlEntity(char c)
{
    // Escaping both kinds of quote lets the result stand inside an attribute value delimited by
    // either.
    switch (c) {
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '"':
        return "&quot;";
    case '>':
        return "&gt;";
    case '<':
        return "&lt;";
    default:
        return nullptr;
    }
}

}  // namespace

// Matches the whole token, case-sensitively; '*' stands for any run of characters, even an empty
// one. Each piece between stars is taken at its earliest occurrence, which leaves the most text
// for later pieces, so no backtracking is needed.
bool CStringUtils::compareWithWildStr(const std::string& tstrToken, const std::string& tstrWild)
{
    size_t t = 0;
    size_t w = 0;
    while (t < tstrToken.size() && w < tstrWild.size()) {
        if (tstrWild[w] != '*') {
            if (tstrWild[w] != tstrToken[t]) {
                return false;
            }
            ++t;
            ++w;
            continue;
        }
        while (w < tstrWild.size() && tstrWild[w] == '*') {
            ++w;
        }
        if (w == tstrWild.size()) {
            return true;
        }
        const size_t nextStar = tstrWild.find('*', w);
        const std::string run = tstrWild.substr(w, nextStar == std::string::npos ? std::string::npos : nextStar - w);
        if (nextStar == std::string::npos) {
            // The last run must end the token without overlapping what was
            // already matched.
            const size_t rest = tstrToken.size() - t;
            // For "aba" against "ab*ba", one character is left after "ab" but the run needs two,
            // so the match fails although the token does end in "ba".
            return rest >= run.size() && tstrToken.compare(tstrToken.size() - run.size(), run.size(), run) == 0;
        }
        const size_t found = tstrToken.find(run, t);
        if (found == std::string::npos) {
            return false;
        }
        t = found + run.size();
        w = nextStar;
    }
    // Token text left over means the pattern ran out first, as with "abc" against "ab".
    if (t != tstrToken.size()) {
        return false;
    }
    // The token is used up, so what remains of the pattern may only be stars: "ab" matches "ab**".
    return tstrWild.find_first_not_of('*', w) == std::string::npos;
}

std::string CStringUtils::removeTrailingWhitespaces(const std::string& tstrSource, bool bOnlyEOLChars)
{
    // With bOnlyEOLChars a blank stops the trimming: "a \r\n" becomes "a ".
    return trimRight(tstrSource, bOnlyEOLChars ? kEolChars : kWhiteChars);
}

std::string CStringUtils::removeTrailingWhitespacesA(const std::string& rstrSource, bool bOnlyEOLChars)
{
    return removeTrailingWhitespaces(uptoNul(rstrSource), bOnlyEOLChars);
}

std::string CStringUtils::removeLeadingAndTrailingWhitespaces(const std::string& tstrSource)
{
    const size_t first = tstrSource.find_first_not_of(kWhiteChars);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = tstrSource.find_last_not_of(kWhiteChars);
    return tstrSource.substr(first, last - first + 1);
}

std::string CStringUtils::removeLeadingAndTrailingWhitespacesA(const std::string& rstrSource)
{
    return removeLeadingAndTrailingWhitespaces(uptoNul(rstrSource));
}

std::string CStringUtils::toLower(const std::string& tstrSource)
{
    std::string result = uptoNul(tstrSource);
    for (char& c : result) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // may be; hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string CStringUtils::formatString(const char* tszFormat, ...)
{
    // The terminating NUL shares these 1024 bytes, so longer output cannot come back whole.
    char buffer[1024];
    std::memset(buffer, 0, sizeof buffer);
    va_list args;
    va_start(args, tszFormat);
    safe_vsnprintfA(buffer, sizeof buffer, tszFormat, args);
    va_end(args);
    return std::string(buffer);
}

bool CStringUtils::beginsWith(const std::string& tstrString, const std::string& tstrBeginning)
{
    return tstrString.size() >= tstrBeginning.size() &&
           tstrString.compare(0, tstrBeginning.size(), tstrBeginning) == 0;
}

bool CStringUtils::endsWith(const std::string& tstrString, const std::string& tstrEnding)
{
    // The size test must come first: the subtraction would wrap for an ending longer than the
    // string.
    return tstrString.size() >= tstrEnding.size() &&
           tstrString.compare(tstrString.size() - tstrEnding.size(), tstrEnding.size(), tstrEnding) == 0;
}

std::string CStringUtils::stringReplace(const std::string& src, const std::string& target, const std::string& repl)
{
    // An empty target is found at every position, so the loop below would never end.
    if (target.empty() || src.empty()) {
        return src;
    }
    std::string result = src;
    size_t pos = 0;
    while ((pos = result.find(target, pos)) != std::string::npos) {
        result.replace(pos, target.size(), repl);
        // Stepping over the inserted text keeps a replacement that contains the target from being
        // expanded again: "a" to "aa" turns "aba" into "aabaa".
        pos += repl.size();
    }
    return result;
}

// Gives one field more than there are delimiters, keeping empty ones: "a,,b," yields "a", "", "b",
// "", and an empty source yields one empty field.
std::vector<std::string> CStringUtils::tokenize(const std::string& src, char delimiter)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t at = src.find(delimiter, start);
        if (at == std::string::npos) {
            fields.push_back(src.substr(start));
            return fields;
        }
        fields.push_back(src.substr(start, at - start));
        start = at + 1;
    }
}

// Must be applied once only: an '&' that already starts an entity is escaped again, so "&lt;"
// becomes "&amp;lt;".
void CStringUtils::EscapeXML(std::string& rtstrValue)
{
    // The value may be a credential: the result is sized exactly, so that
    // growing it leaves no partial copies behind, and the old text is wiped
    // before its storage is released.
    size_t needed = 0;
    for (char c : rtstrValue) {
        const char* entity = xmlEntity(c);
        needed += entity != nullptr ? strlen(entity) : 1;
    }
    // Every entity is longer than the character it replaces, so equal sizes prove there was none
    // to replace; "a<b" needs 6 against 3.
    if (needed == rtstrValue.size()) {
        return;  // nothing to escape
    }
    std::string escaped;
    escaped.reserve(needed);
    for (char c : rtstrValue) {
        const char* entity = xmlEntity(c);
        if (entity != nullptr) {
            escaped += entity;
        } else {
            escaped += c;
        }
    }
    // The swap leaves the unescaped text in the local string, which is the one to wipe.
    rtstrValue.swap(escaped);
    SecureString<std::string>::Reset(escaped);
}

const char* CStringUtils::VpnSessionStateToString(STATE vpnSessionState)
{
    switch (vpnSessionState) {
    case STATE_CONNECTING:
        return "CONNECTING";
    case STATE_CONNECTED:
        return "CONNECTED";
    case STATE_RECONNECTING:
        return "RECONNECTING";
    case STATE_DISCONNECTING:
        return "DISCONNECTING";
    case STATE_DISCONNECTED:
        return "DISCONNECTED";
    case STATE_PAUSING:
        return "PAUSING";
    case STATE_PAUSED:
        return "PAUSED";
    case STATE_AUTHENTICATING:
        return "AUTHENTICATING";
    case STATE_SSOPOLLING:
        return "SSOPOLLING";
    case STATE_UNDEFINED:
        return "UNDEFINED";
    }
    // Reached only by a value that matches no case above.
    return "UNKNOWN";
}
