#include "platform/ui/kit/ReachabilityMonitor.h"

#include "platform/runtime/Reachability.h"

namespace ui {

bool ReachabilityMonitor::isLocalWiFiReachable() { return rt::Reachability::current().localNetwork; }

bool ReachabilityMonitor::isInternetReachable() { return rt::Reachability::current().internet; }

const char* ReachabilityMonitor::networkKindKey() {
    auto s = rt::Reachability::current();
    if (s.localNetwork) return "network_wifi";
    if (s.internet) return "network_4G";
    return "network_no";
}

}  // namespace ui
