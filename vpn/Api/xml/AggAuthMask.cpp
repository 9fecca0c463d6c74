// Hiding the secrets of a request or reply document before it is logged.
//
// Every element that carries a secret has its whole content replaced by
// "****", wherever it stands, however often it occurs, with or without
// attributes. Content that is never closed (a cut-off reply) is hidden up to
// the end of the text. Comments and CDATA sections are passed over whole, so
// a closing tag written inside one does not end the hidden content early.
#include "Api/xml/AggAuth.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

const char kMask[] = "****";

const char* const kSecretElements[] = {
    "session-token", "session-id",       "password",    "new_password", "verify_password", "secondary_password",
    "kelp-watch-token", "sso-session", "sso-session-hash",
};

bool isSecretElement(std::string_view name)
{
    for (const char* secret : kSecretElements) {
        if (name == secret) {
            return true;
        }
    }
    return false;
}

bool isNameEnd(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Position just behind a comment or CDATA section starting at `at`, npos when
// it never ends; `at` itself when none starts there.
size_t skipOpaqueSection(std::string_view text, size_t at)
{
    if (text.compare(at, 4, "<!--") == 0) {
        const size_t end = text.find("-->", at + 4);
        return end == std::string::npos ? end : end + 3;
    }
    if (text.compare(at, 9, "<![CDATA[") == 0) {
        const size_t end = text.find("]]>", at + 9);
        return end == std::string::npos ? end : end + 3;
    }
    return at;
}

// Name of the tag starting at `at` (after "<" or "</").
std::string_view tagName(std::string_view text, size_t at)
{
    size_t end = at;
    while (end < text.size() && !isNameEnd(text[end])) {
        ++end;
    }
    return text.substr(std::min(at, text.size()), end - std::min(at, text.size()));
}

// Position of the ">" ending the tag whose name starts at `at`, honouring
// quoted attribute values; npos when the tag never ends.
size_t tagEnd(std::string_view text, size_t at)
{
    char quote = '\0';
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != '\0') {
            quote = c == quote ? '\0' : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

// Start of the closing tag that matches an element of that name whose content
// starts at `from` (nested elements of the same name counted); npos when the
// element is never closed. `closeEnd` gets the position behind that tag.
size_t findClose(std::string_view text, size_t from, std::string_view name, size_t& closeEnd)
{
    int depth = 0;
    size_t i = from;
    while ((i = text.find('<', i)) != std::string::npos) {
        const size_t skipped = skipOpaqueSection(text, i);
        if (skipped == std::string::npos) {
            return std::string::npos;
        }
        if (skipped != i) {
            i = skipped;
            continue;
        }
        const bool closing = text.compare(i + 1, 1, "/") == 0;
        const size_t nameAt = i + (closing ? 2 : 1);
        if (tagName(text, nameAt) != name) {
            ++i;
            continue;
        }
        const size_t end = tagEnd(text, nameAt);
        if (end == std::string::npos) {
            return std::string::npos;
        }
        if (closing) {
            if (depth == 0) {
                closeEnd = end + 1;
                return i;
            }
            --depth;
        } else if (text[end - 1] != '/') {
            ++depth;
        }
        i = end + 1;
    }
    return std::string::npos;
}

std::string maskText(std::string_view strSrc)
{
    std::string masked;
    masked.reserve(strSrc.size());
    size_t copied = 0;  // strSrc up to here is in `masked`
    size_t i = 0;
    while ((i = strSrc.find('<', i)) != std::string::npos) {
        const size_t skipped = skipOpaqueSection(strSrc, i);
        if (skipped == std::string::npos) {
            break;
        }
        if (skipped != i) {
            i = skipped;
            continue;
        }
        const std::string_view name = tagName(strSrc, i + 1);
        if (!isSecretElement(name)) {
            ++i;
            continue;
        }
        const size_t nameEnd = i + 1 + name.size();
        const size_t openEnd = tagEnd(strSrc, nameEnd);
        if (openEnd == std::string::npos) {
            // A cut-off start tag: its attributes may already hold the value.
            masked.append(strSrc.substr(copied, nameEnd - copied));
            masked += kMask;
            copied = strSrc.size();
            break;
        }
        if (strSrc[openEnd - 1] == '/') {
            i = openEnd + 1;  // an empty element holds nothing
            continue;
        }
        masked.append(strSrc.substr(copied, openEnd + 1 - copied));
        masked += kMask;
        size_t closeEnd = 0;
        const size_t close = findClose(strSrc, openEnd + 1, name, closeEnd);
        if (close == std::string::npos) {
            copied = strSrc.size();
            break;
        }
        copied = close;
        i = closeEnd;
    }
    masked.append(strSrc.substr(copied));
    return masked;
}

}  // namespace

std::string AggAuth::Mask(const std::string& strSrc)
{
    return maskText(strSrc);
}

std::string AggAuth::MaskExcerpt(const std::string& strSrc, size_t maxBytes)
{
    // Masked as a text of its own, the cut piece hides a secret element
    // whose end lies past the cut up to its last byte: no part of a secret
    // reaches the excerpt, however the cut falls.
    std::string masked = maskText(std::string_view(strSrc).substr(0, maxBytes));
    if (masked.size() > maxBytes) {
        masked.resize(maxBytes);  // only "****" marks grew it
    }
    return masked;
}
