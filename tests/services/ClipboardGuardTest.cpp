// The clipboard guard in the running shell.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "../support/TestSupport.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "services/clipboard/DisableCopyPastePlugin.h"

using nlohmann::json;
using services::clipboard::DisableCopyPastePlugin;
using testsupport::RunningShell;
using testsupport::runUntil;
using testsupport::TestApp;
namespace ui = platform::ui;

namespace {

// Drives the clipboard guard through its page-facing start and stop actions in a running shell and
// reads the effect off the shared Application and Pasteboard. Each test writes a configuration and
// a page, starts the shell and calls the actions by evaluating script. The pasteboard's change
// count then shows how many subscriptions are in force. Both objects outlive a test, so counts are
// compared with one read beforehand.
json guardConfig(json preferences) {
  auto config = testsupport::defaultConfig(std::move(preferences));
  config["services"]["Guard"] = {{"class", "DisableCopyPastePlugin"}};
  return config;
}

// Calls an action of the guard from the page; answers "ok <message>" or "fail <message>".
std::string call(RunningShell& shell, const std::string& action) {
  // The answer is reset to null first, so that the reply to an earlier call cannot satisfy the
  // wait below. The closing "true" gives the script a plain value of its own, whatever exec
  // returns.
  shell.eval(
      "window.answer = null; vindara.exec(function (m) { answer = 'ok ' + m; },"
      " function (m) { answer = 'fail ' + m; }, 'Guard', '" +
      action + "', []); true");
  EXPECT_TRUE(shell.waitFor("answer !== null")) << action;
  return shell.eval("answer").description;
}

TEST(ClipboardGuard, ManyRoundsAndNavigationsLeaveOneSubscriptionEach) {
  TestApp app;
  app.writeConfig(guardConfig({{"disablecopypasteonappstart", true}}));
  app.write("www/index.html", "<!doctype html><p>guarded</p>");
  auto shell = RunningShell::start(app);

  // The first call initialises the service, which the preference has already switched on.
  EXPECT_EQ(call(*shell, "start"), "fail Already started");
  // If a start subscribed anew without the matching stop unsubscribing, these rounds would pile up
  // subscriptions and the change counts further down would grow by more than one.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(call(*shell, "stop"), "ok Stopped");
    EXPECT_EQ(call(*shell, "stop"), "fail Already stopped");
    EXPECT_EQ(call(*shell, "start"), "ok Started");
  }
  // With the guard off here, "Already started" after the reload can only come from the preference.
  EXPECT_EQ(call(*shell, "stop"), "ok Stopped");
  // Each navigation switches the guard off and, for the preference, on again.
  for (int navigation = 0; navigation < 2; ++navigation) {
    // Read before the reload: taken afterwards, it could already include the new page, and the
    // wait would run out.
    int loaded = shell->pagesLoaded();
    shell->webView()->reload();
    ASSERT_TRUE(runUntil([&] { return shell->pagesLoaded() > loaded; }));
    EXPECT_EQ(call(*shell, "start"), "fail Already started") << "after navigation " << navigation;
  }

  auto& application = ui::Application::sharedApplication();
  auto& pasteboard = ui::Pasteboard::generalPasteboard();
  application.becomeActive();
  long before = pasteboard.changeCount();
  application.resignActive();
  EXPECT_EQ(pasteboard.changeCount(), before + 1) << "one resign-active overwrites the pasteboard once";
  // Entering the background resigns active first: both overwrite.
  application.becomeActive();
  // Traced: the resign above made it before + 1, the resign inside this call makes it before + 2
  // and the background step before + 3.
  application.enterBackground();
  EXPECT_EQ(pasteboard.changeCount(), before + 3);
}

TEST(ClipboardGuard, PageStartedGuardEndsAtTheNextNavigation) {
  TestApp app;
  // Without the preference the guard is off at launch, hence "ok Started" below.
  app.writeConfig(guardConfig(json::object()));
  app.write("www/index.html", "<!doctype html><p>plain</p>");
  auto shell = RunningShell::start(app);

  EXPECT_EQ(call(*shell, "start"), "ok Started");
  // Plugin objects are keyed by class name here, not by the service name "Guard". Holding the
  // pointer lets the same instance be asked again after the reload.
  auto guard = std::dynamic_pointer_cast<DisableCopyPastePlugin>(
      shell->viewController()->pluginObjects().at("DisableCopyPastePlugin"));
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->clearClipboardRegistered());
  int loaded = shell->pagesLoaded();
  shell->webView()->reload();
  ASSERT_TRUE(runUntil([&] { return shell->pagesLoaded() > loaded; }));
  EXPECT_FALSE(guard->clearClipboardRegistered());
  EXPECT_EQ(call(*shell, "stop"), "fail Already stopped");

  auto& application = ui::Application::sharedApplication();
  long before = ui::Pasteboard::generalPasteboard().changeCount();
  application.becomeActive();
  application.resignActive();
  EXPECT_EQ(ui::Pasteboard::generalPasteboard().changeCount(), before);
}

}  // namespace
