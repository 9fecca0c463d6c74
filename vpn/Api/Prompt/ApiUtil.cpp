/*
 * Formats into a fixed stack buffer and rebuilds string containers element by element, so no
 * result refers back to its source.
 */
#include "Api/Prompt/ApiUtil.h"

#include <cstdarg>
#include <cstdio>

const std::string ApiUtil::EmptyString;

std::string ApiUtil::format(const char* formatString, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, formatString);
    const int length = formatString != nullptr ? vsnprintf(buffer, sizeof buffer, formatString, args) : 0;
    va_end(args);
    // A null format gives 0 and a failed one a negative length; a 200-character result still
    // passes and keeps its first 127.
    if (length <= 0) {
        return EmptyString;
    }
    return std::string(buffer);
}

void ApiUtil::ApiStringListCopy(const std::list<std::string>& srcList, std::list<std::string>& dstList)
{
    dstList.clear();
    for (const std::string& s : srcList) {
        // Building from pointer and length copies the characters, embedded zeros included.
        dstList.emplace_back(s.data(), s.size());
    }
}

void ApiUtil::ApiStringMapCopy(const ApiStringMap& srcMap, ApiStringMap& dstMap)
{
    dstMap.clear();
    for (const auto& entry : srcMap) {
        dstMap[std::string(entry.first.data(), entry.first.size())].assign(entry.second.data(), entry.second.size());
    }
}
