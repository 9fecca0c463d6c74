// The statistics intake over the agent's messages: the first byte chooses the
// message (0 state, 1 session information, 2 statistics, the low bits of any
// other value), the rest is its attribute list. Each input is applied twice
// to the same statistics, which then print their report and copy; every
// listed route and rule stays within its record's fields.
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

#include "Api/VPNStats.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/CStatisticsTlv.h"
#include "FuzzCheck.h"
#include "FuzzFrames.h"
#include "FuzzLogging.h"

namespace {

void applyOnce(VPNStats& stats, unsigned int kind, const uint8_t* data, size_t size)
{
    const IPC_MESSAGE_ID ids[] = {MESSAGE_ID_STATE, MESSAGE_ID_SESSION_INFO, MESSAGE_ID_STATISTICS};
    const IPC_MESSAGE_TYPE types[] = {MESSAGE_TYPE_STATE, MESSAGE_TYPE_STATUS, MESSAGE_TYPE_STATUS};
    CIpcResponseInfo routing;
    CIpcMessage* frame = frameWithPayload(ids[kind], types[kind], routing, false, data, size);
    check(frame != nullptr);
    long status = 0;
    if (kind == 0) {
        CStateTlv message(status, *frame);
        STATE state, mgmt;
        VPNCON_SUBSTATE sub, mgmtSub;
        NETENV_STATE env;
        NETCTRL_STATE ctrl;
        NETWORK_TYPE type;
        if (status == 0) {
            stats.setStateInfo(&message, state, sub, mgmt, mgmtSub, env, ctrl, type);
        }
    } else if (kind == 1) {
        CSessionInfoTlv message(status, *frame);
        if (status == 0) {
            stats.setSessionInfo(&message);
            check(stats.hasSessionInfo());
        }
    } else {
        CStatisticsTlv message(status, *frame);
        if (status == 0) {
            stats.setConnectionStatistics(&message);
        }
    }
    frame->destroyIpcMessage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("stats_intake_fuzz");
    if (size == 0 || size - 1 > IPC_MESSAGE_MAX_DATA_LENGTH) {
        return 0;
    }
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    memcpy(copy.get(), data, size);
    const unsigned int kind = copy[0] % 3;

    VPNStats stats;
    applyOnce(stats, kind, copy.get() + 1, size - 1);
    applyOnce(stats, kind, copy.get() + 1, size - 1);

    for (const auto* routes : {&stats.getSecureRoutes(), &stats.getNonsecureRoutes()}) {
        for (const RouteInfo* route : *routes) {
            check(route->getHostNames().size() <= 100 && route->getSubnet().size() <= 3);
        }
    }
    for (const FirewallInfo* rule : stats.getFirewallInfo()) {
        check(rule->getDstAddr().find('\0') == std::string::npos);
    }
    std::ostringstream report;
    report << stats;
    VPNStats copyOfStats(stats);
    std::ostringstream again;
    again << copyOfStats;
    check(report.str() == again.str());
    return 0;
}
