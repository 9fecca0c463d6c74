#pragma once
// Hands the statistics a session-information message (id 16, type 8) made of
// hand-written attributes, as the agent's intake does.
#include <gtest/gtest.h>

#include "Api/VPNStats.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "support/IpcFrames.h"

namespace testsupport {

inline void applySessionInfo(VPNStats& stats, const Bytes& attributes)
{
    Frame frame = received(ipcFrame(16, 8, attributes));
    ASSERT_TRUE(frame);
    long status = -1;
    CSessionInfoTlv message(status, *frame);
    ASSERT_EQ(0, status);
    stats.setSessionInfo(&message);
}

}  // namespace testsupport
