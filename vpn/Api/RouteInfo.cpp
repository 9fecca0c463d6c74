/*
 * Keeps the texts of a route, prints them in columns and hashes them so that route lists can be
 * compared by one number. The hash is built in levels: characters into a text, three texts into a
 * route, routes into a list. Order counts at each level, so the same routes in another order
 * normally give another value.
 */
#include "Api/RouteInfo.h"

namespace {

// One step of the 64-bit hash_combine. Written out because the hash library
// changed its mixing in later releases and these values must not change.
void combine(uint64_t& seed, uint64_t value)
{
    const uint64_t m = 0xC6A4A7935BD1E995ULL;
    value *= m;
    value ^= value >> 47;
    value *= m;
    seed ^= value;
    seed *= m;
    seed += 0xE6546B64;
}

// The cast through signed char makes the result independent of whether plain char is signed: byte
// 0xE9 becomes -23 and enters as 0xFFFFFFFFFFFFFFE9 on every platform. An empty text hashes to 0,
// yet combining that 0 still changes the caller's seed.
uint64_t hashText(const std::string& text)
{
    uint64_t seed = 0;
    for (char c : text) {
        combine(seed, static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))));
    }
    return seed;
}

// Texts are taken up to their first NUL, as the agent's fixed-size fields
// hold them.
std::string upToNul(const std::string& text) { return std::string(text.c_str()); }

const size_t kNetworkColumns = 40;
const size_t kSubnetColumns = 4;

}  // namespace

RouteInfo::RouteInfo(const std::string& network, const std::string& subnet)
    : ms_network(upToNul(network)), ms_subnet(upToNul(subnet))
{
}

RouteInfo::RouteInfo(const std::string& network, const std::string& subnet, const std::string& hostNames)
    : ms_network(upToNul(network)), ms_subnet(upToNul(subnet)), ms_hostNames(upToNul(hostNames))
{
}

RouteInfo::RouteInfo(const RouteInfo* other)
{
    if (other != nullptr) {
        ms_network = other->ms_network;
        ms_subnet = other->ms_subnet;
        ms_hostNames = other->ms_hostNames;
    }
}

uint64_t RouteInfo::getHashCode() const
{
    uint64_t seed = 0;
    combine(seed, hashText(ms_network));
    combine(seed, hashText(ms_subnet));
    combine(seed, hashText(ms_hostNames));
    return seed;
}

uint64_t RouteInfo::HashCombine(const std::list<RouteInfo*>& routes)
{
    uint64_t seed = 0;
    for (const RouteInfo* route : routes) {
        // Null entries are skipped without a trace, and an empty list gives 0.
        if (route != nullptr) {
            combine(seed, route->getHashCode());
        }
    }
    return seed;
}

std::ostream& operator<<(std::ostream& out, RouteInfo& route)
{
    if (route.ms_subnet.size() >= kSubnetColumns || route.ms_network.size() >= kNetworkColumns) {
        return out;
    }
    out << route.ms_network << std::string(kNetworkColumns - route.ms_network.size(), ' ') << route.ms_subnet;
    if (!route.ms_hostNames.empty()) {
        out << std::string(kSubnetColumns - route.ms_subnet.size(), ' ') << "(" << route.ms_hostNames << ")";
    }
    return out;
}
