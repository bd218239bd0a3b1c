// The shell's BridgeDelegate.
#pragma once

#include <memory>

#include "platform/shell/BridgeDelegate.h"

namespace platform::shell {

class ShellViewController;

class ShellCommandDelegate : public BridgeDelegate {
 public:
  explicit ShellCommandDelegate(std::weak_ptr<ShellViewController> viewController);

  void sendResult(const BridgeResult& result, const std::optional<std::string>& callbackId) override;
  void runInBackground(std::function<void()> block) override;
  void evalJs(const std::string& script, bool scheduledOnRunLoop = true) override;
  std::shared_ptr<ShellSettings> settings() const override;
  std::string userAgent() const override;
  std::shared_ptr<BridgePlugin> getCommandInstance(const std::string& serviceName) override;
  std::optional<std::string> pathForResource(const std::string& resource) const override;

 private:
  // Main thread: evaluates the script; text it returns may be a list of further commands.
  void evalJsNow(const std::string& script);
  std::weak_ptr<ShellViewController> viewController_;
};

}  // namespace platform::shell
