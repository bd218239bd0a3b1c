/*
 * Moves the application between its active, inactive and background states and announces each step
 * twice: to the delegate, if one is set, then to the observers of the default notification center.
 * The state is changed before either is told, so both read the new value. Longer moves are built
 * from shorter ones, and a request for the state already held returns without an announcement.
 * URLs for the desktop and the start page's first result also pass through here.
 */
#include "platform/ui/Application.h"

#include <gtk/gtk.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/glib/GRef.h"
#include "platform/ui/Device.h"

namespace platform::ui {

using foundation::NotificationCenter;

Application& Application::sharedApplication() {
  static Application app;
  return app;
}

void Application::openURL(const foundation::URL& url, const nlohmann::json&, std::function<void(bool)> completion) {
  VDR_ASSERT_MAIN_THREAD();
  // Recorded before the launch is tried, so a URL that no handler took is listed too.
  opened_.push_back(url.absoluteString());
  bool ok = false;
  if (launchesHandlers_) {
    glib::GErrorPtr error;
    ok = g_app_info_launch_default_for_uri(url.absoluteString().c_str(), nullptr, error.out());
    if (!ok)
      foundation::Log("No handler opened %s: %s", url.absoluteString().c_str(), error.message("unknown").c_str());
  }
  // Queued on the main queue instead of being called here. With launching turned off, `ok` keeps
  // its initial value and the completion gets false.
  if (completion) foundation::DispatchQueue::main().async([completion, ok] { completion(ok); });
}

bool Application::canOpenURL(const foundation::URL& url) const {
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  if (url.absoluteString().rfind(UIApplicationOpenSettingsURLString, 0) == 0) return true;
  auto handler = glib::GRef<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(url.scheme().c_str()));
  return bool(handler);
}

InterfaceOrientation Application::statusBarOrientation() const {
  Rect screen = Screen::mainScreenBounds();
  // A square screen counts as portrait: 800 x 800 gives Portrait, 1280 x 800 LandscapeRight.
  return screen.height >= screen.width ? InterfaceOrientation::Portrait : InterfaceOrientation::LandscapeRight;
}

void Application::launch(const nlohmann::json& options) {
  if (delegate_) delegate_->applicationDidFinishLaunchingWithOptions(*this, options);
  NotificationCenter::defaultCenter().postNotificationName(UIApplicationDidFinishLaunchingNotification);
  becomeActive();
}

void Application::resignActive() {
  if (state_ != ApplicationState::Active) return;
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillResignActive(*this);
  NotificationCenter::defaultCenter().postNotificationName(UIApplicationWillResignActiveNotification);
}

void Application::becomeActive() {
  if (state_ == ApplicationState::Active) return;
  // enterForeground leaves the state Inactive, so the delegate hears of the foreground before it
  // hears of becoming active.
  if (state_ == ApplicationState::Background) enterForeground();
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->applicationDidBecomeActive(*this);
  NotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
  if (state_ == ApplicationState::Background) return;
  // Does nothing from Inactive, so resigning is announced only on the way from Active.
  resignActive();
  state_ = ApplicationState::Background;
  if (delegate_) delegate_->applicationDidEnterBackground(*this);
  NotificationCenter::defaultCenter().postNotificationName(UIApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
  if (state_ != ApplicationState::Background) return;
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillEnterForeground(*this);
  NotificationCenter::defaultCenter().postNotificationName(UIApplicationWillEnterForegroundNotification);
}

void Application::terminate() {
  // Once: a second request (a signal during the termination) only stops the loop.
  if (terminating_) {
    foundation::RunLoop::stop();
    return;
  }
  // Set before the delegate runs, so a terminate() called from the delegate or an observer takes
  // the branch above.
  terminating_ = true;
  if (delegate_) delegate_->applicationWillTerminate(*this);
  NotificationCenter::defaultCenter().postNotificationName(UIApplicationWillTerminateNotification);
  // What the application stored in its user defaults outlives it.
  foundation::UserDefaults::standardUserDefaults().synchronize();
  foundation::RunLoop::stop();
}

void Application::receiveMemoryWarning() {
  if (delegate_) delegate_->applicationDidReceiveMemoryWarning(*this);
  NotificationCenter::defaultCenter().postNotificationName(UIApplicationDidReceiveMemoryWarningNotification);
}

void Application::startPageDidFinish(bool loaded) {
  // The first report wins: true after false is dropped, even if no observer was installed for the
  // first.
  if (startPageReported_) return;
  startPageReported_ = true;
  if (!loaded) foundation::Log("The start page did not load");
  if (startPageObserver_) startPageObserver_(loaded);
}

}  // namespace platform::ui
