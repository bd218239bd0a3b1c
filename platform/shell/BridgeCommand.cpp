#include "platform/shell/BridgeCommand.h"

#include "platform/foundation/Base64.h"

namespace platform::shell {

using nlohmann::json;

namespace {

bool isByteBuffer(const json& v) { return v.is_object() && v.contains("vdrType") && v["vdrType"] == "ArrayBuffer"; }

json decodeArgument(const json& v) {
  if (!isByteBuffer(v)) return v;
  auto data = v.find("data");
  if (data == v.end() || !data->is_string()) return nullptr;
  auto bytes = foundation::base64Decode(data->get<std::string>());
  if (!bytes) return nullptr;
  return json::binary(std::move(*bytes));
}

bool hasClass(const json& v, ArgumentClass expected) {
  switch (expected) {
    case ArgumentClass::Any:
      return true;
    case ArgumentClass::String:
      return v.is_string();
    case ArgumentClass::Number:
      return v.is_number();
    case ArgumentClass::Boolean:
      return v.is_boolean();
    case ArgumentClass::Dictionary:
      return v.is_object();
    case ArgumentClass::Array:
      return v.is_array();
    case ArgumentClass::Bytes:
      return v.is_binary();
  }
  return false;
}

}  // namespace

std::optional<BridgeCommand> BridgeCommand::fromJson(const json& list) {
  if (!list.is_array() || list.size() < 4) return std::nullopt;
  if (!list[1].is_string() || !list[2].is_string() || !list[3].is_array()) return std::nullopt;
  BridgeCommand command;
  if (list[0].is_string()) command.callbackId_ = list[0].get<std::string>();
  command.service_ = list[1].get<std::string>();
  command.action_ = list[2].get<std::string>();
  for (const auto& argument : list[3]) command.arguments_.push_back(decodeArgument(argument));
  return command;
}

json BridgeCommand::argumentAtIndex(size_t index, const json& defaultValue, ArgumentClass expected) const {
  if (index >= arguments_.size()) return defaultValue;
  const json& value = arguments_[index];
  if (value.is_null() || !hasClass(value, expected)) return defaultValue;
  return value;
}

}  // namespace platform::shell
