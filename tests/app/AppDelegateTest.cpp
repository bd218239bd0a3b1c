// Launch and the radio-technology watch with its slow-network alert.
#include <gtest/gtest.h>

#include <atomic>

#include "../support/TestSupport.h"
#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "app/Registration.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/telephony/TelephonyNetworkInfo.h"
#include "platform/ui/AlertController.h"

using platform::ui::AlertController;
using namespace platform::telephony;

namespace {

// Each test starts with an app that has already launched, with its log captured. Tests then drive
// the radio or the shared Application and look at the log lines and the alerts on screen.
class AppLaunch : public ::testing::Test {
 protected:
  // The configuration and start page are written before the app is activated, and the classes are
  // registered before the delegate launches. The launch handler is called directly, with empty
  // options, so that its answer can be kept in launched_.
  void SetUp() override {
    app_.writeConfig(testsupport::defaultConfig());
    app_.write("www/index.html", "<title>app</title>");
    app_.activate();
    app::registerClasses();
    delegate_ = std::make_shared<app::AppDelegate>();
    auto& application = platform::ui::Application::sharedApplication();
    application.setLaunchesHandlers(false);
    application.setDelegate(delegate_);
    launched_ = delegate_->applicationDidFinishLaunchingWithOptions(application, nlohmann::json::object());
  }

  // The alerts on screen once the change has been handled. An observer registered after the
  // application's runs after it on the posting thread, and its main-queue block runs after the
  // alert that the application's observer queued there.
  std::vector<std::shared_ptr<AlertController>> alertsAfter(const std::function<void()>& change) {
    // The flag is shared with the observer's blocks, which hold it by value. If the wait below
    // gives up, a block that runs late still writes to a live flag.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    auto subscription = center.addObserverForName(
        CTRadioAccessTechnologyDidChangeNotification, nullptr, [handled](const platform::foundation::Notification&) {
          // Setting the flag straight from the observer would be too early, because the alert may
          // still be waiting in the main queue at that moment.
          platform::foundation::DispatchQueue::main().async([handled] { *handled = true; });
        });
    change();
    // A timeout is recorded as a failure but does not leave the function, so the subscription is
    // still cancelled.
    EXPECT_TRUE(testsupport::runUntil([&] { return handled->load(); }));
    subscription.cancel();
    // This is every alert still visible, not only those the change added, so callers compare
    // running totals.
    return AlertController::visibleAlerts();
  }

  // Members are built in this order and destroyed in reverse, so the log capture outlives the app
  // and the delegate.
  testsupport::LogCapture log_;
  testsupport::TestApp app_;
  std::shared_ptr<app::AppDelegate> delegate_;
  bool launched_ = false;
};

}  // namespace

TEST_F(AppLaunch, LaunchInstallsTheMainViewControllerAndLogsTheRadio) {
  EXPECT_TRUE(launched_);
  EXPECT_TRUE(std::dynamic_pointer_cast<app::MainViewController>(delegate_->viewController()));
  EXPECT_EQ(delegate_->window()->rootViewController(), delegate_->viewController());
  EXPECT_EQ(log_.count("Current Radio Access Technology: CTRadioAccessTechnologyLTE"), 1);
}

// The alert count runs through the whole test: 1 after Edge, still 1 after the fast changes and
// the lost radio, 2 after GPRS, and 1 again once OK is tapped.
TEST_F(AppLaunch, OneAlertPerSlowChangeNoneForAFastOne) {
  auto alerts = alertsAfter([] { changeRadioAccessTechnology(std::string(CTRadioAccessTechnologyEdge)); });
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Brelvanto");
  EXPECT_EQ(alerts[0]->message(), app::AppDelegate::kSlowNetworkMessage);
  ASSERT_EQ(alerts[0]->actions().size(), 1u);
  EXPECT_EQ(alerts[0]->actions()[0].title, "OK");
  EXPECT_EQ(alerts[0]->window()->windowLevel(), platform::ui::UIWindowLevelAlert + 1.0);
  EXPECT_EQ(log_.count("New Radio Access Technology: CTRadioAccessTechnologyEdge"), 1);

  // The Edge alert has not been dismissed, so a total of 1 means that the fast technology added
  // none.
  for (const char* fast : {CTRadioAccessTechnologyLTE, CTRadioAccessTechnologyHSDPA, "CTRadioAccessTechnologyNR"}) {
    EXPECT_EQ(alertsAfter([&] { changeRadioAccessTechnology(std::string(fast)); }).size(), 1u) << fast;
  }
  // Having no technology is not a slow network: the change is logged as "(null)" but raises no
  // alert.
  EXPECT_EQ(alertsAfter([] { changeRadioAccessTechnology(std::nullopt); }).size(), 1u);
  EXPECT_EQ(log_.count("New Radio Access Technology: (null)"), 1);

  // A second slow change gets a window of its own; OK closes only its own alert.
  alerts = alertsAfter([] { changeRadioAccessTechnology(std::string(CTRadioAccessTechnologyGPRS)); });
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_NE(alerts[0]->window(), alerts[1]->window());
  // The window is held here so that it can still be questioned after the tap, whatever the alert
  // does with its own reference.
  auto firstWindow = alerts[0]->window();
  alerts[0]->tapActionAtIndex(0);
  EXPECT_TRUE(firstWindow->isHidden());
  EXPECT_FALSE(alerts[1]->window()->isHidden());
  ASSERT_EQ(AlertController::visibleAlerts().size(), 1u);
  EXPECT_EQ(AlertController::visibleAlerts()[0], alerts[1]);
}

// The app becomes active twice, before going to the background and after coming back, hence the 2.
// The counts are exact, so a line logged during launch would fail them as well.
TEST_F(AppLaunch, LifecycleHandlersLogTheirLines) {
  auto& application = platform::ui::Application::sharedApplication();
  application.becomeActive();
  application.enterBackground();
  application.enterForeground();
  application.becomeActive();
  EXPECT_EQ(log_.count("applicationDidBecomeActive"), 2);
  EXPECT_EQ(log_.count("applicationDidEnterBackground"), 1);
  EXPECT_EQ(log_.count("applicationWillEnterForeground"), 1);
}
