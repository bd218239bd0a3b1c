// A diagnostic service that answers each command with its first argument, to check the bridge:
// "echo" answers on the main thread, "echoFromBackground" from a global queue.
#pragma once

#include "platform/shell/BridgePlugin.h"

namespace platform::shell {

class EchoPlugin : public BridgePlugin {
 public:
  EchoPlugin();
  void echo(const BridgeCommand& command);
  void echoFromBackground(const BridgeCommand& command);

  // The result that carries `value` back in its own kind.
  static BridgeResult resultFor(const nlohmann::json& value);
};

}  // namespace platform::shell
