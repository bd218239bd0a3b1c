// The application delegate: installs the main view controller, logs the lifecycle and watches
// the mobile radio technology, warning the user when it is too slow.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/telephony/TelephonyNetworkInfo.h"

namespace app {

class AppDelegate : public platform::shell::ShellAppDelegate, public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr const char* kSlowNetworkMessage =
      "Internet is slow. Please ensure that your WIFI or Cellular Internet is working fine.";
  static constexpr const char* kNoInternetMessage =
      "No Internet connection. Make sure Wi-Fi or cellular data is turned on, then try again.";

  bool applicationDidFinishLaunchingWithOptions(platform::ui::Application& application,
                                                const nlohmann::json& options) override;
  void applicationDidBecomeActive(platform::ui::Application& application) override;
  void applicationDidEnterBackground(platform::ui::Application& application) override;
  void applicationWillEnterForeground(platform::ui::Application& application) override;

  // The payload member that names a remote notification; the gateway's `finish` with that value
  // ends the notification's background work.
  static constexpr const char* kNotificationIdentifierKey = "notificationId";
  // A remote notification becomes the gateway's pending notification, and its completion handler
  // waits in the gateway's handler table under the notification's identifier.
  void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      platform::ui::Application& application, const nlohmann::json& userInfo,
      platform::ui::BackgroundFetchCompletionHandler completionHandler) override;

  static bool isFast(const std::optional<std::string>& radioAccessTechnology);
  // Offered by the delegate; nothing in the program calls it.
  void toCheckInternetConnection();
  void ShowAlertMessage(const std::string& message);

 private:
  // Runs on the thread that posts the change notification.
  static void onRadioAccessTechnologyChange(const std::shared_ptr<platform::telephony::TelephonyNetworkInfo>& info,
                                            const std::shared_ptr<AppDelegate>& delegate);

  platform::foundation::Subscription radioSubscription_;
};

}  // namespace app
