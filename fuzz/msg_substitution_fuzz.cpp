// Texts from the agent or the gateway with their arguments, through the
// message catalogue's own substitution ("%s", "%N$s", "%%", character
// references): never a printf format, never a read outside the text, and a
// result made only of the text and the arguments.
//
// Input: the message text, then up to three arguments, separated by NUL
// bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("msg_substitution_fuzz");
    const FuzzInput input(data, size);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= size && parts.size() < 4; ++i) {
        if (i == size || input.bytes()[i] == 0) {
            parts.emplace_back(input.chars() + start, i - start);
            start = i + 1;
        }
    }
    const FuzzText text(reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size());
    MsgWithArg message(text.c_str());
    size_t argumentBytes = 0;
    for (size_t i = 1; i < parts.size(); ++i) {
        message.addArgument(parts[i]);
        argumentBytes += parts[i].size();
    }
    std::string out;
    MsgCatalog::getMessage(message, out, false);
    // Every conversion takes at most one argument's worth of text, and each
    // argument is used no more times than the text has conversions.
    check(out.size() <= text.length() + argumentBytes * (text.length() / 2 + 1));

    std::string entities(text.c_str());
    MsgCatalog::translateHtmlEntities(entities);
    check(entities.size() <= text.length());
    return 0;
}
