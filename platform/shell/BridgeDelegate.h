// What a service asks of the shell: answers to the page, background work, script, settings.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/BridgeResult.h"
#include "platform/shell/ShellSettings.h"

namespace platform::shell {

class BridgePlugin;

class BridgeDelegate {
 public:
  virtual ~BridgeDelegate() = default;

  // Sends one result to the page's callback. Any thread. An absent identifier, one longer than
  // 100 characters, or one with characters other than letters, digits, ".", "_" and "-" is
  // refused; the identifier "INVALID" is ignored.
  virtual void sendResult(const BridgeResult& result, const std::optional<std::string>& callbackId) = 0;
  // Runs `block` on a global queue of default priority.
  virtual void runInBackground(std::function<void()> block) = 0;
  // Evaluates script in the page on the main thread (queued when `scheduledOnRunLoop`).
  virtual void evalJs(const std::string& script, bool scheduledOnRunLoop = true) = 0;
  virtual std::shared_ptr<ShellSettings> settings() const = 0;
  virtual std::string userAgent() const = 0;
  // The service instance for a service name (created on first use), or null.
  virtual std::shared_ptr<BridgePlugin> getCommandInstance(const std::string& serviceName) = 0;
  // The path of a file in the web content folder, or none when there is no such file.
  virtual std::optional<std::string> pathForResource(const std::string& resource) const = 0;
};

// The identifier check of sendResult.
bool isValidCallbackId(const std::optional<std::string>& callbackId);

}  // namespace platform::shell
