// The shell's application delegate: the shared cookie store and URL cache, and the window with
// the root view controller.
#pragma once

#include <memory>

#include "platform/shell/ShellViewController.h"
#include "platform/ui/Application.h"

namespace platform::shell {

class ShellAppDelegate : public ui::ApplicationDelegate {
 public:
  static constexpr size_t kURLCacheMemoryCapacity = 8 * 1024 * 1024;
  static constexpr size_t kURLCacheDiskCapacity = 32 * 1024 * 1024;

  ShellAppDelegate();

  bool applicationDidFinishLaunchingWithOptions(ui::Application& application, const nlohmann::json& options) override;
  // The shell's launch: a window of the main screen's size with the view controller as root.
  bool didFinishLaunching(ui::Application& application, const nlohmann::json& options);
  bool applicationOpenURL(ui::Application& application, const foundation::URL& url,
                          const nlohmann::json& options) override;
  void applicationDidReceiveMemoryWarning(ui::Application& application) override;
  // Empties the application's temporary directory.
  void applicationWillTerminate(ui::Application& application) override;

  std::shared_ptr<ShellViewController> viewController() const { return viewController_; }
  void setViewController(std::shared_ptr<ShellViewController> controller) { viewController_ = std::move(controller); }

 private:
  std::shared_ptr<ShellViewController> viewController_;
};

}  // namespace platform::shell
