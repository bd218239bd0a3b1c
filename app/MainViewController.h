// The application's view controller, command delegate and command queue: the shell's, unchanged.
#pragma once

#include "platform/shell/ShellCommandDelegate.h"
#include "platform/shell/ShellCommandQueue.h"
#include "platform/shell/ShellViewController.h"

namespace app {

class MainViewController : public platform::shell::ShellViewController {
 public:
  void viewDidLoad() override { ShellViewController::viewDidLoad(); }
  void viewWillAppear(bool animated) override { ShellViewController::viewWillAppear(animated); }
  void didReceiveMemoryWarning() override { ShellViewController::didReceiveMemoryWarning(); }
};

// The program never makes this class or MainCommandQueue: the shell makes its own from their bases.
class MainCommandDelegate : public platform::shell::ShellCommandDelegate {
 public:
  using ShellCommandDelegate::ShellCommandDelegate;
  std::shared_ptr<platform::shell::BridgePlugin> getCommandInstance(const std::string& serviceName) override {
    return ShellCommandDelegate::getCommandInstance(serviceName);
  }
  std::optional<std::string> pathForResource(const std::string& resource) const override {
    return ShellCommandDelegate::pathForResource(resource);
  }
};

// Never made, as MainCommandDelegate above.
class MainCommandQueue : public platform::shell::ShellCommandQueue {
 public:
  using ShellCommandQueue::ShellCommandQueue;
  bool execute(const platform::shell::BridgeCommand& command) override { return ShellCommandQueue::execute(command); }
};

}  // namespace app
