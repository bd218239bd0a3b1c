/*
 * Turns page commands into plugin calls, one after the other. A batch is parsed and fed to execute
 * entry by entry, and run finds the plugin through the view controller and performs the action.
 * The running_ flag and the waiting_ queue keep a command that arrives during another one from
 * nesting inside it.
 */
#include "platform/shell/ShellCommandQueue.h"

#include <chrono>
#include <exception>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/shell/BridgePlugin.h"
#include "platform/shell/ShellViewController.h"

namespace platform::shell {

using foundation::Log;

ShellCommandQueue::ShellCommandQueue(std::weak_ptr<ShellViewController> viewController)
    : viewController_(std::move(viewController)) {}

bool ShellCommandQueue::execute(const BridgeCommand& command) {
  VDR_ASSERT_MAIN_THREAD();
  if (running_) {
    // Stores a copy, since the caller's command may be gone when its turn comes.
    waiting_.push_back(command);
    return true;
  }
  running_ = true;
  bool ran = run(command);
  // A command run here may add more, so the queue is tested anew each round. Their results go
  // unused because their own execute calls have already returned true.
  while (!waiting_.empty()) {
    BridgeCommand next = std::move(waiting_.front());
    waiting_.pop_front();
    run(next);
  }
  running_ = false;
  return ran;
}

bool ShellCommandQueue::run(const BridgeCommand& command) {
  // The locked pointer keeps the controller alive until the action has returned.
  auto controller = viewController_.lock();
  if (!controller) return false;
  auto plugin = controller->getCommandInstance(command.service());
  if (!plugin) {
    Log("ERROR: Plugin '%s' not found, or is not a BridgePlugin. Check your plugin mapping in config.json.",
        command.service().c_str());
    return false;
  }
  if (!plugin->respondsToAction(command.action())) {
    Log("ERROR: Method '%s' not defined in Plugin '%s'", command.action().c_str(), command.service().c_str());
    return false;
  }
  auto start = std::chrono::steady_clock::now();
  try {
    plugin->performAction(command.action(), command);
  } catch (const std::exception& e) {
    // A failing action must not end the program; its command gets no answer.
    Log("ERROR: Action '%s' of plugin '%s' failed: %s", command.action().c_str(), command.service().c_str(), e.what());
    return false;
  }
  // Measures only the time inside performAction; work it hands to another thread is not counted.
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (ms > 10.0) {
    Log("THREAD WARNING: ['%s'] took '%f' ms. Plugin should use a background thread.", command.service().c_str(), ms);
  }
  return true;
}

int ShellCommandQueue::executeCommandBatch(const std::string& jsonText) {
  auto batch = foundation::JSONSerialization::readJSON(jsonText);
  if (!batch || !batch->is_array()) return 0;
  int ran = 0;
  for (const auto& entry : *batch) {
    auto command = BridgeCommand::fromJson(entry);
    if (!command) {
      Log("ERROR: Dropped a queued command that is not a command list");
      continue;
    }
    // In a batch that arrives while a command runs, each valid entry is merely queued but still
    // counts.
    if (execute(*command)) ++ran;
  }
  return ran;
}

}  // namespace platform::shell
