// The page's alert, confirm and prompt as native panels, answered by tapping their buttons.
#include <gtest/gtest.h>

#include "../support/TestSupport.h"
#include "platform/device/DeviceProfile.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"

using nlohmann::json;
using platform::ui::AlertController;
using testsupport::RunningShell;
using testsupport::TestApp;

namespace {

// Each test calls start itself instead of the fixture doing it in SetUp, so a test can change the
// locale or write string files before the shell exists.
class ScriptPanels : public ::testing::Test {
 protected:
  // Passing an empty info writes no Info.json at all, which is how a test gets an app without a
  // display name.
  void start(const std::string& info = R"({"CFBundleDisplayName": "Panel App"})") {
    app_.writeConfig(testsupport::defaultConfig());
    app_.write("www/index.html", "<title>panels</title>");
    if (!info.empty()) app_.write("Info.json", info);
    shell_ = RunningShell::start(app_);
  }

  // Starts `script` in the page, waits for its panel, lets `act` answer it, and returns the
  // script's value.
  json answer(const std::string& script, const std::function<void(AlertController&)>& act) {
    // The completion holds its own share of the result, so a late answer still has somewhere to
    // write after the early "no panel" return has left this method.
    auto result = std::make_shared<std::optional<platform::webkit::ScriptResult>>();
    // JSON.stringify turns the value into text that json::parse reads back with its type: false
    // arrives as "false", a cancelled prompt as "null", and the text Ada with its quotes.
    shell_->webView()->evaluateJavaScript("JSON.stringify(" + script + ")", [result](const auto& r) { *result = r; });
    EXPECT_TRUE(testsupport::runUntil([] { return !AlertController::visibleAlerts().empty(); })) << script;
    if (AlertController::visibleAlerts().empty()) return "no panel";
    // Keeping a share in panel_ lets a test read title, message and buttons after the panel has
    // been dismissed.
    panel_ = AlertController::visibleAlerts().front();
    act(*panel_);
    // The tap only starts the way back: the script resumes and its completion runs while runUntil
    // waits.
    EXPECT_TRUE(testsupport::runUntil([&] { return result->has_value(); })) << script;
    EXPECT_TRUE(AlertController::visibleAlerts().empty());
    return result->has_value() ? json::parse((*result)->description) : json("no answer");
  }

  // Needs an earlier call of answer, since panel_ is null until a panel has been caught.
  std::vector<std::string> buttons() const {
    std::vector<std::string> titles;
    for (const auto& a : panel_->actions()) titles.push_back(a.title);
    return titles;
  }

  // Members are destroyed in reverse order, so the shell goes before the app it was started from.
  TestApp app_;
  std::unique_ptr<RunningShell> shell_;
  std::shared_ptr<AlertController> panel_;
};

}  // namespace

TEST_F(ScriptPanels, AlertConfirmAndPromptAnswers) {
  start();
  // The comparison with undefined gives a real boolean; JSON.stringify(undefined) would yield no
  // JSON text to parse.
  EXPECT_EQ(answer("alert('Hello') === undefined", [](AlertController& p) { p.tapActionAtIndex(0); }), true);
  EXPECT_EQ(panel_->title(), "Panel App");
  EXPECT_EQ(panel_->message(), "Hello");
  EXPECT_EQ(buttons(), std::vector<std::string>{"OK"});

  EXPECT_EQ(answer("confirm('Sure?')", [](AlertController& p) { p.tapActionAtIndex(0); }), true);
  EXPECT_EQ(buttons(), (std::vector<std::string>{"OK", "Cancel"}));
  for (const auto& a : panel_->actions()) EXPECT_EQ(a.style, platform::ui::AlertActionStyle::Default);
  EXPECT_EQ(answer("confirm('Sure?')", [](AlertController& p) { p.tapActionAtIndex(1); }), false);

  struct PromptCase {
    const char* script;
    std::optional<std::string> typed;  // none: leave the field as shown
    size_t button;
    // A nullptr here becomes JSON null, so the last row checks that Cancel discards the typed
    // text, while an emptied field confirmed with OK gives "".
    json expected;
  } prompts[] = {
      {"prompt('Name?', 'Ada')", std::nullopt, 0, "Ada"},
      {"prompt('Name?', 'Ada')", std::string("Grace"), 0, "Grace"},
      {"prompt('Name?', 'Ada')", std::string(""), 0, ""},
      {"prompt('Name?')", std::nullopt, 0, ""},
      {"prompt('Name?', 'Ada')", std::string("typed"), 1, nullptr},
  };
  for (const auto& c : prompts) {
    auto got = answer(c.script, [&](AlertController& p) {
      // A failed ASSERT leaves only this lambda, without a tap, and the test body goes on.
      ASSERT_EQ(p.textFields().size(), 1u);
      if (c.typed) p.textFields()[0]->setText(*c.typed);
      p.tapActionAtIndex(c.button);
    });
    EXPECT_EQ(got, c.expected) << c.script << " typed " << c.typed.value_or("(nothing)");
  }
}

