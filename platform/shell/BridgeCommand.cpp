/*
 * Turns the list a page posts into a command and hands out its arguments. The shape of the list is
 * checked before anything is moved out of it, and each argument then passes through a decoder that
 * puts plain bytes in place of a byte-buffer object. The class check on reading relies on this: a
 * decoded buffer counts as Bytes, not as Dictionary.
 */
#include "platform/shell/BridgeCommand.h"

#include "platform/foundation/Base64.h"

namespace platform::shell {

using nlohmann::json;

namespace {

bool isByteBuffer(const json& v) { return v.is_object() && v.contains("vdrType") && v["vdrType"] == "ArrayBuffer"; }

// Looks at the argument itself only, so a buffer nested in an array or object stays encoded.
// Missing, non-string or undecodable data gives null, which the accessor with a default treats as
// absent.
json decodeArgument(json&& v) {
  if (!isByteBuffer(v)) return std::move(v);
  auto data = v.find("data");
  if (data == v.end() || !data->is_string()) return nullptr;
  auto bytes = foundation::base64Decode(data->get_ref<const std::string&>());
  if (!bytes) return nullptr;
  return json::binary(std::move(*bytes));
}

// The size test must come before the indexing. Element 0 is left unchecked: anything but a string
// there means no callback identifier.
bool isCommandList(const json& list) {
  return list.is_array() && list.size() >= 4 && list[1].is_string() && list[2].is_string() && list[3].is_array();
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
  if (!isCommandList(list)) return std::nullopt;
  // Copies only after the check, then moves out of that copy, leaving the caller's list intact.
  return fromJson(json(list));
}

std::optional<BridgeCommand> BridgeCommand::fromJson(json&& list) {
  if (!isCommandList(list)) return std::nullopt;
  BridgeCommand command;
  if (list[0].is_string()) command.callbackId_ = std::move(list[0].get_ref<std::string&>());
  command.service_ = std::move(list[1].get_ref<std::string&>());
  command.action_ = std::move(list[2].get_ref<std::string&>());
  auto& arguments = list[3].get_ref<json::array_t&>();
  auto& decoded = command.arguments_.get_ref<json::array_t&>();
  decoded.reserve(arguments.size());
  for (auto& argument : arguments) decoded.push_back(decodeArgument(std::move(argument)));
  return command;
}

const json& BridgeCommand::argumentAtIndex(size_t index) const {
  // Static, so that the returned reference outlives the call.
  static const json kNull;
  return index < arguments_.size() ? arguments_[index] : kNull;
}

json BridgeCommand::argumentAtIndex(size_t index, const json& defaultValue, ArgumentClass expected) const {
  if (index >= arguments_.size()) return defaultValue;
  const json& value = arguments_[index];
  // Only null counts as absent: false, 0 and an empty string are returned if their class fits.
  if (value.is_null() || !hasClass(value, expected)) return defaultValue;
  return value;
}

}  // namespace platform::shell
