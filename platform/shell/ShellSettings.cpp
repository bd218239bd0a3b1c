/*
 * Looks up preferences by name and reads them as booleans, numbers or texts. The constructor
 * copies a JSON object under lower-cased names, every lookup lower-cases its name in the same way,
 * and the typed getters convert what settingForKey returns.
 */
#include "platform/shell/ShellSettings.h"

#include <cctype>
#include <cstdlib>

#include "platform/foundation/Text.h"

namespace platform::shell {
using foundation::asciiLowercase;

bool boolFromText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // At most one sign is skipped: " -007" reaches the 7 and is true, while "--1" stops at the
  // second sign and is false.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool boolFromValue(const nlohmann::json& value, bool defaultValue) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return boolFromText(value.get<std::string>());
  return defaultValue;
}

double doubleFromText(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  double d = std::strtod(start, &end);
  return end == start ? 0.0 : d;
}

ShellSettings::ShellSettings(const nlohmann::json& preferences) {
  if (!preferences.is_object()) return;
  // Names that differ only in case share one entry. A plain json object is visited in key order,
  // so of "Foo" and "foo" the value of "foo" stays.
  for (auto& [key, value] : preferences.items()) values_[asciiLowercase(key)] = value;
}

nlohmann::json ShellSettings::settingForKey(const std::string& key) const {
  auto it = values_.find(asciiLowercase(key));
  // An absent name and a stored null look alike here, so the getters that take a default return it
  // for both.
  return it == values_.end() ? nlohmann::json() : *it;
}

bool ShellSettings::boolSettingForKey(const std::string& key, bool defaultValue) const {
  return boolFromValue(settingForKey(key), defaultValue);
}

double ShellSettings::doubleSettingForKey(const std::string& key, double defaultValue) const {
  auto v = settingForKey(key);
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) return doubleFromText(v.get<std::string>());
  return defaultValue;
}

std::optional<std::string> ShellSettings::stringSettingForKey(const std::string& key) const {
  auto v = settingForKey(key);
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

}  // namespace platform::shell
