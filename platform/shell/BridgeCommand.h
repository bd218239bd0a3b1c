// One call from the page: callback identifier, service, action and arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace platform::shell {

// The kind an argument must have for argumentAtIndex's class check.
enum class ArgumentClass { Any, String, Number, Boolean, Dictionary, Array, Bytes };

class BridgeCommand {
 public:
  // From the list the page posts: [callbackId | null, service, action, [arguments...]].
  // None when the value is not such a list.
  static std::optional<BridgeCommand> fromJson(const nlohmann::json& list);
  // The same, taking the list's values over instead of copying them.
  static std::optional<BridgeCommand> fromJson(nlohmann::json&& list);

  const std::optional<std::string>& callbackId() const { return callbackId_; }
  const std::string& service() const { return service_; }
  const std::string& action() const { return action_; }
  // Byte-buffer arguments are binary JSON values holding their decoded bytes.
  const nlohmann::json& arguments() const { return arguments_; }

  // The argument at `index`, or null when the index is out of range. Refers into the command.
  const nlohmann::json& argumentAtIndex(size_t index) const;
  // The argument at `index`; `defaultValue` when the index is out of range, the value is null,
  // or it is not of `expected` class.
  nlohmann::json argumentAtIndex(size_t index, const nlohmann::json& defaultValue,
                                 ArgumentClass expected = ArgumentClass::Any) const;

 private:
  std::optional<std::string> callbackId_;
  std::string service_;
  std::string action_;
  nlohmann::json arguments_ = nlohmann::json::array();
};

}  // namespace platform::shell