TEST_F(ScriptPanels, PromptShowsItsDefaultTextAtOnce) {
  start();
  // The field is read inside the callback, before any tap, so the default must already be there
  // when the panel first becomes visible.
  answer("prompt('Name?', 'Ada')", [](AlertController& p) {
    EXPECT_EQ(p.textFields()[0]->text(), "Ada");
    EXPECT_EQ(p.message(), "Name?");
    p.tapActionAtIndex(1);
  });
}

TEST_F(ScriptPanels, NoDisplayNameMeansNoTitleAndButtonsAreLocalised) {
  // Locale and translations are in place before start, so the shell comes up with them.
  platform::device::Device::current().setLocaleIdentifier("de_DE");
  app_.write("strings/de.json", R"({"OK": "Jawohl", "Cancel": "Abbrechen"})");
  start("");
  EXPECT_EQ(answer("confirm('Wirklich?')", [](AlertController& p) { p.tapActionAtIndex(0); }), true);
  // The title is absent here, not an empty text.
  EXPECT_FALSE(panel_->title());
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Jawohl", "Abbrechen"}));
}

TEST_F(ScriptPanels, AnsweringAnEarlierPanelLeavesALaterOneShowing) {
  start();
  auto first = std::make_shared<std::optional<platform::webkit::ScriptResult>>();
  auto second = std::make_shared<std::optional<platform::webkit::ScriptResult>>();
  // This goes round answer, which expects no panel to remain once the script has its value; here
  // one must.
  shell_->webView()->evaluateJavaScript("confirm('first')", [first](const auto& r) { *first = r; });
  ASSERT_TRUE(testsupport::runUntil([] { return AlertController::visibleAlerts().size() == 1; }));
  // A second panel on the same controller, as a reloaded page could ask while the first shows.
  auto extra = AlertController::alertControllerWithTitle(std::string("t"), std::string("second"),
                                                         platform::ui::AlertControllerStyle::Alert);
  bool extraTapped = false;
  extra->addAction(platform::ui::AlertAction::actionWithTitle(
      "OK", platform::ui::AlertActionStyle::Default, [&](const platform::ui::AlertAction&) { extraTapped = true; }));
  auto root = platform::ui::Application::sharedApplication().delegate()->window()->rootViewController();
  root->presentViewController(extra, true);
  ASSERT_EQ(AlertController::visibleAlerts().size(), 2u);
  // The front entry is the earlier panel: tapping it has to finish the first script and leave
  // extra untouched.
  AlertController::visibleAlerts().front()->tapActionAtIndex(0);
  ASSERT_TRUE(testsupport::runUntil([&] { return first->has_value(); }));
  // Without JSON.stringify, true is described as "1".
  EXPECT_EQ((*first)->description, "1");
  ASSERT_EQ(AlertController::visibleAlerts().size(), 1u);
  AlertController::visibleAlerts().front()->tapActionAtIndex(0);
  EXPECT_TRUE(extraTapped);
  (void)second;
}
