// The cached default user agent and the synchronous evaluation that reads it.
#include <gtest/gtest.h>

#include "../support/TestSupport.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "web/SynchronousEvaluateJavaScript.h"
#include "web/VDRUserAgentUtil.h"

using platform::foundation::UserDefaults;
using platform::webkit::WebView;
using testsupport::TestApp;
using web::VDRUserAgentUtil;

namespace {

class UserAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.write("Info.json", R"({"CFBundleVersion": "7.1"})");
    app_.activate();
    platform::device::Device::current().setLocaleIdentifier("en_GB");
    VDRUserAgentUtil::resetForTesting();
  }
  // How many web views a call of originalUserAgent makes, and its answer.
  std::pair<int, std::optional<std::string>> read() {
    int before = WebView::instancesCreated();
    auto ua = VDRUserAgentUtil::originalUserAgent();
    return {WebView::instancesCreated() - before, ua};
  }
  TestApp app_;
};

}  // namespace

TEST_F(UserAgent, FirstStartAsksTheEngineWithoutAWebViewThenTheStoredTextServes) {
  auto& defaults = UserDefaults::standardUserDefaults();
  auto [made, ua] = read();
  EXPECT_EQ(made, 0);
  ASSERT_TRUE(ua);
  EXPECT_NE(ua->find("AppleWebKit"), std::string::npos);
  // The text is what a page sees.
  auto view = WebView::create(platform::ui::RectZero);
  EXPECT_EQ(web::stringByEvaluatingJavaScriptFromString(*view, "navigator.userAgent"), ua);
  EXPECT_EQ(defaults.stringForKey("Vindara-User-Agent"), ua);
  EXPECT_EQ(defaults.stringForKey("Vindara-User-Agent-Version"), "7.1 iPhone 17.0 en_GB");

  // Written out at once.
  UserDefaults onDisk;
  onDisk.setStorePath(defaults.storePath());
  EXPECT_EQ(onDisk.stringForKey("Vindara-User-Agent"), ua);

  // Same process: the cache answers.
  EXPECT_EQ(read(), std::make_pair(0, ua));
  // A new process with the same build, model, system and locale: the stored text answers.
  VDRUserAgentUtil::resetForTesting();
  EXPECT_EQ(read(), std::make_pair(0, ua));
}

TEST_F(UserAgent, ALocaleChangeReadsItAgain) {
  read();
  platform::device::Device::current().setLocaleIdentifier("de_DE");
  platform::foundation::NotificationCenter::defaultCenter().postNotificationName(
      platform::foundation::NSCurrentLocaleDidChangeNotification);
  auto [made, ua] = read();
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(ua);
  EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("Vindara-User-Agent-Version"), "7.1 iPhone 17.0 de_DE");
}

TEST_F(UserAgent, SetUserAgentRegistersTheDefault) {
  VDRUserAgentUtil::setUserAgent(std::string("Agent/1"), 1);
  EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("UserAgent"), "Agent/1");
  // No text registers nothing: the earlier registration stays.
  VDRUserAgentUtil::setUserAgent(std::nullopt, 2);
  EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("UserAgent"), "Agent/1");
}
