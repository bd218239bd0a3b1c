// Helpers for tests that run a real web view on the main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/webkit/WebView.h"
#include "web/VDRWKWebViewEngine.h"

namespace testsupport {

// Every line the program logs while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  int count(const std::string& exactLine) const;
  bool contains(const std::string& part) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int handle_;
};

// A temporary app package, made the main bundle by activate().
class TestApp {
 public:
  TestApp();
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  void write(const std::string& relativePath, const std::string& text);
  void writeConfig(const nlohmann::json& config);
  // Loads the package as the main bundle (Info.json and strings are read now).
  void activate();
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// A minimal package: a config with the demo's services and an index page.
nlohmann::json defaultConfig(nlohmann::json preferences = nlohmann::json::object());

// The shell running as in the program: a window whose view controller loaded the start page.
class RunningShell {
 public:
  // Registers the program's classes, launches the shell's application delegate, and waits
  // until the start page has loaded (a failed test when it does not).
  static std::unique_ptr<RunningShell> start(TestApp& app);
  ~RunningShell();

  std::shared_ptr<platform::shell::ShellViewController> viewController() const;
  std::shared_ptr<web::VDRWKWebViewEngine> engine() const;
  std::shared_ptr<platform::webkit::WebView> webView() const;
  // Evaluates a script in the page and waits for its value.
  platform::webkit::ScriptResult eval(const std::string& script, double seconds = 20);
  // Evaluates `expression` until it is true (JSON true) or `seconds` pass.
  bool waitFor(const std::string& expression, double seconds = 20);
  int pagesLoaded() const { return *pagesLoaded_; }

 private:
  std::shared_ptr<platform::shell::ShellAppDelegate> delegate_;
  std::shared_ptr<int> pagesLoaded_ = std::make_shared<int>(0);
  platform::foundation::Subscription pageLoadSubscription_;
};

// Evaluates a script in any web view and waits for its value.
platform::webkit::ScriptResult evaluate(platform::webkit::WebView& view, const std::string& script,
                                        double seconds = 20);

}  // namespace testsupport
