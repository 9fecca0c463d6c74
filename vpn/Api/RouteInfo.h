#pragma once
// One route of the session as the statistics show it: the network, its
// prefix length as text and, for a dynamic route, the host names that caused
// it.
#include <cstdint>
#include <list>
#include <ostream>
#include <string>

class RouteInfo {
public:
    RouteInfo(const std::string& network, const std::string& subnet);
    RouteInfo(const std::string& network, const std::string& subnet, const std::string& hostNames);
    // A null record gives three empty texts.
    explicit RouteInfo(const RouteInfo* other);

    const std::string& getNetwork() const { return ms_network; }
    const std::string& getSubnet() const { return ms_subnet; }
    const std::string& getHostNames() const { return ms_hostNames; }

    uint64_t getHashCode() const;
    // Hash of a whole route list, for applications that watch it for changes.
    static uint64_t HashCombine(const std::list<RouteInfo*>& routes);

    // Network padded to 40 columns, the subnet, and the host names in
    // parentheses; nothing for texts that do not fit those columns.
    friend std::ostream& operator<<(std::ostream& out, RouteInfo& route);

private:
    std::string ms_network;
    std::string ms_subnet;
    std::string ms_hostNames;
};
