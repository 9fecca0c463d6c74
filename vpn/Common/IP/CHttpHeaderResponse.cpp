/*
 * Reads a response's header block: the first line gives the protocol word and status code, and the
 * base class stores the fields. Everything else is a question put to that stored state, so set has
 * to succeed before the answers mean anything. The proxy methods build on each other: the realm is
 * taken from the parameters, the parameters from the challenges, and those are looked at only for
 * a 407 response.
 */
#include "Common/IP/CHttpHeaderResponse.h"

namespace {

const char GATEWAY_VERSION_FIELD[] = "X-Brisvane-Version";
const char AGGREGATE_AUTH_FIELD[] = "X-Aggregate-Auth";
const char PROXY_AUTHENTICATE_FIELD[] = "Proxy-Authenticate";
const char REALM_PREFIX[] = "realm=";

}  // namespace

std::string CHttpHeaderResponse::getHttpVersionFromLine(std::string line)
{
    TrimWhiteSpace(line);
    const std::list<std::string> words = SplitWords(line, ' ');
    if (words.empty()) {
        return std::string();
    }
    const std::string& first = words.front();
    // For "HTTP/1.1 200 OK" this returns "HTTP", the part before the slash. A first word without a
    // slash is returned whole.
    return first.substr(0, first.find('/'));
}

std::string CHttpHeaderResponse::getHttpResponseCodeFromLine(std::string line)
{
    TrimWhiteSpace(line);
    const std::list<std::string> words = SplitWords(line, ' ');
    if (words.size() < 2) {
        return std::string();
    }
    // The second word, "200" in "HTTP/1.1 200 OK". Two blanks before the code make this word
    // empty, and set then refuses the block.
    return *std::next(words.begin());
}

bool CHttpHeaderResponse::set(const std::string& block)
{
    if (block.empty()) {
        return false;
    }
    const std::string statusLine = block.substr(0, block.find('\n'));
    std::string version = getHttpVersionFromLine(statusLine);
    if (version.empty()) {
        return false;
    }
    std::string code = getHttpResponseCodeFromLine(statusLine);
    if (code.empty()) {
        return false;
    }
    // The base class comes last of the checks because it replaces the stored fields: whichever
    // step fails, the earlier response stays complete, with fields, version and code still
    // belonging together.
    if (!CHttpHeader::set(block)) {
        return false;
    }
    m_tstrVersion = std::move(version);
    m_tstrResponseCode = std::move(code);
    return true;
}

bool CHttpHeaderResponse::isResponseCode(std::string pattern) const
{
    if (pattern.size() != m_tstrResponseCode.size()) {
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A lower-case x in the pattern stands for any character: "4xx" matches "404" but not
        // "503". The lengths were compared above, so the index fits both strings.
        if (pattern[i] != 'x' && pattern[i] != m_tstrResponseCode[i]) {
            return false;
        }
    }
    return true;
}

bool CHttpHeaderResponse::isProxyAuthRequest() const
{
    return isResponseCode("407") && getFieldCount(PROXY_AUTHENTICATE_FIELD) > 0;
}

bool CHttpHeaderResponse::isContentTypeText() const
{
    // Only the start counts here, whereas the checks below search the whole value, so "text/html;
    // charset=utf-8" passes as HTML with its parameter.
    return getContentType().compare(0, 5, "text/") == 0;
}

bool CHttpHeaderResponse::isContentTypeHTML() const
{
    return getContentType().find("text/html") != std::string::npos;
}

bool CHttpHeaderResponse::isContentTypeXML() const
{
    return getContentType().find("text/xml") != std::string::npos;
}

bool CHttpHeaderResponse::isContentTypePLAINTEXT() const
{
    return getContentType().find("text/plain") != std::string::npos;
}

bool CHttpHeaderResponse::isContentTypePKCS12() const
{
    return getContentType().find("application/x-pkcs12") != std::string::npos;
}

bool CHttpHeaderResponse::hasTavikHeader() const
{
    // Either field is enough, but it must occur exactly once; a repeated one does not count.
    return getFieldCount(GATEWAY_VERSION_FIELD) == 1 || getFieldCount(AGGREGATE_AUTH_FIELD) == 1;
}

std::list<std::string> CHttpHeaderResponse::getProxyAuthSchemes() const
{
    std::list<std::string> schemes;
    if (!isProxyAuthRequest()) {
        return schemes;
    }
    for (const std::string& challenge : getProxyAuthStrings()) {
        // "Basic realm=x" gives "Basic"; a challenge without a blank, such as "Negotiate", is
        // taken whole.
        std::string scheme = challenge.substr(0, challenge.find(' '));
        if (!scheme.empty()) {
            schemes.push_back(std::move(scheme));
        }
    }
    return schemes;
}

std::string CHttpHeaderResponse::getProxyAuthParams(std::string scheme) const
{
    if (!isProxyAuthRequest()) {
        return std::string();
    }
    for (const std::string& challenge : getProxyAuthStrings()) {
        const size_t blank = challenge.find(' ');
        if (blank == std::string::npos || blank + 1 >= challenge.size()) {
            continue;  // a bare scheme has no parameters; a later challenge may
        }
        // Compares the whole word before the blank, so "Dig" does not select a "Digest" challenge.
        // The first match wins.
        if (challenge.compare(0, blank, scheme) == 0) {
            return challenge.substr(blank + 1);
        }
    }
    return std::string();
}

std::string CHttpHeaderResponse::getProxyAuthRealm(std::string scheme) const
{
    const std::string params = getProxyAuthParams(std::move(scheme));
    std::string realm;
    // sizeof counts the terminating null, so 7 - 1 gives the 6 characters of the prefix.
    const size_t prefixLength = sizeof(REALM_PREFIX) - 1;
    for (const std::string& piece : SplitWords(params, ',')) {
        if (piece.compare(0, prefixLength, REALM_PREFIX) != 0) {
            continue;
        }
        if (piece.size() == prefixLength) {
            break;  // "realm=" with nothing behind it ends the walk
        }
        // The walk goes on, so a later realm piece replaces an earlier one. Quotation marks around
        // the value are kept.
        realm = piece.substr(prefixLength);
    }
    return realm;
}
