// Runs page commands on their services, on the main thread.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/shell/BridgeCommand.h"

namespace platform::shell {

class ShellViewController;

class ShellCommandQueue {
 public:
  explicit ShellCommandQueue(std::weak_ptr<ShellViewController> viewController);
  virtual ~ShellCommandQueue() = default;

  // Runs one command: finds its service and action and calls it. An unknown service or action
  // is logged and gets no answer (false). A command that takes over 10 ms logs a thread warning.
  // A command that arrives while another one runs (one that waits on the main thread, serving the
  // main loop meanwhile) waits for it: it runs after it, in the order of arrival (true).
  virtual bool execute(const BridgeCommand& command);
  // Runs each command of a JSON list of command lists (text an evaluated script returned).
  // Returns how many ran; text that is not such a list runs nothing.
  int executeCommandBatch(const std::string& jsonText);

 private:
  bool run(const BridgeCommand& command);

  std::weak_ptr<ShellViewController> viewController_;
  bool running_ = false;
  std::deque<BridgeCommand> waiting_;
};

}  // namespace platform::shell
