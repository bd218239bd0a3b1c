// The application object's notification roles: the registered settings, the remote-notification
// registration, and remote notifications handed to the delegate with a completion handler.
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/DesktopNotification.h"

namespace platform::ui {

namespace {
// The switch has no default, so a compiler can warn when an enumerator is added; the last return
// covers values outside the enumeration.
const char* resultName(BackgroundFetchResult result) {
  switch (result) {
    case BackgroundFetchResult::NewData:
      return "new data";
    case BackgroundFetchResult::NoData:
      return "no data";
    case BackgroundFetchResult::Failed:
      return "failed";
  }
  return "unknown";
}
}  // namespace

void Application::registerUserNotificationSettings(std::shared_ptr<const UserNotificationSettings> settings) {
  VDR_ASSERT_MAIN_THREAD();
  notificationSettings_ = std::move(settings);
  // Counts calls, not distinct settings: registering the same object again, or null, adds one too.
  // The log line reads the member because the parameter has been moved from.
  ++notificationSettingsRegistrations_;
  foundation::Log("Notification settings registered: types %u, %zu categories",
                  notificationSettings_ ? notificationSettings_->types() : 0u,
                  notificationSettings_ ? notificationSettings_->categories().size() : size_t{0});
}

std::shared_ptr<const UserNotificationSettings> Application::currentUserNotificationSettings() const {
  return notificationSettings_;
}

int Application::userNotificationSettingsRegistrations() const { return notificationSettingsRegistrations_; }

void Application::registerForRemoteNotifications() {
  VDR_ASSERT_MAIN_THREAD();
  // Tested before the flag is set, so repeated registrations log once.
  if (!registeredForRemoteNotifications_) foundation::Log("Registered for remote notifications");
  registeredForRemoteNotifications_ = true;
}

bool Application::isRegisteredForRemoteNotifications() const { return registeredForRemoteNotifications_; }

int Application::receiveRemoteNotification(const nlohmann::json& userInfo) {
  VDR_ASSERT_MAIN_THREAD();
  int number = ++remoteNotifications_;
  foundation::Log("Remote notification %d received", number);
  // Uses the settings registered last, which are null if there were none.
  if (state_ == ApplicationState::Background) showDesktopNotification(userInfo, notificationSettings_);
  if (delegate_) {
    // The number is captured by value, so a late completion still names its own notification: if 2
    // finishes before 1, the records read 2, 1. Without a delegate the number is used up but no
    // result is recorded.
    delegate_->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        *this, userInfo, [this, number](BackgroundFetchResult result) {
          foundation::Log("Background fetch of remote notification %d ended: %s", number, resultName(result));
          // The lock lets the delegate complete its work on another thread while
          // backgroundFetchResults() copies the list.
          std::lock_guard<std::mutex> lock(fetchResultsMutex_);
          fetchResults_.push_back({number, result});
        });
  }
  return number;
}

std::vector<Application::BackgroundFetchRecord> Application::backgroundFetchResults() const {
  std::lock_guard<std::mutex> lock(fetchResultsMutex_);
  return fetchResults_;
}

}  // namespace platform::ui
