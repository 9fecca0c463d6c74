#pragma once
// Addresses compared as text in one spelling (inet_ntop's), whatever text
// or bytes they were made from.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"

namespace testsupport {

inline std::string addressText(const CIPAddr& rAddr)
{
    char text[INET6_ADDRSTRLEN] = {};
    BINARY_ADDRESS bytes;
    rAddr.getIPAddr(bytes);
    inet_ntop(rAddr.isIPv6Addr() ? AF_INET6 : AF_INET, &bytes, text, sizeof(text));
    return text;
}

inline std::vector<std::string> texts(const std::vector<CIPAddr>& rAddrs)
{
    std::vector<std::string> out;
    for (const CIPAddr& a : rAddrs) {
        out.push_back(addressText(a));
    }
    return out;
}

// The same addresses, parsed and written back.
inline std::vector<std::string> canonical(const std::vector<std::string>& rTexts)
{
    std::vector<std::string> out;
    for (const std::string& t : rTexts) {
        long rc = 0;
        const CIPAddr a(rc, t.c_str());
        EXPECT_EQ(0, rc) << t;
        out.push_back(addressText(a));
    }
    return out;
}

inline CIPAddr addr(const char* pText)
{
    long rc = 0;
    CIPAddr a(rc, pText);
    EXPECT_EQ(0, rc) << pText;
    return a;
}

}  // namespace testsupport
