/*
 * Sends a command's first argument back as a result of the same kind, either directly or from a
 * background block. Both actions build their result through resultFor, so they differ only in
 * where the conversion and the sending happen.
 */
#include "platform/shell/EchoPlugin.h"

#include <climits>

namespace platform::shell {

EchoPlugin::EchoPlugin() {
  registerAction("echo", &EchoPlugin::echo);
  registerAction("echoFromBackground", &EchoPlugin::echoFromBackground);
}

BridgeResult EchoPlugin::resultFor(const nlohmann::json& v) {
  if (v.is_string()) return BridgeResult::withString(BridgeStatus::OK, v.get<std::string>());
  // Whole numbers past the signed 64-bit range go back as they came, as a double.
  if (v.is_number_unsigned() && v.get<unsigned long long>() > LLONG_MAX)
    return BridgeResult::withDouble(BridgeStatus::OK, v.get<double>());
  // nlohmann counts unsigned values as integers too, so 18446744073709551615 has to be caught
  // above, or it would come back as -1. A 5 lands here, a 5.0 on the next line.
  if (v.is_number_integer()) return BridgeResult::withInt(BridgeStatus::OK, v.get<long long>());
  if (v.is_number()) return BridgeResult::withDouble(BridgeStatus::OK, v.get<double>());
  if (v.is_boolean()) return BridgeResult::withBool(BridgeStatus::OK, v.get<bool>());
  if (v.is_object()) return BridgeResult::withDictionary(BridgeStatus::OK, v);
  if (v.is_array()) return BridgeResult::withArray(BridgeStatus::OK, v);
  if (v.is_binary()) return BridgeResult::withArrayBuffer(BridgeStatus::OK, v.get_binary());
  return BridgeResult::withStatus(BridgeStatus::OK);
}

void EchoPlugin::echo(const BridgeCommand& command) {
  sendResult(resultFor(command.argumentAtIndex(0)), command.callbackId());
}

void EchoPlugin::echoFromBackground(const BridgeCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The block owns a reference to the plugin and a copy of the command, as it may run after this
  // call has returned.
  delegate->runInBackground([self = shared_from_this(), command] {
    self->sendResult(resultFor(command.argumentAtIndex(0)), command.callbackId());
  });
}

}  // namespace platform::shell
