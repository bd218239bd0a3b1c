// The secure gateway service: HTTP requests for the page, with the server's certificates
// checked against fingerprints that the page supplies; notification action categories and the
// end of a notification's background work.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/ConnectivityMonitor.h"
#include "platform/foundation/Timer.h"
#include "platform/network/URLConnection.h"
#include "platform/shell/BridgePlugin.h"
#include "platform/ui/UserNotifications.h"

namespace services::gateway {

class PellumQuesmarinPlugin : public platform::shell::BridgePlugin {
 public:
  static constexpr double kRequestTimeout = 20.0;
  // The most response bytes one request collects in memory ("GatewayMaxResponseBytes").
  static constexpr size_t kDefaultMaximumResponseBytes = 64 * 1024 * 1024;
  // The longest request body that an object given as "body" may become when written as JSON.
  static constexpr size_t kMaximumJSONBodyBytes = 16 * 1024 * 1024;
  // The host whose reachability hostRechabilityStatus reports ("GatewayReachabilityHost").
  static constexpr const char* kDefaultReachabilityHost = "localhost";

  PellumQuesmarinPlugin();

  void get(const platform::shell::BridgeCommand& command);
  void req(const platform::shell::BridgeCommand& command);

  // Offered by the service, called by nothing in the program (the alert only by hostRechabilityStatus).
  void showAlertMessage(const std::string& message);
  bool netWorkConnectivityStatus();
  bool hostRechabilityStatus();

  // Test use: the request time-out in seconds (20 unless changed).
  static void setRequestTimeoutForTesting(double seconds);
  // Test use: each request the service would start (none for an address that does not parse)
  // goes to `starter` with its delegate instead of the URL loading system; an empty one restores it.
  using ConnectionStarter = std::function<void(const std::optional<platform::foundation::URLRequest>& request,
                                               std::shared_ptr<platform::network::URLConnectionDelegate> delegate)>;
  static void setConnectionStarterForTesting(ConnectionStarter starter);

  // Notification actions (PellumQuesmarinPluginNotifications.cpp).
  void setActionButtons(const platform::shell::BridgeCommand& command);
  void finish(const platform::shell::BridgeCommand& command);
  // One button of a category, from its options object.
  static std::shared_ptr<platform::ui::UserNotificationAction> createAction(const nlohmann::json& button);
  // Delivers the pending notification to the notification channel (main thread).
  void notificationReceived();
  // Calls the completion handler stored under the timer's notification identifier (main thread).
  void stopBackgroundTask(const std::shared_ptr<platform::foundation::Timer>& timer);

  // Completion handlers of background work, by notification identifier (main thread only).
  using HandlerTable = std::map<nlohmann::json, platform::ui::BackgroundFetchCompletionHandler>;

  // State of the notification half of the service. The channel and the pending notification
  // are read and written from the main thread and from the background runner.
  // coldstart and clearBadge: kept state that nothing reads or writes beyond these accessors.
  bool coldstart() const { return coldstart_; }
  void setColdstart(bool v) { coldstart_ = v; }
  bool clearBadge() const { return clearBadge_; }
  void setClearBadge(bool v) { clearBadge_ = v; }
  std::optional<nlohmann::json> notificationMessage() const;
  void setNotificationMessage(std::optional<nlohmann::json> v);
  std::optional<std::string> callbackId() const;
  void setCallbackId(std::optional<std::string> v);
  std::shared_ptr<HandlerTable> handlerObj() const { return handlerObj_; }
  void setHandlerObj(std::shared_ptr<HandlerTable> v) { handlerObj_ = std::move(v); }
  // internetReachability and _callbackId: kept state that nothing reads or writes beyond these accessors.
  std::shared_ptr<platform::foundation::ConnectivityMonitor> internetReachability() const {
    return internetReachability_;
  }
  void setInternetReachability(std::shared_ptr<platform::foundation::ConnectivityMonitor> v) {
    internetReachability_ = std::move(v);
  }
  const std::string& _callbackId() const { return privateCallbackId_; }
  void set_callbackId(std::string v) { privateCallbackId_ = std::move(v); }

 private:
  void answer(const platform::shell::BridgeCommand& command, platform::shell::BridgeStatus status, const char* text);
  // The fingerprint type of a command, or none after answering the error.
  std::optional<std::string> fingerprintType(const platform::shell::BridgeCommand& command);
  // Argument `index` read as JSON text of an array (or object): none after answering the error.
  std::optional<nlohmann::json> jsonArgument(const platform::shell::BridgeCommand& command, size_t index,
                                             bool wantArray);
  void start(const platform::shell::BridgeCommand& command,
             const std::optional<platform::foundation::URLRequest>& request, const nlohmann::json& fingerprints,
             const std::string& type, bool returnBuffer);

  platform::ui::BackgroundFetchCompletionHandler completionHandler_;
  std::atomic<bool> coldstart_{false};
  std::atomic<bool> clearBadge_{false};
  mutable std::mutex notificationMutex_;  // guards notificationMessage_ and callbackId_
  std::optional<nlohmann::json> notificationMessage_;
  std::optional<std::string> callbackId_;
  std::shared_ptr<HandlerTable> handlerObj_;
  std::shared_ptr<platform::foundation::ConnectivityMonitor> internetReachability_;
  std::string privateCallbackId_;
};

}  // namespace services::gateway
