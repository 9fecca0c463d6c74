#pragma once
// One headend with its round-trip metric in milliseconds (9999: no probe
// was answered). The headend text is the host (an IPv6 address in
// brackets) followed by ":" and the port when the profile gave one.
#include <cstdint>
#include <string>
#include <utility>

class CHeadendRTT {
public:
    CHeadendRTT() = default;
    CHeadendRTT(std::string headendName, unsigned rtt) : m_headend(std::move(headendName)), m_rtt(rtt) {}

    std::string GetHeadend() const { return m_headend; }
    unsigned GetRTT() const { return m_rtt; }
    // "headend: <text>, rtt: <metric>\n", for diagnostics.
    std::string toString() const;

private:
    std::string m_headend;
    uint32_t m_rtt = 0;
};
