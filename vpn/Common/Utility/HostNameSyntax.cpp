/*
 * Checks names in place by walking from dot to dot and testing each label as a half-open range of
 * the string. IsHostName ignores one final dot before the walk, while IsFqdn tests the last label
 * first under a stricter rule.
 */
#include "Common/Utility/HostNameSyntax.h"

namespace {

constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxName = 253;

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isAsciiAlnum(unsigned char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// One label, [begin, end): letters, digits and inner hyphens.
bool isLabel(const std::string& rName, size_t begin, size_t end)
{
    const size_t length = end - begin;
    if (length == 0 || length > kMaxLabel) {
        return false;
    }
    if (!isAsciiAlnum(rName[begin]) || !isAsciiAlnum(rName[end - 1])) {
        return false;
    }
    // The two ends are already checked, so a hyphen is allowed only between them.
    for (size_t i = begin + 1; i + 1 < end; ++i) {
        const unsigned char c = rName[i];
        if (!isAsciiAlnum(c) && c != '-') {
            return false;
        }
    }
    return true;
}

bool isTopLabel(const std::string& rName, size_t begin, size_t end)
{
    const size_t length = end - begin;
    if (length < 2 || length > kMaxLabel) {
        return false;
    }
    for (size_t i = begin; i < end; ++i) {
        if (!isAsciiLetter(rName[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace HostNameSyntax {

bool IsHostName(const std::string& rName)
{
    size_t end = rName.size();
    if (end != 0 && rName[end - 1] == '.') {
        --end;
    }
    if (end == 0 || end > kMaxName) {
        return false;
    }
    size_t begin = 0;
    for (;;) {
        const size_t dot = rName.find('.', begin);
        // Without a further dot the label runs to end, which excludes the optional final dot. In
        // "a..b" the second label is empty and isLabel refuses it.
        const size_t labelEnd = dot == std::string::npos || dot > end ? end : dot;
        if (!isLabel(rName, begin, labelEnd)) {
            return false;
        }
        if (labelEnd == end) {
            return true;
        }
        begin = labelEnd + 1;
    }
}

bool IsFqdn(const std::string& rName)
{
    const size_t size = rName.size();
    // The shortest form is one character, a dot and two letters, as in "a.io".
    if (size < 4 || size > kMaxName) {
        return false;
    }
    const size_t lastDot = rName.rfind('.');
    if (lastDot == std::string::npos || !isTopLabel(rName, lastDot + 1, size)) {
        return false;
    }
    size_t begin = 0;
    for (;;) {
        const size_t dot = rName.find('.', begin);
        // The search cannot miss here, since begin never passes lastDot.
        if (!isLabel(rName, begin, dot)) {
            return false;
        }
        if (dot == lastDot) {
            return true;
        }
        begin = dot + 1;
    }
}

}  // namespace HostNameSyntax
