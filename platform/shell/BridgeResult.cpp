#include "platform/shell/BridgeResult.h"

#include "platform/foundation/Base64.h"

namespace platform::shell {

using nlohmann::json;

std::string scriptSafeJSON(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

BridgeResult BridgeResult::withStatus(BridgeStatus status) { return {status, MessageKind::None, nullptr}; }

BridgeResult BridgeResult::withString(BridgeStatus status, const std::string& message) {
  return {status, MessageKind::String, message};
}

BridgeResult BridgeResult::withInt(BridgeStatus status, long long message) {
  return {status, MessageKind::Int, message};
}

BridgeResult BridgeResult::withDouble(BridgeStatus status, double message) {
  return {status, MessageKind::Double, message};
}

BridgeResult BridgeResult::withBool(BridgeStatus status, bool message) { return {status, MessageKind::Bool, message}; }

BridgeResult BridgeResult::withArray(BridgeStatus status, const json& message) {
  return {status, MessageKind::Array, message.is_array() ? message : json::array()};
}

BridgeResult BridgeResult::withDictionary(BridgeStatus status, const json& message) {
  return {status, MessageKind::Dictionary, message.is_object() ? message : json::object()};
}

BridgeResult BridgeResult::withArrayBuffer(BridgeStatus status, const std::vector<uint8_t>& bytes) {
  return {status, MessageKind::ArrayBuffer,
          json{{"vdrType", "ArrayBuffer"}, {"data", foundation::base64Encode(bytes)}}};
}

BridgeResult BridgeResult::withMultipart(BridgeStatus status, const std::vector<BridgeResult>& parts) {
  json messages = json::array();
  for (const auto& part : parts) messages.push_back(part.message());
  return {status, MessageKind::Multipart, json{{"vdrType", "MultiPart"}, {"messages", messages}}};
}

std::string BridgeResult::argumentsAsJSON() const { return scriptSafeJSON(message_); }

std::string BridgeResult::callbackScript(const std::string& callbackId) const {
  return "vindara.nativeCallback(" + scriptSafeJSON(callbackId) + "," + std::to_string(static_cast<int>(status_)) +
         "," + argumentsAsJSON() + "," + (keepCallback_ ? "true" : "false") + ",0)";
}

}  // namespace platform::shell
