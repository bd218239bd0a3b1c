/*
 * Answers each reachability question by asking GLib's default network monitor afresh, so no result
 * is kept between calls. The one thing an instance holds is its host name, and an empty one turns
 * currentStatus into the general question of whether any network is available.
 */
#include "platform/foundation/ConnectivityMonitor.h"

#include <gio/gio.h>

#include "platform/glib/GRef.h"

namespace platform::foundation {

std::shared_ptr<ConnectivityMonitor> ConnectivityMonitor::forInternetConnection() {
  return std::make_shared<ConnectivityMonitor>();
}

std::shared_ptr<ConnectivityMonitor> ConnectivityMonitor::forHostName(const std::string& host) {
  auto monitor = std::make_shared<ConnectivityMonitor>();
  monitor->host_ = host;
  return monitor;
}

bool ConnectivityMonitor::startNotifier() { return g_network_monitor_get_default() != nullptr; }

NetworkStatus ConnectivityMonitor::currentStatus() const {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (!host_.empty()) {
    auto address = glib::GRef<GSocketConnectable>::adopt(g_network_address_new(host_.c_str(), 80));
    // This call may block for a moment while the name is looked up. Its error is not collected, so
    // a failed lookup also comes out as NotReachable.
    bool reachable = g_network_monitor_can_reach(monitor, address.get(), nullptr, nullptr);
    return reachable ? NetworkStatus::ReachableViaWiFi : NetworkStatus::NotReachable;
  }
  // A desktop's network counts as the local (Wi-Fi) kind.
  return g_network_monitor_get_network_available(monitor) ? NetworkStatus::ReachableViaWiFi
                                                          : NetworkStatus::NotReachable;
}

bool ConnectivityMonitor::connectionRequired() const {
  return g_network_monitor_get_connectivity(g_network_monitor_get_default()) != G_NETWORK_CONNECTIVITY_FULL &&
         !g_network_monitor_get_network_available(g_network_monitor_get_default());
}

}  // namespace platform::foundation
