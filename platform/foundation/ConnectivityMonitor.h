// Network reachability of the internet route or of a named host.
#pragma once

#include <memory>
#include <string>

namespace platform::foundation {

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

class ConnectivityMonitor {
 public:
  static std::shared_ptr<ConnectivityMonitor> forInternetConnection();
  static std::shared_ptr<ConnectivityMonitor> forHostName(const std::string& host);

  bool startNotifier();
  NetworkStatus currentStatus() const;
  bool connectionRequired() const;

 private:
  std::string host_;
};

}  // namespace platform::foundation
