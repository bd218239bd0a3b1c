// A BridgeDelegate that records every answer, for testing services without a page.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/BridgeDelegate.h"

namespace testsupport {

// Answers are appended to sent_ in the order they arrive, under mutex_, so a service may send from
// one thread while the test reads from another. The other overrides are minimal: background work
// runs in place, scripts are dropped, and lookups of plugins and resources find nothing.
class RecordingDelegate : public platform::shell::BridgeDelegate {
 public:
  void sendResult(const platform::shell::BridgeResult& r, const std::optional<std::string>& id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.emplace_back(id, r);
  }
  // Runs the block on the caller's thread before returning, so answers it sends directly are
  // already recorded when the call ends. No lock is held here, so the block may call sendResult.
  void runInBackground(std::function<void()> block) override { block(); }
  void evalJs(const std::string&, bool) override {}
  std::shared_ptr<platform::shell::ShellSettings> settings() const override { return settings_; }
  std::string userAgent() const override { return ""; }
  std::shared_ptr<platform::shell::BridgePlugin> getCommandInstance(const std::string&) override { return nullptr; }
  std::optional<std::string> pathForResource(const std::string&) const override { return std::nullopt; }

  void setSettings(std::shared_ptr<platform::shell::ShellSettings> settings) { settings_ = std::move(settings); }
  std::vector<std::pair<std::optional<std::string>, platform::shell::BridgeResult>> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // The answers sent to one callback identifier.
  std::vector<platform::shell::BridgeResult> answersFor(const std::string& id) const {
    std::vector<platform::shell::BridgeResult> out;
    // sent() hands over a copy, so the loop runs without the lock.
    for (const auto& [cid, r] : sent()) {
      // An answer recorded without an identifier equals no string, so it is left out.
      if (cid == id) out.push_back(r);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::optional<std::string>, platform::shell::BridgeResult>> sent_;
  std::shared_ptr<platform::shell::ShellSettings> settings_ = std::make_shared<platform::shell::ShellSettings>();
};

}  // namespace testsupport
