// The application object: its delegate, its lifecycle events, and opening URLs.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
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

  // Lifecycle transitions, in the platform's order: delegate method, then notification.
  void launch(const nlohmann::json& options);
  void resignActive();
  void becomeActive();
  void enterBackground();
  void enterForeground();
  // Ends the application: delegate and notification, then the main loop stops.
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
};

}  // namespace platform::ui
