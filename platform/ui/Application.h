// The application object: its delegate, its lifecycle events, and opening URLs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Window.h"

namespace platform::ui {

inline constexpr const char* UIApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// The address of the application's own page of the system settings.
inline constexpr const char* UIApplicationOpenSettingsURLString = "app-settings:";

enum class InterfaceOrientation : long {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeRight = 3,
  LandscapeLeft = 4
};

class Application;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool applicationDidFinishLaunchingWithOptions(Application& application, const nlohmann::json& options) {
    return true;
  }
  virtual void applicationDidBecomeActive(Application& application) {}
  virtual void applicationWillResignActive(Application& application) {}
  virtual void applicationDidEnterBackground(Application& application) {}
  virtual void applicationWillEnterForeground(Application& application) {}
  virtual void applicationWillTerminate(Application& application) {}
  virtual void applicationDidReceiveMemoryWarning(Application& application) {}
  // Called for a URL that another program asks this application to open.
  virtual bool applicationOpenURL(Application& application, const foundation::URL& url, const nlohmann::json& options) {
    return false;
  }
  // A remote notification arrived; the delegate calls the completion handler when the work it
  // started for the notification is done.
  virtual void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      Application& application, const nlohmann::json& userInfo, BackgroundFetchCompletionHandler completionHandler) {}

  std::shared_ptr<Window> window() const { return window_; }
  void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }

 private:
  std::shared_ptr<Window> window_;
};

enum class ApplicationState { Active, Inactive, Background };

class Application {
 public:
  static Application& sharedApplication();

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  ApplicationState applicationState() const { return state_; }

  // Hands a URL to the system's handler for its scheme. Every URL handed over is recorded.
  void openURL(const foundation::URL& url, const nlohmann::json& options, std::function<void(bool success)> completion);
  std::vector<std::string> openedURLs() const { return opened_; }
  // Whether a URL can be handed over: the settings address always, others when the desktop has
  // a handler for their scheme.
  bool canOpenURL(const foundation::URL& url) const;
  // Portrait while the screen is taller than wide, else landscape right.
  InterfaceOrientation statusBarOrientation() const;

  // Notification settings and remote notifications (ApplicationNotifications.cpp). No push service
  // exists here: registrations are recorded, and remote notifications come from the control channel.
  void registerUserNotificationSettings(std::shared_ptr<const UserNotificationSettings> settings);
  std::shared_ptr<const UserNotificationSettings> currentUserNotificationSettings() const;
  int userNotificationSettingsRegistrations() const;
  void registerForRemoteNotifications();
  bool isRegisteredForRemoteNotifications() const;
  // Hands a remote notification to the delegate with a completion handler that records its
  // result; in the background the notification is also shown on the desktop. Returns the
  // notification's number (1, 2, ...). Main thread.
  int receiveRemoteNotification(const nlohmann::json& userInfo);
  struct BackgroundFetchRecord {
    int notification;  // the number receiveRemoteNotification returned
    BackgroundFetchResult result;
  };
  // Every result reported by a completion handler, in the order of the calls.
  std::vector<BackgroundFetchRecord> backgroundFetchResults() const;

  // Lifecycle transitions, in the platform's order: delegate method, then notification.
  void launch(const nlohmann::json& options);
  void resignActive();
  void becomeActive();
  void enterBackground();
  void enterForeground();
  // Ends the application: delegate and notification, the user defaults written, then the main
  // loop stops (once).
  void terminate();
  void receiveMemoryWarning();

  // Whether openURL hands URLs to the desktop's handlers (tests turn it off; URLs are recorded either way).
  void setLaunchesHandlers(bool launches) { launchesHandlers_ = launches; }

  // The shell reports that the start page has loaded (or failed with nothing to show). The first
  // report goes to the observer that the program's runner installs (screenshot, exit after load).
  void startPageDidFinish(bool loaded);
  void setStartPageObserver(std::function<void(bool loaded)> observer) { startPageObserver_ = std::move(observer); }

 private:
  std::shared_ptr<ApplicationDelegate> delegate_;
  ApplicationState state_ = ApplicationState::Inactive;
  std::vector<std::string> opened_;
  bool launchesHandlers_ = true;
  bool startPageReported_ = false;
  std::function<void(bool loaded)> startPageObserver_;
  std::shared_ptr<const UserNotificationSettings> notificationSettings_;
  int notificationSettingsRegistrations_ = 0;
  bool registeredForRemoteNotifications_ = false;
  int remoteNotifications_ = 0;
  mutable std::mutex fetchResultsMutex_;
  std::vector<BackgroundFetchRecord> fetchResults_;
  bool terminating_ = false;
};

}  // namespace platform::ui
