// The shell's BridgeDelegate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Answers and queued scripts on their way to the page, in the order they were sent. The first
  // answer sent on the main thread while nothing waits is evaluated at once; what is sent after it
  // in the same or the next main-loop turn (or from another thread) waits for the next turn, where
  // answers in a row travel together in one evaluation. An answer that went at once leaves
  // nothing for the next turn to do. Large answers travel on their own, as messages.
  struct Outbox {
    struct Entry {
      std::string text;  // an answer's callback script, or a script of its own
      bool isAnswer;
      // An answer given as its callback's arguments with byte lists and long texts as parts, for a
      // message.
      bool isArguments = false;
      std::vector<std::vector<std::uint8_t>> parts = {};
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    bool flushScheduled = false;
    std::optional<std::uint64_t> sentAtOnce;  // the main-loop turn of the last answer evaluated at once
  };

  void post(Outbox::Entry entry);
  // Main thread: evaluates what waits in the outbox.
  static void flush(const std::shared_ptr<Outbox>& outbox, const std::weak_ptr<ShellViewController>& viewController);
  static bool goesAsMessage(const Outbox::Entry& entry);
  // Main thread: hands a script or an answer to the page, a large answer as a message.
  static void send(ShellViewController& controller, Outbox::Entry entry);
  // Main thread: evaluates the script; text it returns may be a list of further commands.
  void evalJsNow(const std::string& script);
  std::weak_ptr<ShellViewController> viewController_;
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
};

}  // namespace platform::shell
