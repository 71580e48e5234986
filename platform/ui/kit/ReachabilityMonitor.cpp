#include "platform/ui/kit/ReachabilityMonitor.h"

#include "platform/runtime/Reachability.h"

namespace ui {

bool ReachabilityMonitor::isLocalNetworkReachable() { return rt::Reachability::current().localNetwork; }

bool ReachabilityMonitor::isInternetReachable() { return rt::Reachability::current().internet; }

const char* ReachabilityMonitor::networkKindKey() {
    auto s = rt::Reachability::current();
    if (s.internet) return "network_online";
    if (s.localNetwork) return "network_offline";
    return "network_no";
}

}  // namespace ui
