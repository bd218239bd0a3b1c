/*
 * Sets up the app at launch and warns the user about slow or missing mobile data. Launch installs
 * the view controller, subscribes to radio technology changes and then hands over to the shell's
 * own launch step. A change arrives on the thread that posts it, is judged by isFast, and when
 * slow is passed to the main queue, where ShowAlertMessage puts an alert in a window of its own.
 * The subscription is a member, so the watch is tied to the delegate's lifetime.
 */
#include "app/AppDelegate.h"

#include "app/MainViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ConnectivityMonitor.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"

namespace app {

using platform::foundation::Log;
using namespace platform::telephony;
namespace ui = platform::ui;

namespace {
// The pointer refers into the optional's own string. Passing a temporary is fine inside one Log
// call, since the temporary lives to the end of that statement, but the result must not be kept
// beyond it.
const char* text(const std::optional<std::string>& value) { return value ? value->c_str() : "(null)"; }
}  // namespace

bool AppDelegate::applicationDidFinishLaunchingWithOptions(ui::Application& application,
                                                           const nlohmann::json& options) {
  setViewController(std::make_shared<MainViewController>());

  auto networkInfo = std::make_shared<TelephonyNetworkInfo>();
  Log("Current Radio Access Technology: %s", text(networkInfo->currentRadioAccessTechnology()));

  // Observed while the delegate lives, that is for the life of the process; the closure keeps
  // the network information.
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  // The closure holds the delegate weakly because the delegate owns the subscription; a strong
  // pointer would let the registration keep its own owner alive. Since shared_from_this is used
  // above, the delegate must already be owned by a shared_ptr, as main arranges.
  radioSubscription_ = platform::foundation::NotificationCenter::defaultCenter().addObserverForName(
      CTRadioAccessTechnologyDidChangeNotification, nullptr,
      [networkInfo, weak](const platform::foundation::Notification&) {
        if (auto self = weak.lock()) onRadioAccessTechnologyChange(networkInfo, self);
      });

  return didFinishLaunching(application, options);
}

// ShowAlertMessage asserts the main thread, so the alert is queued there rather than shown here.
// The queued closure has its own shared_ptr, which keeps the delegate alive until it has run. Each
// slow change queues its own alert: going from LTE to Edge and then to GPRS gives two.
void AppDelegate::onRadioAccessTechnologyChange(const std::shared_ptr<TelephonyNetworkInfo>& info,
                                                const std::shared_ptr<AppDelegate>& delegate) {
  Log("New Radio Access Technology: %s", text(info->currentRadioAccessTechnology()));
  if (!isFast(info->currentRadioAccessTechnology())) {
    platform::foundation::DispatchQueue::main().async([delegate] { delegate->ShowAlertMessage(kSlowNetworkMessage); });
  }
}

// The three lifecycle hooks write a log line and do not call on to the base class.
void AppDelegate::applicationDidBecomeActive(ui::Application&) { Log("applicationDidBecomeActive"); }
void AppDelegate::applicationDidEnterBackground(ui::Application&) { Log("applicationDidEnterBackground"); }
void AppDelegate::applicationWillEnterForeground(ui::Application&) { Log("applicationWillEnterForeground"); }

// Slow is a closed list of three, and everything else passes: Edge gives false, while WCDMA, LTE
// and a name not listed here give true. An unknown technology also counts as fast, so a device
// that reports none causes no warning.
bool AppDelegate::isFast(const std::optional<std::string>& technology) {
  if (!technology) return true;
  const std::string& t = *technology;
  if (t == CTRadioAccessTechnologyGPRS || t == CTRadioAccessTechnologyEdge || t == CTRadioAccessTechnologyCDMA1x) {
    return false;
  }
  return true;
}

void AppDelegate::toCheckInternetConnection() {
  auto monitor = platform::foundation::ConnectivityMonitor::forInternetConnection();
  monitor->startNotifier();
  // The status is read once. The unreachable case shows an alert, so this method has to be called
  // on the main thread.
  switch (monitor->currentStatus()) {
    case platform::foundation::NetworkStatus::NotReachable:
      Log("%s", kNoInternetMessage);
      ShowAlertMessage(kNoInternetMessage);
      break;
    case platform::foundation::NetworkStatus::ReachableViaWiFi:
      Log("Wifi");
      break;
    case platform::foundation::NetworkStatus::ReachableViaWWAN: {
      Log("WWAN");
      auto t = TelephonyNetworkInfo().currentRadioAccessTechnology().value_or("");
      // The same three names as in isFast; a change to one list belongs in the other too, or the
      // log and the warning would disagree. A technology outside the three groups adds no line
      // after "WWAN".
      if (t == CTRadioAccessTechnologyGPRS || t == CTRadioAccessTechnologyEdge || t == CTRadioAccessTechnologyCDMA1x) {
        Log("2G");
      } else if (t == CTRadioAccessTechnologyWCDMA || t == CTRadioAccessTechnologyHSDPA ||
                 t == CTRadioAccessTechnologyHSUPA || t == CTRadioAccessTechnologyCDMAEVDORev0 ||
                 t == CTRadioAccessTechnologyCDMAEVDORevA || t == CTRadioAccessTechnologyCDMAEVDORevB ||
                 t == CTRadioAccessTechnologyeHRPD) {
        Log("3G");
      } else if (t == CTRadioAccessTechnologyLTE) {
        Log("4G");
      }
      break;
    }
  }
}

void AppDelegate::ShowAlertMessage(const std::string& message) {
  VDR_ASSERT_MAIN_THREAD();
  auto alertWindow = ui::Window::create(ui::Screen::mainScreenBounds());
  alertWindow->setRootViewController(std::make_shared<ui::ViewController>());
  // One step above the alert level, so that this window lies over the app's own windows and over
  // others at that level.
  alertWindow->setWindowLevel(ui::UIWindowLevelAlert + 1.0);

  auto alert = ui::AlertController::alertControllerWithTitle("Brelvanto", message, ui::AlertControllerStyle::Alert);
  // The OK handler holds the window; it goes away with the alert.
  std::shared_ptr<ui::Window> held = alertWindow;
  alert->addAction(ui::AlertAction::actionWithTitle(
      platform::foundation::Bundle::mainBundle().localizedStringForKey("OK", ""), ui::AlertActionStyle::Cancel,
      [held](const ui::AlertAction&) { held->setHidden(true); }));

  // The window is shown first, so that its root controller is on screen when it presents the
  // alert.
  alertWindow->makeKeyAndVisible();
  alertWindow->rootViewController()->presentViewController(alert, true);
}

}  // namespace app
