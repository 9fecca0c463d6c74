/*
 * Renders one headend and its metric as a newline-terminated line.
 */
#include "Api/AHS/CHeadendRTT.h"

std::string CHeadendRTT::toString() const
{
    return "headend: " + m_headend + ", rtt: " + std::to_string(m_rtt) + "\n";
}
