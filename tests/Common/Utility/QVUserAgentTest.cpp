/*
 * Pins the exact user agent text of the four formats, and the shared fallback text for values
 * outside them.
 */
#include "Common/Utility/QVUserAgent.h"

#include <gtest/gtest.h>

namespace {

TEST(QVUserAgent, FourFormatsAndUnknown)
{
    // Keyed by int, so that the table can also hold 4 and -1, which name no format.
    const std::pair<int, const char*> cases[] = {
        {QV_USERAGENT_AGENT, "Tavik Glimmerway VPN Agent for Linux"},
        {QV_USERAGENT_API, "Glimmerway Linux_64 1.0.00001"},
        {QV_USERAGENT_DOWNLOADER, "Glimmerway Downloader Linux_64 1.0.00001"},
        {QV_USERAGENT_SAML_FRAGMENT, "Glimmerway/1.0.00001 (linux-64)"},
        {4, "Unknown Glimmerway UserAgent"},
        {-1, "Unknown Glimmerway UserAgent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, QVUserAgent::GenerateUserAgent(static_cast<QV_USERAGENT_FORMAT>(c.first))) << c.first;
    }
}

}  // namespace
