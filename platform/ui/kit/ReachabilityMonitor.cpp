/*
 * Answers reachability questions from the current snapshot of rt::Reachability, read anew on each
 * call, and maps it to one of three toast keys.
 */
#include "platform/ui/kit/ReachabilityMonitor.h"

namespace ui {

bool ReachabilityMonitor::isLocalNetworkReachable() const { return m_reachability.current().localNetwork; }

bool ReachabilityMonitor::isInternetReachable() const { return m_reachability.current().internet; }

const char* ReachabilityMonitor::networkKindKey() const {
    auto s = m_reachability.current();
    if (s.internet) return "network_online";
    if (s.localNetwork) return "network_offline";
    return "network_no";
}

}  // namespace ui
