/*
 * Turns the gateway's configuration cookie into a table of decoded values and a list of module
 * names, which the lookups then search. A parse keeps a copy without its outer quotes, cuts it
 * into items, and decodes each value before storing it under the enum its short name maps to. The
 * modules value is also split into the module list. Both containers start empty, so a lookup made
 * before a parse simply finds nothing.
 */
#include "Common/Utility/CConfigCookie.h"


#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

namespace {

// Module aliases: the logon-integration component answers for "sbl".
const std::map<std::string, std::string>& moduleAliases()
{
    // The key is the name a caller asks for and the value is the name the gateway may list; the
    // lookup works in that direction only.
    static const std::map<std::string, std::string> aliases = {{"sbl", "quillon-logon"}};
    return aliases;
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit. Both letter cases count, so
// 'c' and 'C' are both 12.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

CConfigCookie::CConfigCookie()
    : m_CfgStringToEnum{{"p", E_CFG_COOKIE_PROTOCOL},          {"m", E_CFG_COOKIE_MODULES},
                        {"bu", E_CFG_COOKIE_BASE_URI},         {"fu", E_CFG_COOKIE_PROFILES_URI},
                        {"fh", E_CFG_COOKIE_PROFILE_HASH},     {"iu", E_CFG_COOKIE_INITIAL_IMAGE_URI},
                        {"ch", E_CFG_COOKIE_CLIENT_CERT_HASH}, {"sh", E_CFG_COOKIE_SERVER_CERT_HASH},
                        {"lu", E_CFG_COOKIE_LOCALIZATION_URI}, {"lh", E_CFG_COOKIE_LOCALIZATION_HASH}}
{
}

STATUSCODE CConfigCookie::ParseConfigCookie(const std::string& cookie)
{
    if (cookie.empty()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_tstrCfgCookie = SecureString<std::string>(cookie);  // up to a first NUL
    StripSurroundingQuotes(m_tstrCfgCookie);

    const std::string& text = m_tstrCfgCookie;
    size_t pos = 0;
    while (pos < text.size()) {
        // Splitting comes before decoding, so an escaped "%26" stays inside its value instead of
        // starting a new item.
        size_t end = text.find('&', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Pieces of the cookie are copied only into wiping strings.
        const SecureString<std::string> item(text.data() + pos, end - pos);
        pos = end + 1;

        const std::string& itemText = item;
        const size_t colon = itemText.find(':');
        if (colon == std::string::npos || colon == 0) {
            continue;
        }
        const std::string name = itemText.substr(0, colon);
        const auto known = m_CfgStringToEnum.find(name);
        if (known == m_CfgStringToEnum.end()) {
            continue;
        }
        SecureString<std::string> value(itemText.data() + colon + 1, itemText.size() - colon - 1);
        if (value.length() == 0) {
            CAPPLOG_RC(DBG_Informational, "CTokenParser::RestOfStr", GLOBAL_ERROR_BAD_PARAMETER,
                       "No value for name: %s", name.c_str());
            continue;
        }
        const STATUSCODE status = UnescapeCookie(value);
        if (status != 0) {
            // The value is not logged: the cookie is a credential of the session.
            CAPPLOG_RC(DBG_Error, "CConfigCookie::UnescapeCookie", status, "bad escape in the value of %s",
                       name.c_str());
            continue;
        }
        // Quotes come off after decoding, so "%22abc%22" ends up as abc, just as the unescaped
        // form does.
        StripSurroundingQuotes(value);
        // A name that occurs twice keeps its last value here, while the module names of both
        // occurrences collect in the list.
        m_ConfiguredOptions[known->second] = static_cast<const std::string&>(value);
        if (known->second == E_CFG_COOKIE_MODULES) {
            SetModuleList(value);
        }
    }
    return 0;
}

std::string CConfigCookie::GetCfgCookieValue(PXN_CFG_COOKIE_NAME eName) const
{
    const auto it = m_ConfiguredOptions.find(eName);
    return it != m_ConfiguredOptions.end() ? it->second : std::string();
}

bool CConfigCookie::HasModule(const std::string& module) const
{
    const auto alias = moduleAliases().find(module);
    for (const std::string& entry : m_tstrModuleList) {
        // Asking for "sbl" also accepts a listed "quillon-logon", but asking for "quillon-logon"
        // does not accept a listed "sbl".
        if (entry == module || (alias != moduleAliases().end() && entry == alias->second)) {
            return true;
        }
    }
    return false;
}

void CConfigCookie::SetModuleList(const std::string& modules)
{
    size_t pos = 0;
    while (pos < modules.size()) {
        // In "vpn, posture" the comma at 3 ends "vpn", the blank at 4 yields an empty piece that
        // is dropped, and "posture" starts at 5.
        size_t end = modules.find_first_of(", ", pos);
        if (end == std::string::npos) {
            end = modules.size();
        }
        if (end > pos) {
            m_tstrModuleList.push_back(modules.substr(pos, end - pos));
            CAPPLOG_DEBUG(DBG_Informational, "Module: '%s' (%u)", m_tstrModuleList.back().c_str(),
                          static_cast<unsigned>(m_tstrModuleList.size()));
        }
        pos = end + 1;
    }
}

void CConfigCookie::StripSurroundingQuotes(std::string& text)
{
    if (!text.empty() && text.front() == '"') {
        text.erase(0, 1);
    }
    // Tested again because a text of one quote is already empty by now, and back() on an empty
    // string is undefined.
    if (!text.empty() && text.back() == '"') {
        text.pop_back();
    }
}

STATUSCODE CConfigCookie::UnescapeCookie(std::string& text)
{
    // The decoded bytes never outnumber the input, so the working copy never
    // moves (which would leave an unwiped copy behind); it is wiped at the end.
    std::string decoded;
    decoded.reserve(text.size());
    // For "%2C" the walk passes through both digit states and back to PLAIN: high becomes 2, the
    // second digit is 12, and (2 << 4) | 12 gives 0x2C, a comma.
    enum { PLAIN, FIRST_DIGIT, SECOND_DIGIT } state = PLAIN;
    int high = 0;
    for (const char c : text) {
        if (state == PLAIN) {
            if (c == '%') {
                state = FIRST_DIGIT;
            } else {
                decoded.push_back(c);
            }
        } else {
            const int digit = hexValue(c);
            if (digit < 0) {
                break;
            }
            if (state == FIRST_DIGIT) {
                high = digit;
                state = SECOND_DIGIT;
            } else {
                decoded.push_back(static_cast<char>((high << 4) | digit));
                state = PLAIN;
            }
        }
    }
    // A byte that is no hexadecimal digit stops the walk inside an escape, as
    // does the end of a text that ends in one.
    if (state != PLAIN) {
        SecureString<std::string>::Reset(decoded);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The caller's text is touched only now that the whole walk has succeeded.
    SecureString<std::string>::Reset(text);
    text.assign(decoded.c_str());  // an escaped NUL ends the value
    SecureString<std::string>::Reset(decoded);
    return 0;
}
