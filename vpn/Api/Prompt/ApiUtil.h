#pragma once
// Helpers of the statistics and prompt models: bounded formatting, and
// copies of string lists and maps that can be handed to another thread.
#include <list>
#include <map>
#include <string>

typedef std::map<std::string, std::string> ApiStringMap;

class ApiUtil {
public:
    virtual ~ApiUtil() = default;

    static const std::string EmptyString;

    // At most 127 characters of the formatted text.
    static std::string format(const char* formatString, ...) __attribute__((format(printf, 1, 2)));
    // Empties the destination, then copies the source in order.
    static void ApiStringListCopy(const std::list<std::string>& srcList, std::list<std::string>& dstList);
    static void ApiStringMapCopy(const ApiStringMap& srcMap, ApiStringMap& dstMap);
};
