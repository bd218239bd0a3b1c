/*
 * Runs the shell inside a test process: it records log lines, builds a throwaway package on disk
 * and starts the shell on it. A test writes its config and pages into a TestApp first, because
 * RunningShell::start loads that package as the main bundle before it launches the delegate. Page
 * loads and script answers arrive through callbacks, so the waiting helpers serve the main loop
 * with runUntil until the result is there or time runs out.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/Registration.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/ShellNotifications.h"
#include "platform/ui/Application.h"

namespace testsupport {

using nlohmann::json;

LogCapture::LogCapture() {
  // The observer captures this, so the object must stay at its address until the destructor
  // removes the handle.
  handle_ = platform::foundation::addLogObserver([this](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { platform::foundation::removeLogObserver(handle_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int LogCapture::count(const std::string& exactLine) const {
  int n = 0;
  // lines() returns a copy made under the lock, so lines logged during the scan neither block nor
  // disturb it.
  for (const auto& l : lines()) n += l == exactLine;
  return n;
}

bool LogCapture::contains(const std::string& part) const {
  for (const auto& l : lines()) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

TestApp::TestApp() {
  static int counter = 0;
  // The process id keeps parallel test processes apart and the counter keeps instances within one
  // process apart.
  dir_ = std::filesystem::temp_directory_path() /
         ("vindara-app-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir_ / "www");
}

TestApp::~TestApp() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TestApp::write(const std::string& relativePath, const std::string& text) {
  auto file = dir_ / relativePath;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

void TestApp::writeConfig(const json& config) { write("config.json", config.dump(2)); }

void TestApp::activate() {
  platform::foundation::Bundle::setMainBundle(platform::foundation::Bundle::load(dir_.string()));
}

json defaultConfig(json preferences) {
  return json{{"startPage", "index.html"},
              {"webViewEngine", "VDRWKWebViewEngine"},
              {"preferences", preferences},
              {"services", {{"Echo", {{"class", "EchoPlugin"}}}}}};
}

std::unique_ptr<RunningShell> RunningShell::start(TestApp& app) {
  // Registration is done once per process, however many shells the tests start.
  static bool registered = false;
  if (!registered) {
    app::registerClasses();
    registered = true;
  }
  app.activate();
  auto shell = std::unique_ptr<RunningShell>(new RunningShell());
  // The observer holds the shared counter rather than the shell, and it is added before launch so
  // that the first load is counted.
  auto counter = shell->pagesLoaded_;
  shell->pageLoadSubscription_ = platform::foundation::NotificationCenter::defaultCenter().addObserverForName(
      platform::shell::PageDidLoadNotification, nullptr,
      [counter](const platform::foundation::Notification&) { ++*counter; });
  shell->delegate_ = std::make_shared<platform::shell::ShellAppDelegate>();
  auto& application = platform::ui::Application::sharedApplication();
  application.setLaunchesHandlers(false);
  application.setDelegate(shell->delegate_);
  shell->delegate_->didFinishLaunching(application, json::object());
  EXPECT_TRUE(runUntil([&] { return *counter > 0; })) << "the start page did not load";
  return shell;
}

RunningShell::~RunningShell() = default;

std::shared_ptr<platform::shell::ShellViewController> RunningShell::viewController() const {
  return delegate_->viewController();
}

std::shared_ptr<web::VDRWKWebViewEngine> RunningShell::engine() const {
  return std::dynamic_pointer_cast<web::VDRWKWebViewEngine>(viewController()->webViewEngine());
}

std::shared_ptr<platform::webkit::WebView> RunningShell::webView() const { return engine()->engineWebView(); }

platform::webkit::ScriptResult evaluate(platform::webkit::WebView& view, const std::string& script, double seconds) {
  // The callback shares ownership of the result, so an answer that comes after the timeout still
  // writes to live memory. After a timeout the caller gets a default ScriptResult.
  auto result = std::make_shared<std::optional<platform::webkit::ScriptResult>>();
  view.evaluateJavaScript(script, [result](const platform::webkit::ScriptResult& r) { *result = r; });
  EXPECT_TRUE(runUntil([&] { return result->has_value(); }, seconds)) << "no answer to: " << script;
  return result->value_or(platform::webkit::ScriptResult{});
}

platform::webkit::ScriptResult RunningShell::eval(const std::string& script, double seconds) {
  return evaluate(*webView(), script, seconds);
}

bool RunningShell::waitFor(const std::string& expression, double seconds) {
  return runUntil(
      [&] {
        // The double negation turns a truthy value into a JSON boolean: a title of "Hi" gives
        // true, an empty one false.
        auto r = eval("!!(" + expression + ")", 5);
        return r.json == true;
      },
      seconds);
}

}  // namespace testsupport
