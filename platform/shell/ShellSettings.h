// The configuration file's preferences, looked up by name without regard to case.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace platform::shell {

// The boolean reading of a text: true when, after leading white space, an optional sign and
// leading zeros, its first character is Y, y, T, t or a digit 1 to 9.
bool boolFromText(const std::string& text);
// A value read as a boolean: booleans by value, numbers when not zero, texts by boolFromText;
// null or any other kind gives `defaultValue`.
bool boolFromValue(const nlohmann::json& value, bool defaultValue);
// A text read as a number: leading white space, then the longest decimal prefix (0 if none).
double doubleFromText(const std::string& text);

class ShellSettings {
 public:
  ShellSettings() = default;
  // `preferences`: an object of preference name to value.
  explicit ShellSettings(const nlohmann::json& preferences);

  // The value for the name, whatever its case; null when absent.
  nlohmann::json settingForKey(const std::string& key) const;
  bool boolSettingForKey(const std::string& key, bool defaultValue) const;
  double doubleSettingForKey(const std::string& key, double defaultValue) const;
  // Texts only; none when absent or not text.
  std::optional<std::string> stringSettingForKey(const std::string& key) const;

  // The preferences with lower-case names.
  const nlohmann::json& all() const { return values_; }

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace platform::shell
